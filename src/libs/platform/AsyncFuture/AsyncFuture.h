#pragma once

#include <QFuture>
#include <QFutureInterface>

#include <atomic>
#include <memory>

namespace AsyncFuture {

namespace detail {
    //! Logs a completion or cancellation that came after the result was already given.
    void reportLateSettlement(const char* what);
} // namespace detail

//! A QFuture whose result is given later by hand, from any thread.
//!
//! future() is valid at once and running; complete(value) gives it its one result and finishes it, cancel() finishes
//! it without one. Whatever comes first wins; later calls are logged and ignored. Copies share one future. When the
//! last copy goes away unsettled, the future is cancelled, so nobody waits on it forever. A cancelled future has no
//! result: test isCanceled() before reading result().
template <typename T> class Deferred {
public:
    Deferred()
        : d(std::make_shared<State>())
    {
        d->iface.reportStarted();
    }

    QFuture<T> future() const { return d->iface.future(); }

    //! Gives the future its result; false (and nothing changes) when it was settled before.
    bool complete(const T& value)
    {
        if (d->settled.exchange(true)) {
            detail::reportLateSettlement("complete");
            return false;
        }
        d->iface.reportResult(value);
        d->iface.reportFinished();
        return true;
    }

    //! Finishes the future without a result; false when it was settled before.
    bool cancel()
    {
        if (d->settled.exchange(true)) {
            detail::reportLateSettlement("cancel");
            return false;
        }
        d->cancelNow();
        return true;
    }

    bool isSettled() const { return d->settled.load(); }

private:
    struct State {
        QFutureInterface<T> iface;
        std::atomic<bool> settled { false };

        void cancelNow()
        {
            iface.reportCanceled();
            iface.reportFinished();
        }

        ~State()
        {
            if (!settled.exchange(true))
                cancelNow();
        }
    };

    std::shared_ptr<State> d;
};

} // namespace AsyncFuture
