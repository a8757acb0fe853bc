/*
 * Checks how futures bring values, failures and timeouts to callbacks bound to a QObject context,
 * and that network tasks deliver through the same futures. The main thread owns most contexts and
 * runs the event loop, while short-lived threads complete promises or attach callbacks. Joining
 * such a thread leaves its call queued until the test pumps events, which lets a test look at the
 * state in between. Tests that expect no callback drain the queue first, so that a late call would
 * show. The network tests use a local HTTP server and inspect both the delivered result and the
 * request received.
 */
#include <support/LocalHttpServer.h>
#include <support/TestSupport.h>

#include <ZuvUtils/ZuvAsync.h>
#include <ZuvUtils/ZuvNetworkUtil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using TestSupport::LocalHttpServer;
using TestSupport::waitUntil;

namespace {

using IntFuture = zuv_async::Future<int>;
using IntPromise = zuv_async::Promise<int>;

// What a callback saw: how often it ran, the last value, and the thread it ran on.
struct Calls {
    // Atomic, because a callback may run in a worker thread while the main thread polls the count.
    std::atomic<int> count { 0 };
    std::atomic<int> value { 0 };
    std::atomic<QThread*> thread { nullptr };

    // The returned callable keeps a pointer to this object, so the object must outlive any
    // callback that can still run.
    auto recorder()
    {
        return [this](int v) {
            value = v;
            thread = QThread::currentThread();
            // Raised last: a test that sees the new count also sees the value and thread stored
            // before it.
            ++count;
        };
    }
};

std::string messageOf(const std::exception_ptr& exception)
{
    try {
        // Rethrowing a null pointer is undefined, so null gives an empty string instead. An
        // exception not derived from std::exception leaves this function.
        if (exception)
            std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Pumps the main thread's events until a marker posted after everything queued so far has arrived, so that a
// call queued before it would have run by then.
void drainMainThreadEvents()
{
    QObject marker;
    bool arrived = false;
    // Queued explicitly: the marker lives in the calling thread, so an automatic connection would
    // run the call at once and prove nothing about the queue.
    QMetaObject::invokeMethod(
        &marker, [&arrived] { arrived = true; }, Qt::QueuedConnection);
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return arrived; }));
}

class FuturesTest : public ::testing::Test {
protected:
    QObject m_context; // lives in the main thread, which runs the test and its event loop
};

TEST_F(FuturesTest, doneFutureOnContextThreadRunsCallbackBeforeThenReturns)
{
    IntPromise promise;
    IntFuture future = promise.getFuture();
    promise.setValue(7);

    Calls calls;
    // With the value present and the caller already in the context's thread, the callback runs
    // inside then(), so the checks below need no event loop.
    zuv_async::Future<void> next = future.then(&m_context, calls.recorder());

    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.value, 7);
    EXPECT_TRUE(next.isReady());
    EXPECT_TRUE(next.result().hasValue());
}

TEST_F(FuturesTest, doneFutureFromAnotherThreadRunsCallbackLaterInContextThread)
{
    IntPromise promise;
    IntFuture future = promise.getFuture();
    promise.setValue(3);

    Calls calls;
    zuv_async::Future<void> next;
    // The join ensures that next is assigned before the main thread reads it. Since then() is
    // called outside the context's thread, the callback is posted instead of run directly.
    std::thread([&] { next = future.then(&m_context, calls.recorder()); }).join();
    EXPECT_EQ(calls.count, 0); // the main thread has not run its event loop since

    ASSERT_TRUE(waitUntil([&] { return calls.count == 1; }));
    EXPECT_EQ(calls.thread, QThread::currentThread());
    EXPECT_EQ(calls.value, 3);
    EXPECT_TRUE(next.isReady());
}

TEST_F(FuturesTest, pendingFutureCompletedOnWorkerRunsCallbackInContextThread)
{
    IntPromise promise;
    Calls calls;
    // Attached before there is a value, so here it is setValue() on the worker that posts the
    // call.
    zuv_async::Future<void> next = promise.getFuture().then(&m_context, calls.recorder());
    EXPECT_FALSE(next.isReady());

    std::thread([&] { promise.setValue(11); }).join();
    EXPECT_EQ(calls.count, 0);

    ASSERT_TRUE(waitUntil([&] { return calls.count == 1; }));
    EXPECT_EQ(calls.thread, QThread::currentThread());
    EXPECT_EQ(calls.value, 11);
    EXPECT_TRUE(next.isReady());
}

