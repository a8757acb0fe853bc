#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

//! A small future library: the producer completes a Promise from any thread, the consumer attaches one callback
//! with Future::then, which runs it in the thread of a Qt context object and hands back a Future<void> for the
//! callback's outcome. There is no blocking wait; results are only delivered through then().
namespace zuv_async {

//! The outcome of a piece of work: nothing yet, an exception, or a value.
template <typename T> class Try {
public:
    //! Thrown by value() on an empty Try. Deliberately not a std::exception.
    struct UninitializedTry { };

    Try() noexcept { }
    Try(const T& value)
        : m_contains(ContainsValue)
    {
        new (&m_value) T(value);
    }
    Try(T&& value)
        : m_contains(ContainsValue)
    {
        new (&m_value) T(std::move(value));
    }
    explicit Try(std::exception_ptr exception)
        : m_contains(ContainsException)
    {
        new (&m_exception) std::exception_ptr(std::move(exception));
    }
    Try(const Try& other) { constructFrom(other); }
    Try(Try&& other) noexcept(std::is_nothrow_move_constructible<T>::value) { constructFrom(std::move(other)); }
    Try& operator=(const Try& other)
    {
        if (this != &other) {
            destroy();
            constructFrom(other);
        }
        return *this;
    }
    Try& operator=(Try&& other) noexcept(std::is_nothrow_move_constructible<T>::value)
    {
        if (this != &other) {
            destroy();
            constructFrom(std::move(other));
        }
        return *this;
    }
    ~Try() { destroy(); }

    //! The value; rethrows a stored exception; throws UninitializedTry when empty.
    T& value()
    {
        check();
        return m_value;
    }
    const T& value() const
    {
        check();
        return m_value;
    }

    bool hasValue() const { return m_contains == ContainsValue; }
    bool hasException() const { return m_contains == ContainsException; }
    bool isEmpty() const { return m_contains == ContainsNothing; }
    //! The stored exception; empty unless hasException().
    std::exception_ptr exception() const { return hasException() ? m_exception : std::exception_ptr(); }

private:
    enum : int { ContainsNothing = 0, ContainsException = 1, ContainsValue = 2 };

    void check() const
    {
        if (m_contains == ContainsValue)
            return;
        if (m_contains == ContainsException && m_exception)
            std::rethrow_exception(m_exception);
        throw UninitializedTry {};
    }

    template <typename Other> void constructFrom(Other&& other)
    {
        // Left empty until the active part is in place, so a throwing copy leaves a consistent Try.
        m_contains = ContainsNothing;
        if (other.m_contains == ContainsValue)
            new (&m_value) T(std::forward<Other>(other).m_value);
        else if (other.m_contains == ContainsException)
            new (&m_exception) std::exception_ptr(std::forward<Other>(other).m_exception);
        m_contains = other.m_contains;
    }

    void destroy() noexcept
    {
        if (m_contains == ContainsValue)
            m_value.~T();
        else if (m_contains == ContainsException)
            m_exception.~exception_ptr();
        m_contains = ContainsNothing;
    }

    int m_contains = ContainsNothing;
    union {
        T m_value;
        std::exception_ptr m_exception;
    };
};

//! The outcome of work without a value: a success (the default) or an exception.
template <> class Try<void> {
public:
    Try() noexcept = default;
    explicit Try(std::exception_ptr exception)
        : m_hasValue(0)
        , m_exception(std::move(exception))
    {
    }

    //! Rethrows a stored exception; returns on success.
    void value() const
    {
        if (m_hasValue == 0 && m_exception)
            std::rethrow_exception(m_exception);
    }

    bool hasValue() const { return m_hasValue != 0; }
    bool hasException() const { return m_hasValue == 0; }
    std::exception_ptr exception() const { return m_hasValue == 0 ? m_exception : std::exception_ptr(); }

private:
    int m_hasValue = 1;
    std::exception_ptr m_exception;
};

template <typename T> class Future;
template <typename T> class Promise;

namespace internal {

    enum Status : int { Pending = 0, TimedOut = 1, Done = 2 };

