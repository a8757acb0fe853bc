#pragma once

// A small promise library. A Promise<T> holds a value that arrives later; handlers registered with then() run,
// once it has settled, in the thread of the promise's executor (the thread it was made in, or its context
// object's thread), by an event posted there. That thread must run an event loop.
//
// Settling is first-wins: a resolve or reject of a promise that has already settled is ignored.
// Handlers report failure by throwing PromiseError. Anything else they throw is logged and rejects the result
// with the exception's text, so it never reaches the event loop.

#include <ZuvUtils/QtPromiseError.h>
#include <ZuvUtils/QtPromisePrivate.h>

#include <QObject>

#include <atomic>
#include <memory>
#include <type_traits>

namespace QtPromise {

template <typename T> class Promise;

} // namespace QtPromise

namespace QtPromise::Private {

//! What Promise<T> and Promise<void> have in common: the context and the shared state, then() and reject().
template <typename T> class PromiseBase {
public:
    PromiseBase(const PromiseBase&) = default;
    PromiseBase& operator=(const PromiseBase&) = default;
    virtual ~PromiseBase() = default;

    //! Runs handler with a copy of the value (or with no argument) once this promise has settled, in this
    //! promise's executor's thread. The returned promise is fulfilled when the handler returns, rejected with the
    //! PromiseError it throws (any other exception: with the exception's text), and rejected with this promise's
    //! error when this promise is rejected; the handler is then not called. It shares this promise's context.
    template <typename F> Promise<void> then(F handler) const;

    //! Rejects the promise; ignored when it has already settled.
    void reject(const PromiseError& error) const { m_state->reject(error); }

    int state() const { return m_state->state(); }
    bool isPending() const { return !m_state->isSettled(); }
    bool isSettled() const { return m_state->isSettled(); }
    bool isFulfilled() const { return state() == StateFulfilled; }
    bool isRejected() const
    {
        const int current = state();
        return current == StateRejected || current == StateContextDestroyed;
    }
    PromiseError error() const { return m_state->error(); }

    //! The object the promise was made for; null for promises made without one.
    QObject* contextObject() const { return m_contextObject; }
    std::shared_ptr<PromiseContext> context() const { return m_context; }

protected:
    explicit PromiseBase(QObject* contextObject)
        : m_contextObject(contextObject)
        , m_context(std::make_shared<PromiseContext>(contextObject))
        , m_state(PromiseData<T>::create(contextObject))
    {
    }

    PromiseBase(QObject* contextObject, std::shared_ptr<PromiseContext> context, std::shared_ptr<PromiseData<T>> state)
        : m_contextObject(contextObject)
        , m_context(std::move(context))
        , m_state(std::move(state))
    {
    }

    QObject* m_contextObject;
    std::shared_ptr<PromiseContext> m_context;
    std::shared_ptr<PromiseData<T>> m_state;
};

} // namespace QtPromise::Private

