#pragma once

// Internals of QtPromise: the shared state, the executor bookkeeping and the event that carries a handler to the
// executor's thread. Include <ZuvUtils/QtPromise.h> instead of this header.

#include <ZuvUtils/QtPromiseError.h>

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QThread>
#include <QWriteLocker>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace QtPromise::Private {

//! Promise states. Everything from StateFulfilled on is settled.
enum PromiseState : int {
    StatePending = 0,
    StateRunning = 1, //!< the source's handler of a `then` result is running
    StateFulfilled = 2,
    StateRejected = 3,
    StatePassedOn = 4, //!< settled without value or error
    StateContextDestroyed = 5,
};

inline bool isSettledState(int state) { return state >= StateFulfilled; }

inline const QLoggingCategory& lcPromise()
{
    static const QLoggingCategory category("utils.promise");
    return category;
}

//! Turns an exception other than PromiseError, thrown by a handler or a resolver, into the rejection it causes,
//! with a warning: nothing a handler throws may reach the event loop. Call from inside a catch block.
inline PromiseError currentExceptionAsError()
{
    QString text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("unknown exception");
    }
    qCWarning(lcPromise) << "promise handler threw:" << text;
    return PromiseError(text);
}

//! Stands in for the value of a promise of void, so the shared state needs no specialisation.
struct NoValue { };

template <typename T> struct ValueTraits {
    using Type = T;
};

template <> struct ValueTraits<void> {
    using Type = NoValue;
};

template <typename T> using StoredValue = typename ValueTraits<T>::Type;

//! Holds the object whose thread runs handlers. An owned executor is deleted when the last holder goes.
class ContextObjectHolder {
public:
    ContextObjectHolder(QObject* object, bool owned)
        : m_object(object)
        , m_owned(owned)
    {
    }
    ContextObjectHolder(const ContextObjectHolder&) = delete;
    ContextObjectHolder& operator=(const ContextObjectHolder&) = delete;

    ~ContextObjectHolder()
    {
        if (!m_owned || !m_object)
            return;
        // A finished thread never delivers the deferred delete again, so the object would be leaked; with
        // no event loop left to race with, deleting it here is safe.
        QThread* thread = m_object->thread();
        if (!thread || thread->isFinished())
            delete m_object.data();
        else
            m_object->deleteLater();
    }

    QObject* object() const { return m_object.data(); }
    bool isOwned() const { return m_owned; }

private:
    QPointer<QObject> m_object;
    bool m_owned;
};

using ExecutorPtr = std::shared_ptr<ContextObjectHolder>;

//! The context of a promise: the object it was made for (may be null) and the executor chosen at creation.
//! The executor stays fixed even if the context object later moves to another thread.
class PromiseContext {
public:
    explicit PromiseContext(QObject* contextObject)
        : m_contextObject(contextObject)
    {
        QThread* thread = nullptr;
        if (!contextObject)
            thread = QThread::currentThread();
        else if (auto* objectAsThread = qobject_cast<QThread*>(contextObject))
            thread = objectAsThread;
        else
            thread = contextObject->thread();

        QCoreApplication* app = QCoreApplication::instance();
        if (app && thread == app->thread()) {
            m_executor = std::make_shared<ContextObjectHolder>(app, false);
            return;
        }
        // One executor per context, so its lifetime follows exactly the promises and handlers that use it.
        auto* executor = new QObject;
        if (thread && executor->thread() != thread)
            executor->moveToThread(thread);
        m_executor = std::make_shared<ContextObjectHolder>(executor, true);
    }

    QObject* contextObject() const { return m_contextObject.data(); }
    ExecutorPtr executor() const { return m_executor; }

private:
    QPointer<QObject> m_contextObject;
    ExecutorPtr m_executor;
};

//! A posted event whose only job is to run a function when it goes away: after delivery in the target's thread,
//! or, when the target dies first and Qt discards the event, in the thread that deletes the target.
class FunctionEvent : public QEvent {
public:
    explicit FunctionEvent(std::function<void()> function)
        : QEvent(QEvent::None)
        , m_function(std::move(function))
    {
    }
    FunctionEvent(const FunctionEvent&) = delete;
    FunctionEvent& operator=(const FunctionEvent&) = delete;

    ~FunctionEvent() override
    {
        if (m_function)
            m_function();
    }

private:
    std::function<void()> m_function;
};

//! Posts a copy of f to target's thread; f runs when the event is destroyed (see FunctionEvent).
template <typename F> void runInObjectThread(QObject* target, F& f)
{
    if (!target)
        return;
    QCoreApplication::postEvent(target, new FunctionEvent(std::function<void()>(f)), Qt::NormalEventPriority);
}

