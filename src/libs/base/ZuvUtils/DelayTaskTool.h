#pragma once

#include <QLoggingCategory>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

//! A locked list of work that waits for a later event. Each task holds a value, a match test and either an
//! action or a callback. A trigger hands a key to the test of every task, oldest first; the matching tasks leave
//! the list and their work runs, in the order the tasks were added, once.
//!
//! The match tests run under the tool's lock and must not touch the tool. The work runs after the lock is
//! released, on the triggering thread, so it may add tasks to or trigger the same tool. Work that throws is
//! logged and does not leave trigger(): triggers run inside event-loop slots.
template <typename T> class DelayTaskTool {
public:
    //! The match test: given the trigger's key and the task's own value, which it may change (for instance to
    //! strike off what has arrived). True makes the task run and leave the list.
    using Matcher = std::function<bool(const T& key, T& data)>;
    //! Work run on a match by the one-argument trigger.
    using Action = std::function<void()>;
    //! Work run on a match by the two-argument trigger, given the trigger's second argument.
    using Callback = std::function<void(const T&)>;

    class Task {
    public:
        Task(const T& data, Matcher matcher, Action action)
            : m_action(std::move(action))
            , m_matcher(std::move(matcher))
            , m_data(data)
        {
        }
        Task(const T& data, Matcher matcher, Callback callback)
            : m_callback(std::move(callback))
            , m_matcher(std::move(matcher))
            , m_data(data)
        {
        }

        //! Runs the match test on the task's value.
        bool match(const T& key)
        {
            std::lock_guard<std::mutex> lock(m_lock);
            return m_matcher && m_matcher(key, m_data);
        }
        //! The one-argument trigger's work: the action, if set.
        void run() const
        {
            if (m_action)
                m_action();
        }
        //! The two-argument trigger's work: the callback with arg, if set.
        void run(const T& arg) const
        {
            if (m_callback)
                m_callback(arg);
        }

    private:
        Action m_action;
        Callback m_callback;
        Matcher m_matcher;
        std::mutex m_lock;
        T m_data;
    };

    DelayTaskTool() = default;
    DelayTaskTool(const DelayTaskTool&) = delete;
    DelayTaskTool& operator=(const DelayTaskTool&) = delete;

    //! Appends a task that runs action when a one-argument trigger matches it.
    void addTask(const T& data, Matcher matcher, Action action)
    {
        append(std::make_shared<Task>(data, std::move(matcher), std::move(action)));
    }
    //! Appends a task that runs callback with the trigger's argument when a two-argument trigger matches it. A
    //! one-argument trigger that matches it removes it without a call.
    void addTask(const T& data, Matcher matcher, Callback callback)
    {
        append(std::make_shared<Task>(data, std::move(matcher), std::move(callback)));
    }

    //! Removes every task whose test accepts key and runs their actions, oldest first.
    void trigger(const T& key)
    {
        runAll(takeMatching(key), [](const Task& task) { task.run(); });
    }
    //! Removes every task whose test accepts key and calls their callbacks with arg, oldest first.
    void trigger(const T& key, const T& arg)
    {
        runAll(takeMatching(key), [&arg](const Task& task) { task.run(arg); });
    }

private:
    using TaskPtr = std::shared_ptr<Task>;

    void append(TaskPtr task)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tasks.push_back(std::move(task));
    }

    std::vector<TaskPtr> takeMatching(const T& key)
    {
        std::vector<TaskPtr> matched;
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<bool> hit(m_tasks.size(), false);
        bool any = false;
        // Test everything before moving anything, so a test that throws leaves the list whole.
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            hit[i] = m_tasks[i]->match(key);
            any = any || hit[i];
        }
        if (!any)
            return matched;
        std::deque<TaskPtr> kept;
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            if (hit[i])
                matched.push_back(std::move(m_tasks[i]));
            else
                kept.push_back(std::move(m_tasks[i]));
        }
        m_tasks.swap(kept);
        return matched;
    }

    static const QLoggingCategory& logging()
    {
        static const QLoggingCategory category("utils.delaytask");
        return category;
    }

    // Every matched task has left the list, so each must run now; a throwing one does not cost the others theirs.
    template <typename Run> static void runAll(const std::vector<TaskPtr>& tasks, Run run)
    {
        for (const TaskPtr& task : tasks) {
            try {
                run(*task);
            } catch (const std::exception& e) {
                qCWarning(logging) << "delay task failed:" << e.what();
            } catch (...) {
                qCWarning(logging) << "delay task failed";
            }
        }
    }

    std::mutex m_lock;
    std::deque<TaskPtr> m_tasks;
};