    //! Shared by a producer and its future; always held through std::shared_ptr.
    template <typename T> struct State {
        std::mutex mutex;
        Try<T> result;
        std::function<void(Try<T>&&)> continuation;
        int status = Pending;
        //! Set on the state of a future returned by then(): times out the future then() was called on.
        std::function<void(std::function<void()>&&)> timeoutHook;
        std::atomic<bool> retrieved { false };
    };

    //! Completes a pending state once; later values and values for a timed-out state are ignored.
    template <typename T> void complete(const std::shared_ptr<State<T>>& state, Try<T>&& outcome)
    {
        std::function<void(Try<T> &&)> continuation;
        Try<T> delivered;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            if (state->status != Pending)
                return;
            state->status = Done;
            state->result = std::move(outcome);
            continuation.swap(state->continuation);
            if (continuation)
                delivered = state->result;
        }
        if (continuation)
            continuation(std::move(delivered));
    }

    //! Times the state out: through its hook when it has one (the timeout travels up the chain), otherwise by
    //! marking it timed out and running action. Nothing happens to a state that is no longer pending.
    template <typename T> void timeOut(const std::shared_ptr<State<T>>& state, std::function<void()>&& action)
    {
        std::function<void(std::function<void()> &&)> hook;
        std::function<void(Try<T> &&)> dropped;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            hook = state->timeoutHook;
            if (!hook) {
                if (state->status != Pending)
                    return;
                state->status = TimedOut;
                // Never called now; let its captures go outside the lock.
                dropped.swap(state->continuation);
            }
        }
        dropped = nullptr;
        if (hook)
            hook(std::move(action));
        else if (action)
            action();
    }

    //! The hook a future returned by then() carries: times out the source state it waits on.
    template <typename T> std::function<void(std::function<void()>&&)> makeTimeoutHook(std::weak_ptr<State<T>> source)
    {
        return [source](std::function<void()>&& action) {
            std::shared_ptr<State<T>> strong = source.lock();
            if (!strong)
                return;
            std::function<void(std::function<void()> &&)> upstream;
            std::function<void(Try<T> &&)> dropped;
            {
                std::lock_guard<std::mutex> guard(strong->mutex);
                if (strong->status != Pending)
                    return;
                strong->status = TimedOut;
                upstream = strong->timeoutHook;
                dropped.swap(strong->continuation);
            }
            dropped = nullptr;
            if (upstream)
                upstream(std::move(action));
            else if (action)
                action();
        };
    }

    //! Runs callback with a copy of the outcome's value. A stored exception skips the callback; it and anything
    //! the callback throws become the resulting Try.
    template <typename T, typename Callback> Try<void> invokeCallback(Callback& callback, Try<T>& outcome)
    {
        try {
            if constexpr (std::is_void<T>::value) {
                outcome.value();
                callback();
            } else {
                T copy = outcome.value();
                callback(copy);
            }
            return Try<void>();
        } catch (...) {
            // Anything at all: an exception escaping into the Qt event loop would end the process.
            return Try<void>(std::current_exception());
        }
    }

} // namespace internal

//! The producer's handle. Copies share the state.
template <typename T> class Promise {
public:
    Promise()
        : m_state(std::make_shared<internal::State<T>>())
    {
    }

    //! The one future of this promise; a second call throws std::runtime_error "Future already retrieved".
    Future<T> getFuture()
    {
        bool expected = false;
        if (!m_state->retrieved.compare_exchange_strong(expected, true))
            throw std::runtime_error("Future already retrieved");
        return Future<T>(m_state);
    }

    //! Completes the future, in the calling thread; an attached continuation runs here, without any lock held.
    //! Only the first outcome counts; a timed-out future ignores it.
    void setValue(Try<T>&& outcome) { internal::complete(m_state, std::move(outcome)); }
    void setException(std::exception_ptr exception) { setValue(Try<T>(std::move(exception))); }

    //! The producer gives up on the work: see Future::timeout().
    void timeout(std::function<void()> action = {}) { internal::timeOut(m_state, std::move(action)); }

    bool isTimedOut() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->status == internal::TimedOut;
    }