//! The state shared by all copies of a promise.
template <typename T> class PromiseData {
    struct CreateTag { };

public:
    using Value = StoredValue<T>;

    struct HandlerEntry {
        ExecutorPtr executor;
        std::function<void()> function;
        // Continuations keep this state alive from dispatch until they have run; plain handlers do not.
        bool keepsStateAlive = false;
    };

    //! Makes a shared state; with a context object, its destruction while pending settles the state in
    //! StateContextDestroyed.
    static std::shared_ptr<PromiseData> create(QObject* contextObject)
    {
        auto data = std::make_shared<PromiseData>(CreateTag {});
        data->m_self = data;
        if (contextObject) {
            std::weak_ptr<PromiseData> weak = data;
            data->m_contextConnection = QObject::connect(
                contextObject, &QObject::destroyed, contextObject,
                [weak]() {
                    if (auto alive = weak.lock())
                        alive->contextDestroyed();
                },
                Qt::DirectConnection);
        }
        return data;
    }

    explicit PromiseData(CreateTag) { }
    PromiseData(const PromiseData&) = delete;
    PromiseData& operator=(const PromiseData&) = delete;

    ~PromiseData()
    {
        if (m_contextConnection)
            QObject::disconnect(m_contextConnection);
    }

    int state() const
    {
        QReadLocker locker(&m_lock);
        return m_state;
    }

    bool isSettled() const { return isSettledState(state()); }

    Value value() const
    {
        QReadLocker locker(&m_lock);
        return m_value;
    }

    PromiseError error() const
    {
        QReadLocker locker(&m_lock);
        return m_error;
    }

    //! The settling functions return false and change nothing when the state is already settled.
    bool fulfil(const Value& value)
    {
        {
            QWriteLocker locker(&m_lock);
            if (isSettledState(m_state))
                return false;
            m_state = StateFulfilled;
            m_value = value;
        }
        dispatch();
        return true;
    }

    bool reject(const PromiseError& error)
    {
        {
            QWriteLocker locker(&m_lock);
            if (isSettledState(m_state))
                return false;
            m_state = StateRejected;
            m_error = error;
        }
        dispatch();
        return true;
    }

    bool passOn()
    {
        {
            QWriteLocker locker(&m_lock);
            if (isSettledState(m_state))
                return false;
            m_state = StatePassedOn;
        }
        dispatch();
        return true;
    }

    //! Marks a `then` result as running and drops its context connection; false when its context object has
    //! already been destroyed. A result that is otherwise settled stays as it is.
    bool beginRunning()
    {
        QMetaObject::Connection connection;
        {
            QWriteLocker locker(&m_lock);
            if (m_state == StateContextDestroyed)
                return false;
            if (m_state == StatePending) {
                m_state = StateRunning;
                std::swap(connection, m_contextConnection);
            }
        }
        if (connection)
            QObject::disconnect(connection);
        return true;
    }

    void contextDestroyed()
    {
        {
            QWriteLocker locker(&m_lock);
            if (m_state != StatePending)
                return;
            m_state = StateContextDestroyed;
            m_error.contextDestroyed = true;
        }
        dispatch();
    }

    void addHandler(ExecutorPtr executor, std::function<void()> function, bool keepsStateAlive = false)
    {
        bool settled = false;
        {
            QWriteLocker locker(&m_lock);
            m_handlers.append(HandlerEntry { std::move(executor), std::move(function), keepsStateAlive });
            settled = isSettledState(m_state);
        }
        if (settled)
            dispatch();
    }

    //! Posts every waiting handler once. Posted work checks that this state still exists before it runs.
    void dispatch()
    {
        QList<HandlerEntry> handlers;
        {
            QWriteLocker locker(&m_lock);
            if (!isSettledState(m_state))
                return;
            handlers.swap(m_handlers);
        }
        for (HandlerEntry& entry : handlers) {
            QObject* target = entry.executor ? entry.executor->object() : nullptr;
            if (!target)
                continue;
            std::shared_ptr<PromiseData> pin;
            if (entry.keepsStateAlive)
                pin = m_self.lock();
            std::function<void()> posted
                = [weak = m_self, pin = std::move(pin), function = std::move(entry.function)]() {
                      if (weak.lock())
                          function();
                  };
            runInObjectThread(target, posted);
        }
    }

private:
    std::weak_ptr<PromiseData> m_self;
    mutable QReadWriteLock m_lock { QReadWriteLock::Recursive };
    int m_state = StatePending;
    Value m_value {};
    PromiseError m_error { QString() };
    QMetaObject::Connection m_contextConnection;
    QList<HandlerEntry> m_handlers;
};

template <typename T, typename F> void invokeHandler(F& handler, StoredValue<T>& value)
{
    if constexpr (std::is_void_v<T>) {
        Q_UNUSED(value);
        handler();
    } else if constexpr (std::is_invocable_v<F&, T>) {
        handler(std::move(value));
    } else if constexpr (std::is_invocable_v<F&, T&>) {
        handler(value);
    } else {
        Q_UNUSED(value);
        handler();
    }
}

template <typename T, typename F> constexpr bool isHandlerFor()
{
    if constexpr (std::is_void_v<T>)
        return std::is_invocable_v<F&>;
    else
        return std::is_invocable_v<F&, T> || std::is_invocable_v<F&, T&> || std::is_invocable_v<F&>;
}

//! Runs in the executor's thread once the source has settled; settles result from the handler's outcome.
template <typename T, typename F>
void runContinuation(
    const std::shared_ptr<PromiseData<T>>& source, const std::shared_ptr<PromiseData<void>>& result, F& handler)
{
    if (!source || result->state() == StateContextDestroyed)
        return;
    switch (source->state()) {
    case StatePending:
    case StateRunning:
    case StateFulfilled:
        if (!result->beginRunning())
            return;
        try {
            StoredValue<T> value = source->value();
            invokeHandler<T>(handler, value);
        } catch (const PromiseError& error) {
            result->reject(error);
            return;
        } catch (...) {
            result->reject(currentExceptionAsError());
            return;
        }
        result->fulfil(NoValue {});
        break;
    case StateRejected:
    case StateContextDestroyed:
        result->reject(source->error());
        break;
    case StatePassedOn:
        result->passOn();
        break;
    default:
        break;
    }
}

} // namespace QtPromise::Private