TEST_F(FuturesTest, callbackRunsInTheThreadOfAContextOnAWorkerThread)
{
    QThread worker;
    worker.start();
    auto* context = new QObject;
    // Must happen before then() and from the thread that owns the object, which is the main thread
    // here.
    context->moveToThread(&worker);

    IntPromise promise;
    Calls calls;
    promise.getFuture().then(context, calls.recorder());
    promise.setValue(5);

    // Not an ASSERT, because the clean-up below has to run even on failure: destroying a QThread
    // that is still running aborts the program.
    EXPECT_TRUE(waitUntil([&] { return calls.count == 1; }));
    EXPECT_EQ(calls.thread, &worker);

    // Deletes the context in its own thread and waits for that, so it is gone before the worker's
    // event loop is told to quit. A blocking call needs the object to live in another thread than
    // the caller, or it deadlocks.
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

// Failures pass into the returned future; a failed source never reaches the callback.
TEST_F(FuturesTest, exceptionsEndInTheReturnedFuture)
{
    struct Case {
        const char* name;
        bool sourceFails;
        bool callbackThrows;
        int expectedCalls;
        const char* expectedMessage;
    };
    const Case cases[] = {
        { "source exception", true, false, 0, "source failed" },
        { "callback throws", false, true, 1, "callback failed" },
        { "source exception wins over callback", true, true, 0, "source failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntPromise promise;
        IntFuture future = promise.getFuture();
        int calls = 0;
        // Attached while the source is pending. The promise is completed below in the context's
        // own thread, so the callback has run, or been skipped, by the time setValue() or
        // setException() returns.
        zuv_async::Future<void> next = future.then(&m_context, [&](int) {
            ++calls;
            if (c.callbackThrows)
                throw std::runtime_error("callback failed");
        });
        if (c.sourceFails)
            promise.setException(std::make_exception_ptr(std::runtime_error("source failed")));
        else
            promise.setValue(1);

        EXPECT_EQ(calls, c.expectedCalls);
        ASSERT_TRUE(next.isReady());
        EXPECT_TRUE(next.result().hasException());
        // The text tells which failure arrived: with both set, the callback is never entered, so
        // "source failed" is the one passed on.
        EXPECT_EQ(messageOf(next.result().exception()), c.expectedMessage);
    }
}

TEST_F(FuturesTest, contextGoneBeforeCompletionNeverRunsTheCallback)
{
    IntPromise promise;
    Calls calls;
    auto* context = new QObject;
    zuv_async::Future<void> next = promise.getFuture().then(context, calls.recorder());
    delete context;

    std::thread([&] { promise.setValue(1); }).join();
    drainMainThreadEvents();
    EXPECT_EQ(calls.count, 0);
    // The returned future gets neither a value nor an exception, so code waiting on it is not told
    // that the context has gone.
    EXPECT_FALSE(next.isReady());
}

TEST_F(FuturesTest, contextGoneWhileTheCallIsQueuedNeverRunsTheCallback)
{
    IntPromise promise;
    Calls calls;
    auto* context = new QObject;
    zuv_async::Future<void> next = promise.getFuture().then(context, calls.recorder());

    std::thread([&] { promise.setValue(1); }).join(); // posted to the main thread, not delivered yet
    // Here the context dies after the call was posted but before delivery, so a check made only
    // when the promise is completed would not be enough.
    delete context;
    drainMainThreadEvents();
    EXPECT_EQ(calls.count, 0);
    EXPECT_FALSE(next.isReady());
}

TEST_F(FuturesTest, nullContextNeverRunsTheCallback)
{
    IntPromise promise;
    IntFuture future = promise.getFuture();
    promise.setValue(1);
    Calls calls;

    // The source already has its value, yet without a context there is no thread to run in:
    // nothing is called and the returned future stays pending.
    zuv_async::Future<void> next = future.then(QPointer<QObject>(), calls.recorder());
    drainMainThreadEvents();
    EXPECT_EQ(calls.count, 0);
    EXPECT_FALSE(next.isReady());
}

TEST_F(FuturesTest, onlyTheFirstValueCounts)
{
    IntPromise promise;
    Calls calls;
    promise.getFuture().then(&m_context, calls.recorder());
    promise.setValue(1);
    // Ignored without an exception; the callback already ran inside the first setValue(), as the
    // context lives in this thread.
    promise.setValue(2);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.value, 1);
}

TEST_F(FuturesTest, aPromiseYieldsOneFuture)
{
    IntPromise promise;
    promise.getFuture();
    try {
        promise.getFuture();
        // FAIL() returns from the test instead of throwing, so the handler below does not swallow
        // it.
        FAIL() << "second getFuture did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Future already retrieved");
    }
}