namespace QtPromise {

//! A value of type T that arrives later. Copies share the state.
template <typename T> class Promise : public Private::PromiseBase<T> {
public:
    //! A pending promise without context object; its handlers run in the constructing thread.
    Promise()
        : Private::PromiseBase<T>(nullptr)
    {
    }
    //! A pending promise whose handlers run in contextObject's thread (or in it, when it is a QThread). Destroying
    //! contextObject while the promise is pending settles it with an error whose contextDestroyed is true.
    explicit Promise(QObject* contextObject)
        : Private::PromiseBase<T>(contextObject)
    {
    }

    //! Fulfils the promise with value; ignored when it has already settled.
    void resolve(const T& value) const { this->m_state->fulfil(value); }

    //! The value; default-constructed until the promise is fulfilled.
    T value() const { return this->m_state->value(); }

private:
    template <typename> friend class Private::PromiseBase;
};

template <> class Promise<void> : public Private::PromiseBase<void> {
public:
    Promise()
        : Private::PromiseBase<void>(nullptr)
    {
    }
    explicit Promise(QObject* contextObject)
        : Private::PromiseBase<void>(contextObject)
    {
    }

    //! Fulfils the promise; ignored when it has already settled.
    void resolve() const { m_state->fulfil(Private::NoValue {}); }

private:
    Promise(QObject* contextObject, std::shared_ptr<Private::PromiseContext> context,
        std::shared_ptr<Private::PromiseData<void>> state)
        : Private::PromiseBase<void>(contextObject, std::move(context), std::move(state))
    {
    }

    template <typename> friend class Private::PromiseBase;
};

template <typename T> template <typename F> Promise<void> Private::PromiseBase<T>::then(F handler) const
{
    static_assert(
        Private::isHandlerFor<T, F>(), "a then() handler takes the promise's value (by value or reference) or nothing");

    QObject* contextObject = m_context->contextObject();
    auto result = PromiseData<void>::create(contextObject);
    std::weak_ptr<PromiseData<T>> source = m_state;
    // The continuation holds the source weakly, so a source that can no longer settle is not kept alive by its
    // own handler list; dispatch pins it until the posted continuation has run.
    m_state->addHandler(
        m_context->executor(),
        [source, result, handler]() mutable { runContinuation<T>(source.lock(), result, handler); }, true);
    return Promise<void>(m_contextObject, m_context, result);
}

//! The resolve functor handed to a makePromise resolver; copies keep the promise alive.
template <typename T> class PromiseResolve {
public:
    explicit PromiseResolve(std::shared_ptr<Promise<T>> promise)
        : m_promise(std::move(promise))
    {
    }
    void operator()(const T& value) const { m_promise->resolve(value); }

private:
    std::shared_ptr<Promise<T>> m_promise;
};

template <> class PromiseResolve<void> {
public:
    explicit PromiseResolve(std::shared_ptr<Promise<void>> promise)
        : m_promise(std::move(promise))
    {
    }
    void operator()() const { m_promise->resolve(); }

private:
    std::shared_ptr<Promise<void>> m_promise;
};

//! The reject functor handed to a makePromise resolver; copies keep the promise alive.
template <typename T> class PromiseReject {
public:
    explicit PromiseReject(std::shared_ptr<Promise<T>> promise)
        : m_promise(std::move(promise))
    {
    }
    void operator()(const PromiseError& error) const { m_promise->reject(error); }

private:
    std::shared_ptr<Promise<T>> m_promise;
};

//! Makes a promise without context object (its handlers run in the calling thread) and calls
//! resolver(resolve, reject) at once on the calling thread. Anything the resolver throws rejects it.
template <typename T, typename Resolver> Promise<T> makePromise(Resolver resolver)
{
    auto promise = std::make_shared<Promise<T>>();
    PromiseResolve<T> resolve(promise);
    PromiseReject<T> reject(promise);
    try {
        resolver(resolve, reject);
    } catch (const PromiseError& error) {
        promise->reject(error);
    } catch (...) {
        promise->reject(Private::currentExceptionAsError());
    }
    return *promise;
}

} // namespace QtPromise

namespace QtPromise::Private {

//! Connects signal twice, directly and with sender as context: first to fulfil, then to a functor that drops
//! both connections, so only the first emission reaches fulfil.
template <typename Class, typename Signal, typename Fulfil>
void connectOnce(const Class* sender, Signal signal, Fulfil fulfil)
{
    struct Connections {
        std::atomic<bool> done { false };
        QMetaObject::Connection fulfil;
        QMetaObject::Connection cleanup;
    };
    auto connections = std::make_shared<Connections>();
    connections->fulfil = QObject::connect(sender, signal, sender, std::move(fulfil), Qt::DirectConnection);
    connections->cleanup = QObject::connect(
        sender, signal, sender,
        [connections]() {
            // Emissions may race in several threads; only the first touches the connection handles.
            if (connections->done.exchange(true))
                return;
            QObject::disconnect(connections->fulfil);
            QObject::disconnect(connections->cleanup);
            connections->fulfil = QMetaObject::Connection();
            connections->cleanup = QMetaObject::Connection();
        },
        Qt::DirectConnection);
}

} // namespace QtPromise::Private

namespace QtPromise {

//! A promise, without context object, that the first emission of signal fulfils with the emitted argument (taken
//! by value or const reference; the promise's type drops reference and const). The fulfilment happens in the
//! emitting thread; both connections are gone after it. When sender is destroyed first, the promise stays pending.
template <typename Sender, typename Class, typename Arg>
Promise<std::remove_cv_t<std::remove_reference_t<Arg>>> connect(Sender* sender, void (Class::*signal)(Arg))
{
    static_assert(std::is_base_of_v<Class, std::remove_cv_t<Sender>>, "the signal must belong to the sender");
    using Value = std::remove_cv_t<std::remove_reference_t<Arg>>;

    auto promise = std::make_shared<Promise<Value>>();
    Private::connectOnce(
        static_cast<const Class*>(sender), signal, [promise](const Value& value) { promise->resolve(value); });
    return *promise;
}

//! As above, for a signal without arguments.
template <typename Sender, typename Class> Promise<void> connect(Sender* sender, void (Class::*signal)())
{
    static_assert(std::is_base_of_v<Class, std::remove_cv_t<Sender>>, "the signal must belong to the sender");

    auto promise = std::make_shared<Promise<void>>();
    Private::connectOnce(static_cast<const Class*>(sender), signal, [promise]() { promise->resolve(); });
    return *promise;
}

} // namespace QtPromise