private:
    std::shared_ptr<internal::State<T>> m_state;
};

//! The consumer's handle. Copies share the state.
template <typename T> class Future {
public:
    //! A future without state: valid() is false and then() throws.
    Future() = default;
    explicit Future(std::shared_ptr<internal::State<T>> state)
        : m_state(std::move(state))
    {
    }

    //! Attaches callback (callable with a T, or with nothing for Future<void>) and returns the future of its
    //! outcome. The callback runs once, in the thread of context:
    //! - at once, before then() returns, when the outcome is already there and the caller is in that thread;
    //! - otherwise posted to that thread's event loop (or run directly when the outcome arrives in that thread).
    //! It never runs when context is null or is destroyed before the call is delivered; the returned future then
    //! stays pending. A stored exception skips the callback and passes into the returned future, as does
    //! anything the callback throws.
    //! One callback per future: attaching another to a pending future replaces the first, whose returned future
    //! then never completes.
    //! Throws std::runtime_error "Wrong state : Timeout" on a timed-out future.
    template <typename F> Future<void> then(QPointer<QObject> context, F&& callback);

    bool valid() const { return m_state != nullptr; }
    bool isReady() const { return status() == internal::Done; }
    bool isTimedOut() const { return status() == internal::TimedOut; }
    //! A copy of the outcome; meaningful only when isReady().
    Try<T> result() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->result;
    }

    //! Gives up waiting. For a future returned by then(), the future it waits on is set timed out (up the chain,
    //! when that one came from then() as well) and action runs, unless that future is no longer pending; this
    //! future then never completes. Any other pending future is itself set timed out and action runs.
    void timeout(std::function<void()> action = {}) { internal::timeOut(m_state, std::move(action)); }

private:
    template <typename U> friend class Future;

    int status() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->status;
    }

    template <typename Callback>
    static void deliver(
        const QPointer<QObject>& context, std::shared_ptr<Callback> callback, Promise<void>& next, Try<T>&& outcome)
    {
        QObject* target = context.data();
        if (!target)
            return;
        if (target->thread() != QThread::currentThread()) {
            // Qt drops a posted call whose receiver is destroyed before it is delivered.
            QMetaObject::invokeMethod(
                target,
                [callback = std::move(callback), next, outcome = std::move(outcome)]() mutable {
                    next.setValue(internal::invokeCallback<T>(*callback, outcome));
                },
                Qt::QueuedConnection);
            return;
        }
        next.setValue(internal::invokeCallback<T>(*callback, outcome));
    }

    std::shared_ptr<internal::State<T>> m_state;
};

template <typename T> template <typename F> Future<void> Future<T>::then(QPointer<QObject> context, F&& callback)
{
    using Callback = std::decay_t<F>;
    if (!m_state)
        throw std::runtime_error("No state");

    // Everything that runs code of the caller's types (copying the callback) happens before the lock is taken.
    Promise<void> next;
    Future<void> outcomeFuture = next.getFuture();
    auto cb = std::make_shared<Callback>(std::forward<F>(callback));
    std::function<void(Try<T> &&)> continuation
        = [context, cb, next](Try<T>&& outcome) mutable { deliver(context, std::move(cb), next, std::move(outcome)); };
    // The new state is still private to this call, so it needs no lock of its own.
    outcomeFuture.m_state->timeoutHook = internal::makeTimeoutHook<T>(m_state);

    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->status == internal::TimedOut)
        throw std::runtime_error("Wrong state : Timeout");

    if (m_state->status == internal::Pending) {
        // One slot: a replaced continuation is destroyed below, after the lock is released.
        m_state->continuation.swap(continuation);
        lock.unlock();
        return outcomeFuture;
    }

    Try<T> copy;
    try {
        copy = m_state->result;
    } catch (const std::exception&) {
        copy = Try<T>(std::current_exception());
    }
    lock.unlock();
    // A future that is done already gets no propagation hook: there is nothing left to time out.
    outcomeFuture.m_state->timeoutHook = nullptr;
    deliver(context, std::move(cb), next, std::move(copy));
    return outcomeFuture;
}

} // namespace zuv_async