TEST_F(FuturesTest, chainedCallbacksRunInOrder)
{
    IntPromise promise;
    std::string order;
    // The second then() hangs on a future without a value, so its callback takes no argument. Both
    // callbacks run in the main thread, so the string needs no lock.
    promise.getFuture().then(&m_context, [&](int v) { order += "first:" + std::to_string(v); }).then(&m_context, [&] {
        order += ",second";
    });
    std::thread([&] { promise.setValue(4); }).join();
    // Waits for 14 characters, which both callbacks together produce in either order; the
    // comparison below decides on the order.
    ASSERT_TRUE(waitUntil([&] { return order.size() == std::string("first:4,second").size(); }));
    EXPECT_EQ(order, "first:4,second");
}

TEST_F(FuturesTest, timeoutThroughTheReturnedFutureStopsThePendingSource)
{
    IntPromise promise;
    IntFuture source = promise.getFuture();
    Calls calls;
    zuv_async::Future<void> next = source.then(&m_context, calls.recorder());

    int actions = 0;
    // A timeout on the returned future reaches back to the pending source and runs the action
    // within the call. The second request finds the source already timed out and runs nothing.
    next.timeout([&] { ++actions; });
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(source.isTimedOut());

    next.timeout([&] { ++actions; });
    EXPECT_EQ(actions, 1);

    promise.setValue(9); // ignored by the timed-out source
    drainMainThreadEvents();
    EXPECT_EQ(calls.count, 0);
    EXPECT_FALSE(next.isReady());

    try {
        // Attaching to a timed-out future throws at once, rather than returning a future that
        // would never complete.
        source.then(&m_context, calls.recorder());
        FAIL() << "then on a timed-out future did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong state : Timeout");
    }
}

TEST_F(FuturesTest, timeoutTravelsUpAChain)
{
    IntPromise promise;
    IntFuture source = promise.getFuture();
    zuv_async::Future<void> middle = source.then(&m_context, [](int) {});
    zuv_async::Future<void> last = middle.then(&m_context, [] {});

    int actions = 0;
    // Passes from last through middle to source; the action runs once for the whole chain, not
    // once per link.
    last.timeout([&] { ++actions; });
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(middle.isTimedOut());
    EXPECT_TRUE(source.isTimedOut());
}

TEST_F(FuturesTest, timeoutOfADoneSourceDoesNothing)
{
    IntPromise promise;
    IntFuture source = promise.getFuture();
    auto* context = new QObject;
    // This future stays pending although its source gets a value, as the context is deleted first.
    // A timeout asked of it finds the source done, so the action does not run and the source stays
    // ready.
    zuv_async::Future<void> next = source.then(context, [](int) {});
    delete context; // keeps next pending after the source is done
    promise.setValue(1);

    int actions = 0;
    next.timeout([&] { ++actions; });
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(source.isReady());
}

TEST(Try, emptyTryThrowsUninitializedAndCopiesKeepTheActivePart)
{
    zuv_async::Try<std::string> empty;
    EXPECT_THROW(empty.value(), zuv_async::Try<std::string>::UninitializedTry);

    zuv_async::Try<std::string> value(std::string("text"));
    zuv_async::Try<std::string> failed(std::make_exception_ptr(std::runtime_error("bad")));
    // The copies below switch the target from exception to value and back, so each assignment has
    // to drop the part that was active before.
    zuv_async::Try<std::string> target = failed;
    EXPECT_TRUE(target.hasException());
    target = value;
    EXPECT_EQ(target.value(), "text");
    auto& alias = target;
    // An assignment that cleared the target before copying would lose "text" here.
    target = alias; // self-assignment keeps the value
    EXPECT_EQ(target.value(), "text");
    target = failed;
    EXPECT_THROW(target.value(), std::runtime_error);

    // Built without arguments this one counts as a success, unlike the string form above, which
    // starts empty.
    zuv_async::Try<void> success;
    EXPECT_TRUE(success.hasValue());
    EXPECT_NO_THROW(success.value());
}

