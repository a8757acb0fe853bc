#include <ZuvUtils/DelayTaskTool.h>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Ids = std::vector<int>;
using Tool = DelayTaskTool<Ids>;

// The waiting rule of the creation waiters: an empty key matches everything; otherwise each key id strikes off
// its first equal in the data and the task matches once nothing is left.
bool strikeOff(const Ids& key, Ids& data)
{
    if (key.empty())
        return true;
    for (int id : key) {
        auto it = std::find(data.begin(), data.end(), id);
        if (it != data.end())
            data.erase(it);
    }
    return data.empty();
}

struct TriggerCase {
    const char* name;
    std::vector<Ids> tasks; // data of the tasks, in the order they are added (task i is named i)
    std::vector<Ids> keys; // one-argument triggers, in order
    std::vector<int> ran; // tasks whose action ran, in order
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class DelayTaskToolTrigger : public testing::TestWithParam<TriggerCase> { };

TEST_P(DelayTaskToolTrigger, runsMatchingTasksOnceInAddOrderAndKeepsTheRest)
{
    const TriggerCase& c = GetParam();
    Tool tool;
    std::vector<int> ran;
    for (std::size_t i = 0; i < c.tasks.size(); ++i)
        tool.addTask(c.tasks[i], strikeOff, [&ran, i] { ran.push_back(int(i)); });
    for (const Ids& key : c.keys)
        tool.trigger(key);
    EXPECT_EQ(ran, c.ran);

    // Whatever did not run is still waiting, once.
    const std::size_t before = ran.size();
    tool.trigger({});
    std::vector<int> rest(ran.begin() + before, ran.end());
    std::vector<int> expectedRest;
    for (int i = 0; i < int(c.tasks.size()); ++i) {
        if (std::find(c.ran.begin(), c.ran.end(), i) == c.ran.end())
            expectedRest.push_back(i);
    }
    EXPECT_EQ(rest, expectedRest);
    tool.trigger({});
    EXPECT_EQ(ran.size(), before + rest.size());
}

INSTANTIATE_TEST_SUITE_P(Table, DelayTaskToolTrigger,
    testing::Values(TriggerCase { "matchingOnesInOrder", { { 1 }, { 2 }, { 1 } }, { { 1 } }, { 0, 2 } },
        TriggerCase { "emptyKeyRunsAll", { { 3 }, { 1 }, { 2 } }, { {} }, { 0, 1, 2 } },
        TriggerCase { "noMatchKeepsAll", { { 1 }, { 2 } }, { { 3 } }, {} },
        TriggerCase { "struckOffStaysStruckOff", { { 1, 2 } }, { { 1 }, { 2 } }, { 0 } },
        TriggerCase { "runsAtMostOnce", { { 1 }, { 1 } }, { { 1 }, { 1 } }, { 0, 1 } },
        TriggerCase { "keyCoversSeveral", { { 1, 2 }, { 2 }, { 4 } }, { { 2, 1 } }, { 0, 1 } }),
    [](const testing::TestParamInfo<TriggerCase>& info) { return std::string(info.param.name); });

// Which work a trigger form runs: an action only on the one-argument trigger, a callback only on the
// two-argument one; a matching task leaves the list either way.
TEST(DelayTaskTool, triggerFormSelectsTheWork)
{
    struct Case {
        const char* name;
        bool callbackTask;
        bool twoArgumentTrigger;
        std::vector<Ids> expectedCalls;
    };
    const Ids arg { 99, 98 };
    const Case cases[] = {
        { "actionOnOneArgument", false, false, { {} } },
        { "actionOnTwoArguments", false, true, {} },
        { "callbackOnOneArgument", true, false, {} },
        { "callbackOnTwoArguments", true, true, { arg } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool tool;
        std::vector<Ids> calls;
        if (c.callbackTask)
            tool.addTask({ 5 }, strikeOff, [&calls](const Ids& given) { calls.push_back(given); });
        else
            tool.addTask({ 5 }, strikeOff, [&calls] { calls.push_back({}); });
        if (c.twoArgumentTrigger)
            tool.trigger({ 5 }, arg);
        else
            tool.trigger({ 5 });
        EXPECT_EQ(calls, c.expectedCalls);

        // Matched means gone, whether or not work ran.
        tool.trigger({}, arg);
        tool.trigger({});
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST(DelayTaskTool, twoArgumentTriggerHandsItsArgumentToEveryMatchingCallbackInOrder)
{
    Tool tool;
    std::vector<std::pair<int, Ids>> calls;
    for (int i = 0; i < 3; ++i) {
        const Ids data { i == 1 ? 7 : 5 };
        tool.addTask(data, strikeOff, [&calls, i](const Ids& given) { calls.emplace_back(i, given); });
    }
    tool.trigger({ 5 }, { 42 });
    const std::vector<std::pair<int, Ids>> expected { { 0, { 42 } }, { 2, { 42 } } };
    EXPECT_EQ(calls, expected);
}

// Work that asks the same tool again (a host callback that waits for another answer) must neither deadlock nor
// lose the task it adds, and a nested trigger sees the list without the tasks already taken.
TEST(DelayTaskTool, workMayAddToAndTriggerTheSameTool)
{
    // Leaked on purpose when the trigger hangs, so that no locked mutex is destroyed.
    auto* tool = new Tool;
    std::vector<std::string> events;
    tool->addTask({ 1 }, strikeOff, [tool, &events] {
        events.push_back("first");
        tool->addTask({ 2 }, strikeOff, [&events] { events.push_back("added"); });
        tool->trigger({ 3 });
    });
    tool->addTask({ 3 }, strikeOff, [&events] { events.push_back("nested"); });
    tool->addTask({ 1 }, strikeOff, [&events] { events.push_back("second"); });

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([tool, &done] {
        tool->trigger({ 1 });
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        worker.detach();
        FAIL() << "trigger deadlocked";
    }
    worker.join();
    EXPECT_EQ(events, (std::vector<std::string> { "first", "nested", "second" }));

    tool->trigger({ 2 });
    EXPECT_EQ(events.back(), "added");
    delete tool;
}

// Triggers run inside event-loop slots: work that throws anything is logged, never leaves trigger(), and does not
// cost the other matches their run.
TEST(DelayTaskTool, throwingWorkStaysInsideTheTriggerAndTheOtherMatchesStillRun)
{
    const std::vector<std::function<void()>> throwers {
        [] { throw std::runtime_error("boom"); },
        [] { throw 42; },
    };
    for (const auto& thrower : throwers) {
        Tool tool;
        std::vector<int> ran;
        tool.addTask({ 1 }, strikeOff, thrower);
        tool.addTask({ 1 }, strikeOff, [&ran] { ran.push_back(1); });
        tool.addTask({ 1 }, strikeOff, thrower);
        tool.addTask({ 1 }, strikeOff, [&ran] { ran.push_back(2); });
        EXPECT_NO_THROW(tool.trigger({ 1 }));
        EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));

        tool.addTask({ 2 }, strikeOff, [](const Ids&) { throw std::logic_error("callback"); });
        tool.addTask({ 2 }, strikeOff, [&ran](const Ids& arg) { ran.push_back(arg.front()); });
        EXPECT_NO_THROW(tool.trigger({ 2 }, { 7 }));
        EXPECT_EQ(ran, (std::vector<int> { 1, 2, 7 }));
        tool.trigger({});
        EXPECT_EQ(ran, (std::vector<int> { 1, 2, 7 }));
    }
}

// The nickname waiters' value type: a cluster, awaited users and awaited members.
TEST(DelayTaskTool, worksWithTheTupleValueOfTheNicknameWaiters)
{
    using Key = std::tuple<int, std::vector<quint64>, std::vector<quint64>>;
    DelayTaskTool<Key> tool;
    int runs = 0;
    tool.addTask(
        Key { 7, { 100 }, {} },
        [](const Key& key, Key& data) {
            auto& users = std::get<1>(data);
            for (quint64 uid : std::get<1>(key))
                users.erase(std::remove(users.begin(), users.end(), uid), users.end());
            return users.empty();
        },
        [&runs] { ++runs; });
    tool.trigger(Key { 0, { 200 }, {} });
    EXPECT_EQ(runs, 0);
    tool.trigger(Key { 0, { 100 }, {} });
    EXPECT_EQ(runs, 1);
}

} // namespace