// The network tasks deliver through the same futures: a handler attached with then() runs once, in the context's
// thread, for a success and for a failure alike.
class NetworkTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // against a server that is not listening.
        ASSERT_TRUE(m_server.isListening());
        m_server.setRoute("/catalogue.json", 200, "{\"groups\":[]}", "application/json");
    }

    struct Outcome {
        int calls = 0;
        bool success = false;
        QByteArray body;
        QThread* thread = nullptr;
    };

    void runAndWait(const std::shared_ptr<ZuvNetworkTask>& task, Outcome& outcome)
    {
        // The handler keeps a reference to outcome, so the caller's object must live until the
        // handler has run. An empty result pointer is recorded as a failure with an empty body.
        task->run().then(&m_context, [&outcome](std::shared_ptr<ZuvNetworkResult> result) {
            ++outcome.calls;
            outcome.success = result && result->networkSuccess();
            outcome.body = result ? result->getBytesData() : QByteArray();
            outcome.thread = QThread::currentThread();
        });
        ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        // Gives a second delivery the chance to arrive, so that a count of 1 in the tests really
        // means once.
        drainMainThreadEvents();
    }

    LocalHttpServer m_server;
    QObject m_context;
};

TEST_F(NetworkTaskTest, getTaskDeliversTheBodyInTheContextThread)
{
    auto task = ZuvNetworkUtil::instance().getGetTask(m_server.url("/catalogue.json").toString(), {});
    Outcome outcome;
    runAndWait(task, outcome);

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.body, QByteArray("{\"groups\":[]}"));
    EXPECT_EQ(outcome.thread, QThread::currentThread());
}

TEST_F(NetworkTaskTest, getTaskAddsParametersToTheQuery)
{
    // The space and the ampersand must be escaped in the query; a bare "&" would end the value of
    // lang at "zh tw". The number 2 arrives as the text "2".
    auto task = ZuvNetworkUtil::instance().getGetTask(
        m_server.url("/catalogue.json").toString(), { { "lang", "zh tw&x" }, { "v", 2 } });
    Outcome outcome;
    runAndWait(task, outcome);

    ASSERT_TRUE(outcome.success);
    const auto requests = m_server.requests();
    // Must stop the test on a mismatch, as front() on an empty list is undefined.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().param("lang"), "zh tw&x");
    EXPECT_EQ(requests.front().param("v"), "2");
}

TEST_F(NetworkTaskTest, failedTransfersAreResultsNotExceptions)
{
    struct Case {
        const char* name;
        QString url;
    };
    const Case cases[] = {
        { "missing file", m_server.url("/missing.png").toString() },
        { "not an http address", QStringLiteral("ftp://127.0.0.1/catalogue.json") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        // Had the failure been an exception, the handler would not be called and the wait inside
        // would run out.
        runAndWait(ZuvNetworkUtil::instance().getGetTask(c.url, {}), outcome);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.success);
    }
}

TEST_F(NetworkTaskTest, postTaskSendsTheFormAndTheExchangeOutlivesTheTask)
{
    // Declared outside the block, because the handler writes to it after the task pointer has
    // gone.
    Outcome outcome;
    {
        auto task
            = ZuvNetworkUtil::instance().getPostTask(m_server.url("/catalogue.json").toString(), { { "a", "1" } });
        // The returned future is dropped at once and the task pointer at the end of the block, so
        // the running exchange has to keep alive whatever it needs to deliver its result.
        task->run().then(&m_context, [&outcome](std::shared_ptr<ZuvNetworkResult> result) {
            ++outcome.calls;
            outcome.success = result->networkSuccess();
        });
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.success);
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().method, QByteArray("POST"));
    EXPECT_EQ(requests.front().param("a"), "1");
}

} // namespace
