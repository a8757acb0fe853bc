/*
 * Exercises promises whose handlers are posted to the thread of an executor object, from the
 * choice of that executor through settling, chaining and signal promises to lifetimes. Settling
 * changes the state at once, but a handler runs only when its thread delivers the posted event, so
 * the tests settle first and then pump events with waitFor. Where a count matters they also drain
 * the queue, so that a second or unwanted run would show before the check. WorkerThread supplies
 * the other thread, and Emitter the signals.
 */
#include <ZuvUtils/QtPromise.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using QtPromise::Promise;
using QtPromise::PromiseError;
namespace P = QtPromise::Private;

namespace {

// Q_OBJECT in a source file needs the generated .moc file included at the end of that same file.
class Emitter : public QObject {
    Q_OBJECT
public:
    // QObject::receivers is protected, so the count has to be taken inside a subclass. The sum
    // covers all three signals, so 0 means that nothing listens to this object through them any
    // more.
    int listenerCount() const
    {
        return receivers(SIGNAL(textSent(QString))) + receivers(SIGNAL(numberSent(int))) + receivers(SIGNAL(pinged()));
    }

Q_SIGNALS:
    void textSent(const QString& text);
    void numberSent(int number);
    void pinged();
};

// Adds nothing of its own; it lets a test pass a sender whose type is not the class that declares
// the signal.
class DerivedEmitter : public Emitter { };

// Pumps the calling thread's events until pred holds or the deadline passes.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look after the deadline, so a condition that became true during the final pass
        // still counts as success.
        if (deadline.hasExpired())
            return pred();
        // This runs the handlers posted to the calling thread, so a predicate may read plain
        // variables that only those handlers write. It does not block on an empty queue, hence the
        // yield below, which lets other threads get on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Posted events of one thread are delivered in order, so once a marker posted to target has run, everything
// posted to that thread before it has been handled.
bool drain(QObject* target)
{
    // The marker shares ownership of the flag, because it may still be queued when waitFor times
    // out and drain returns. A local flag would then be written after its lifetime.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> marker = [done]() { done->store(true); };
    P::runInObjectThread(target, marker);
    return waitFor([done]() { return done->load(); });
}

// Main-thread contexts post to this same application object, so the marker queues behind handlers
// already posted for them.
bool drainMainThread() { return drain(QCoreApplication::instance()); }

// A worker thread with its own event loop and an object living in it to run code there.
class WorkerThread {
public:
    WorkerThread()
    {
        m_thread.setObjectName(QStringLiteral("promise-test-worker"));
        // Created without a parent, because QObject refuses to move an object that has one to
        // another thread. The move must also be made here, by the thread the object still belongs
        // to.
        m_anchor = new QObject;
        m_anchor->moveToThread(&m_thread);
        m_thread.start();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { stop(); }

    void stop()
    {
        // Makes a second call harmless. A test may stop the worker itself, and the destructor then
        // calls this again when the anchor is already deleted.
        if (!m_thread.isRunning())
            return;
        // Queued before quit, so the anchor is deleted in its own thread and not from here. wait()
        // then returns only once the thread has finished.
        m_anchor->deleteLater();
        m_thread.quit();
        m_thread.wait();
    }

    //! Runs f in the worker and waits for it.
    void run(const std::function<void()>& f) { QMetaObject::invokeMethod(m_anchor, f, Qt::BlockingQueuedConnection); }

    QThread* thread() { return &m_thread; }
    QObject* anchor() { return m_anchor; }

private:
    QThread m_thread;
    // Deleted by stop() but not cleared, so run() and anchor() are of use only before it. run()
    // must not be called from the worker itself either: the blocking call would wait for ever for
    // its own thread.
    QObject* m_anchor = nullptr;
};

QThread* mainThread() { return QCoreApplication::instance()->thread(); }

} // namespace

// --- Executor choice ---------------------------------------------------------------------------------------------

TEST(QtPromiseContext, MainThreadContextsUseTheApplicationObjectUnowned)
{
    QObject onMain;
    // The null entry stands for a promise without a context object, which takes the current
    // thread. The casts give the list a single element type.
    for (QObject* contextObject : { static_cast<QObject*>(nullptr), &onMain, static_cast<QObject*>(mainThread()) }) {
        P::PromiseContext context(contextObject);
        ASSERT_TRUE(context.executor());
        EXPECT_EQ(context.executor()->object(), QCoreApplication::instance());
        EXPECT_FALSE(context.executor()->isOwned());
        EXPECT_EQ(context.contextObject(), contextObject);
    }
}

TEST(QtPromiseContext, WorkerThreadContextsGetAnOwnedObjectInThatThread)
{
    WorkerThread worker;
    QObject inWorker;
    inWorker.moveToThread(worker.thread());

    struct Row {
        const char* name;
        std::function<std::shared_ptr<P::PromiseContext>()> make;
    };
    // The worker's QThread object itself belongs to the main thread, so its row shows that a
    // QThread used as context means the thread it runs and not the one it lives in.
    const std::vector<Row> rows = {
        { "object living in the worker", [&]() { return std::make_shared<P::PromiseContext>(&inWorker); } },
        { "the worker QThread itself", [&]() { return std::make_shared<P::PromiseContext>(worker.thread()); } },
        { "no object, made in the worker",
            [&]() {
                std::shared_ptr<P::PromiseContext> made;
                // Without a context object the creating thread decides, so the context has to be
                // made inside the worker. run() blocks, which makes it fine to assign and read the
                // local without a lock.
                worker.run([&]() { made = std::make_shared<P::PromiseContext>(nullptr); });
                return made;
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = row.make();
        auto second = row.make();
        ASSERT_TRUE(first->executor()->object());
        EXPECT_TRUE(first->executor()->isOwned());
        EXPECT_EQ(first->executor()->object()->thread(), worker.thread());
        EXPECT_EQ(first->executor()->object()->parent(), nullptr);
        // One executor per context, even within one thread.
        EXPECT_NE(first->executor()->object(), second->executor()->object());
    }
    // Keep the object's destruction on its own thread.
    worker.run([&]() { inWorker.moveToThread(mainThread()); });
}

TEST(QtPromiseContext, ExecutorStaysWithTheThreadChosenAtCreation)
{
    WorkerThread worker;
    QObject contextObject;
    P::PromiseContext context(&contextObject);
    contextObject.moveToThread(worker.thread());
    EXPECT_EQ(context.executor()->object(), QCoreApplication::instance());
    // moveToThread can only push an object out of the thread that calls it, so the worker has to
    // send the object back before it is destroyed here.
    worker.run([&]() { contextObject.moveToThread(mainThread()); });
}

TEST(QtPromiseContext, OwnedExecutorIsDeletedWhenItsLastHolderGoes)
{
    WorkerThread worker;
    auto context = std::make_shared<P::PromiseContext>(worker.thread());
    P::ExecutorPtr extraHolder = context->executor();
    QPointer<QObject> executor = context->executor()->object();

    context.reset();
    // A deletion wrongly scheduled by the reset above would be queued ahead of this marker.
    // Without the drain, the check below could pass merely because the worker had not got to it
    // yet.
    ASSERT_TRUE(drain(worker.anchor()));
    EXPECT_FALSE(executor.isNull()) << "another holder still uses it";

    extraHolder.reset();
    // The last release comes from the main thread while the object belongs to the worker, so its
    // deletion may happen a little later and has to be waited for.
    EXPECT_TRUE(waitFor([&]() { return executor.isNull(); }));
}

TEST(QtPromiseContext, OwnedExecutorOfAFinishedThreadIsStillFreed)
{
    WorkerThread worker;
    auto context = std::make_shared<P::PromiseContext>(worker.thread());
    QPointer<QObject> executor = context->executor()->object();
    worker.stop();
    context.reset();
    // No waiting here: with the thread finished there is no event loop left to delete the object
    // later, so the reset itself must free it.
    EXPECT_TRUE(executor.isNull());
}

TEST(QtPromiseRunInObjectThread, FunctionRunsInTargetThreadOrWhereTheTargetIsDeleted)
{
    WorkerThread worker;
    std::atomic<QThread*> ranIn { nullptr };
    std::function<void()> record = [&ranIn]() { ranIn = QThread::currentThread(); };

    P::runInObjectThread(worker.anchor(), record);
    ASSERT_TRUE(waitFor([&]() { return ranIn.load() != nullptr; }));
    EXPECT_EQ(ranIn.load(), worker.thread());

    // Never delivered: the target goes first, and discarding the event runs the function right here.
    ranIn = nullptr;
    auto* target = new QObject;
    P::runInObjectThread(target, record);
    delete target;
    EXPECT_EQ(ranIn.load(), QThread::currentThread());
}

// --- Handlers ----------------------------------------------------------------------------------------------------

TEST(QtPromiseThen, HandlerAddedAfterFulfilmentIsPostedWithTheStoredValue)
{
    Promise<int> promise;
    promise.resolve(7);
    ASSERT_TRUE(promise.isFulfilled());

    int calls = 0;
    int seen = 0;
    promise.then([&](int value) {
        ++calls;
        seen = value;
    });
    EXPECT_EQ(calls, 0) << "handlers never run inside then()";
    ASSERT_TRUE(waitFor([&]() { return calls > 0; }));
    EXPECT_EQ(seen, 7);
    // Gives a handler that was posted twice the chance to run before the count is checked.
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(calls, 1);
}

TEST(QtPromiseThen, HandlerRunsInTheThreadOfThePromisesExecutor)
{
    WorkerThread worker;
    struct Row {
        const char* name;
        bool madeInWorker;
    };
    for (const Row& row : { Row { "made on the main thread, resolved from the worker", false },
             Row { "made in the worker, resolved from the main thread", true } }) {
        SCOPED_TRACE(row.name);
        std::atomic<QThread*> ranIn { nullptr };
        std::atomic<int> seen { 0 };
        auto handler = [&](int value) {
            // Stored before ranIn, because the test waits for ranIn and then reads seen. In the
            // other order it could still read 0.
            seen = value;
            ranIn = QThread::currentThread();
        };

        std::shared_ptr<Promise<int>> promise;
        auto make = [&]() {
            // No context object is given, so the promise is tied to whichever thread runs make().
            promise = std::make_shared<Promise<int>>();
            promise->then(handler);
        };
        if (row.madeInWorker) {
            worker.run(make);
            promise->resolve(42);
        } else {
            make();
            worker.run([&]() { promise->resolve(42); });
        }

        QThread* expected = row.madeInWorker ? worker.thread() : mainThread();
        QObject* executor = promise->context()->executor()->object();
        ASSERT_TRUE(executor);
        EXPECT_EQ(executor->thread(), expected);
        EXPECT_EQ(executor == QCoreApplication::instance(), !row.madeInWorker);

        ASSERT_TRUE(waitFor([&]() { return ranIn.load() != nullptr; }));
        EXPECT_EQ(ranIn.load(), expected);
        EXPECT_EQ(seen.load(), 42);
    }
}

TEST(QtPromiseThen, HandlerThrowingPromiseErrorRejectsTheResultWithThatError)
{
    for (bool flag : { false, true }) {
        SCOPED_TRACE(flag ? "contextDestroyed set by the handler" : "plain error");
        PromiseError thrown(QStringLiteral("handler failed"));
        thrown.contextDestroyed = flag;

        Promise<QString> source;
        Promise<void> result = source.then([thrown](const QString&) { throw thrown; });
        source.resolve(QStringLiteral("x"));

        ASSERT_TRUE(waitFor([&]() { return result.isSettled(); }));
        // The state is a plain rejection in both rounds. A flag set by the handler travels with
        // the error but does not turn the state into StateContextDestroyed.
        EXPECT_EQ(result.state(), P::StateRejected);
        EXPECT_EQ(result.error().message, thrown.message);
        EXPECT_EQ(result.error().contextDestroyed, flag);
    }
}

// Anything else a handler throws must not reach the event loop (where it would end the process): it rejects the
// result with the exception's text, and the executor goes on with the handlers after it.
TEST(QtPromiseThen, HandlerThrowingAnythingElseRejectsTheResultAndLaterHandlersStillRun)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        QString message;
    };
    const std::vector<Case> cases {
        { "std::exception", [] { throw std::runtime_error("bad handler"); }, QStringLiteral("bad handler") },
        { "not an exception class", [] { throw 7; }, QStringLiteral("unknown exception") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Promise<QString> source;
        // The lambda throws whatever the case supplies. An int has no text to pass on, so that
        // case expects a fixed message.
        Promise<void> failing = source.then([&c](const QString&) { c.thrower(); });
        bool laterRan = false;
        source.then([&laterRan](const QString&) { laterRan = true; });
        source.resolve(QStringLiteral("x"));

        ASSERT_TRUE(waitFor([&]() { return failing.isSettled() && laterRan; }));
        EXPECT_EQ(failing.state(), P::StateRejected);
        EXPECT_EQ(failing.error().message, c.message);
        EXPECT_FALSE(failing.error().contextDestroyed);
    }
}

TEST(QtPromiseThen, ResultFollowsTheSourceOutcome)
{
    // Fulfilled sources run the handler and fulfil the result; rejected ones pass their error on untouched.
    for (bool fulfil : { true, false }) {
        SCOPED_TRACE(fulfil ? "fulfilled source" : "rejected source");
        Promise<int> source;
        int calls = 0;
        Promise<void> result = source.then([&](int) { ++calls; });
        int chainedCalls = 0;
        result.then([&]() { ++chainedCalls; });

        if (fulfil)
            source.resolve(1);
        else
            source.reject(PromiseError(QStringLiteral("source failed")));

        ASSERT_TRUE(waitFor([&]() { return result.isSettled(); }));
        // The result settles before its own handler is delivered, so waiting for isSettled() alone
        // could read chainedCalls as 0 in the fulfilled round.
        ASSERT_TRUE(drainMainThread());
        EXPECT_EQ(calls, fulfil ? 1 : 0);
        EXPECT_EQ(result.state(), fulfil ? P::StateFulfilled : P::StateRejected);
        EXPECT_EQ(chainedCalls, fulfil ? 1 : 0);
        if (!fulfil) {
            EXPECT_EQ(result.error().message, QStringLiteral("source failed"));
            EXPECT_FALSE(result.error().contextDestroyed);
        }
    }
}

TEST(QtPromiseThen, VoidPromiseRunsArgumentlessHandler)
{
    Promise<void> promise;
    bool ran = false;
    promise.then([&]() { ran = true; });
    promise.resolve();
    EXPECT_TRUE(waitFor([&]() { return ran; }));
}

// --- Settling ----------------------------------------------------------------------------------------------------

TEST(QtPromiseSettle, FirstSettlementWinsAndLaterOnesAreIgnored)
{
    Promise<int> promise;
    int calls = 0;
    promise.then([&](int) { ++calls; });

    promise.resolve(1);
    promise.resolve(2);
    promise.reject(PromiseError(QStringLiteral("late")));

    ASSERT_TRUE(waitFor([&]() { return calls > 0; }));
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(promise.state(), P::StateFulfilled);
    EXPECT_EQ(promise.value(), 1);
    // The ignored reject must leave no trace, not even its message.
    EXPECT_TRUE(promise.error().message.isEmpty());
}

TEST(QtPromiseSettle, ConcurrentSettlersAndHandlersEachHandlerRunsOnce)
{
    constexpr int kThreads = 8;
    constexpr int kHandlersPerThread = 50;
    Promise<int> promise;
    std::atomic<int> calls { 0 };
    std::atomic<int> wrongValue { 0 };
    std::atomic<bool> go { false };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            // Holds all threads back until every one has been created, so that their calls really
            // overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kHandlersPerThread; ++i) {
                promise.then([&](int value) {
                    // Compares the value handed to the handler with the stored one, which would
                    // reveal a handler served with the value of a settler that lost.
                    if (value != promise.value())
                        ++wrongValue;
                    ++calls;
                });
                // At i = 25 each thread has added 26 handlers and has 24 to go, so handlers are
                // added before, during and after settling. Thread t offers 100 + t, and only the
                // first of the eight offers counts.
                if (i == kHandlersPerThread / 2)
                    promise.resolve(100 + t);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    // The handlers belong to the main thread, which was blocked in join() until now, so all 400
    // are delivered from here on.
    ASSERT_TRUE(waitFor([&]() { return calls.load() == kThreads * kHandlersPerThread; }));
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(calls.load(), kThreads * kHandlersPerThread);
    EXPECT_EQ(wrongValue.load(), 0);
    EXPECT_GE(promise.value(), 100);
    EXPECT_LT(promise.value(), 100 + kThreads);
}

TEST(QtPromiseMake, ResolverRunsAtOnceAndItsFunctorsSettleLater)
{
    struct Row {
        const char* name;
        bool fulfil;
    };
    for (const Row& row : { Row { "resolve", true }, Row { "reject", false } }) {
        SCOPED_TRACE(row.name);
        QThread* resolverThread = nullptr;
        std::function<void()> settleLater;
        // The resolver runs inside makePromise, so capturing locals by reference is enough here.
        // The functors are copied into settleLater because they outlive this call.
        Promise<QString> promise = QtPromise::makePromise<QString>([&](auto resolve, auto reject) {
            resolverThread = QThread::currentThread();
            settleLater = [resolve, reject, fulfil = row.fulfil]() {
                if (fulfil)
                    resolve(QStringLiteral("done"));
                else
                    reject(PromiseError(QStringLiteral("Error!")));
            };
        });
        EXPECT_EQ(resolverThread, QThread::currentThread());
        EXPECT_TRUE(promise.isPending());

        // A plain thread without a Qt event loop will do: settling takes effect at once, so the
        // state is checked after the join without pumping events.
        std::thread([&]() { settleLater(); }).join();
        // Drops the stored copies of the functors; from here the promise has to keep the outcome
        // by itself.
        settleLater = nullptr;

        EXPECT_EQ(promise.state(), row.fulfil ? P::StateFulfilled : P::StateRejected);
        EXPECT_EQ(row.fulfil ? promise.value() : promise.error().message,
            row.fulfil ? QStringLiteral("done") : QStringLiteral("Error!"));
    }
}

TEST(QtPromiseMake, ResolverThrowingPromiseErrorRejects)
{
    auto promise = QtPromise::makePromise<int>([](auto, auto) { throw PromiseError(QStringLiteral("refused")); });
    // Checked without pumping events: the throw has already become a rejection when makePromise
    // returns.
    EXPECT_EQ(promise.state(), P::StateRejected);
    EXPECT_EQ(promise.error().message, QStringLiteral("refused"));
}

TEST(QtPromiseMake, ResolverThrowingAnythingElseRejectsWithItsText)
{
    auto promise = QtPromise::makePromise<int>([](auto, auto) { throw std::out_of_range("no such cluster"); });
    EXPECT_EQ(promise.state(), P::StateRejected);
    EXPECT_EQ(promise.error().message, QStringLiteral("no such cluster"));
}

// --- Context object ----------------------------------------------------------------------------------------------

TEST(QtPromiseContextObject, DestroyedContextRejectsPendingResultAndSkipsTheHandler)
{
    enum class Destroy { BeforeSettling, AfterSettlingBeforeTheHandler, AfterTheHandler };
    struct Row {
        const char* name;
        Destroy when;
        int expectedState;
        int expectedCalls;
    };
    const Row rows[] = {
        { "before the source settles", Destroy::BeforeSettling, P::StateContextDestroyed, 0 },
        { "after settling, before the continuation runs", Destroy::AfterSettlingBeforeTheHandler,
            P::StateContextDestroyed, 0 },
        { "after the handler ran", Destroy::AfterTheHandler, P::StateFulfilled, 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* contextObject = new QObject;
        Promise<int> source(contextObject);
        EXPECT_EQ(source.contextObject(), contextObject);
        int calls = 0;
        Promise<void> result = source.then([&](int) { ++calls; });
        EXPECT_EQ(result.contextObject(), contextObject);

        if (row.when == Destroy::BeforeSettling) {
            // The source settles inside the delete, as the next line checks without pumping
            // events. The result follows only once its continuation is delivered, which the drain
            // further down sees to.
            delete contextObject;
            EXPECT_EQ(source.state(), P::StateContextDestroyed);
            EXPECT_TRUE(source.error().contextDestroyed);
            source.resolve(5);
            EXPECT_EQ(source.state(), P::StateContextDestroyed) << "a settled promise stays settled";
        } else {
            source.resolve(5);
            if (row.when == Destroy::AfterSettlingBeforeTheHandler) {
                // The source is already fulfilled and the continuation is queued. Deleting now
                // must still keep the handler from running, and the result ends as
                // StateContextDestroyed although its source had a value.
                delete contextObject;
            } else {
                // The predicate is looked at only between event passes, so the continuation that
                // called the handler has finished, and with it the settling of the result, before
                // the object is deleted.
                ASSERT_TRUE(waitFor([&]() { return calls > 0; }));
                delete contextObject;
            }
        }
        ASSERT_TRUE(drainMainThread());

        EXPECT_EQ(calls, row.expectedCalls);
        EXPECT_EQ(result.state(), row.expectedState);
        // The flag must be set in exactly the rows that end as StateContextDestroyed, and stay
        // clear where the handler ran.
        EXPECT_EQ(result.error().contextDestroyed, row.expectedState == P::StateContextDestroyed);
    }
}

TEST(QtPromiseContextObject, HandlersOfAWorkerContextRunInTheWorker)
{
    WorkerThread worker;
    QObject inWorker;
    inWorker.moveToThread(worker.thread());
    {
        // The inner scope ends the promise before its context object is moved back to the main
        // thread.
        Promise<int> promise(&inWorker);
        std::atomic<QThread*> ranIn { nullptr };
        promise.then([&](int) { ranIn = QThread::currentThread(); });
        promise.resolve(1);
        ASSERT_TRUE(waitFor([&]() { return ranIn.load() != nullptr; }));
        EXPECT_EQ(ranIn.load(), worker.thread());
    }
    worker.run([&]() { inWorker.moveToThread(mainThread()); });
}

// --- Signal promises ---------------------------------------------------------------------------------------------

static_assert(
    std::is_same_v<decltype(QtPromise::connect(std::declval<Emitter*>(), &Emitter::textSent)), Promise<QString>>,
    "a const reference argument yields a promise of the plain type");
// The operand of decltype is never evaluated, so these checks need no emitter and fail at compile
// time.
static_assert(
    std::is_same_v<decltype(QtPromise::connect(std::declval<Emitter*>(), &Emitter::numberSent)), Promise<int>>);
static_assert(std::is_same_v<decltype(QtPromise::connect(std::declval<Emitter*>(), &Emitter::pinged)), Promise<void>>);

TEST(QtPromiseConnect, FirstEmissionFulfilsAndLaterOnesReachNothing)
{
    Emitter emitter;
    Promise<QString> promise = QtPromise::connect(&emitter, &Emitter::textSent);
    int calls = 0;
    QString seen;
    promise.then([&](const QString& text) {
        ++calls;
        seen = text;
    });
    // Both receivers must be gone as soon as the first emission returns, which the 0 below checks
    // before any event is pumped.
    EXPECT_EQ(emitter.listenerCount(), 2);

    Q_EMIT emitter.textSent(QStringLiteral("first"));
    EXPECT_EQ(promise.value(), QStringLiteral("first")) << "fulfilled in the emitting thread";
    EXPECT_EQ(emitter.listenerCount(), 0);

    Q_EMIT emitter.textSent(QStringLiteral("second"));
    ASSERT_TRUE(waitFor([&]() { return calls > 0; }));
    ASSERT_TRUE(drainMainThread());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, QStringLiteral("first"));
    EXPECT_EQ(promise.value(), QStringLiteral("first"));
}

TEST(QtPromiseConnect, EmissionFromAnotherThreadRunsTheHandlerHere)
{
    WorkerThread worker;
    DerivedEmitter emitter;
    std::atomic<QThread*> ranIn { nullptr };
    std::atomic<int> seen { 0 };
    // The returned promise is a temporary that dies at the end of this statement; the handler must
    // run all the same.
    QtPromise::connect(&emitter, &Emitter::numberSent).then([&](int number) {
        seen = number;
        ranIn = QThread::currentThread();
    });

    // The emitter belongs to the main thread but the signal is emitted from the worker. The
    // promise was made here, so its handler has to come back here.
    worker.run([&]() { Q_EMIT emitter.numberSent(9); });
    ASSERT_TRUE(waitFor([&]() { return ranIn.load() != nullptr; }));
    EXPECT_EQ(ranIn.load(), mainThread());
    EXPECT_EQ(seen.load(), 9);
}

TEST(QtPromiseConnect, SenderDestroyedFirstLeavesThePromisePending)
{
    auto emitter = std::make_unique<Emitter>();
    Promise<void> promise = QtPromise::connect(emitter.get(), &Emitter::pinged);
    emitter.reset();
    ASSERT_TRUE(drainMainThread());
    // A vanished sender is neither a rejection nor a destroyed context, so code that waits on such
    // a promise gets no outcome at all.
    EXPECT_TRUE(promise.isPending());
}

// The pattern the engine uses: a made promise settled from the handler of a signal promise that nobody keeps.
TEST(QtPromiseConnect, DroppedSignalPromiseStillRunsItsHandler)
{
    struct Row {
        int code;
        int expectedState;
    };
    for (const Row& row : { Row { 0, P::StateFulfilled }, Row { 3, P::StateRejected } }) {
        SCOPED_TRACE(row.code);
        Emitter emitter;
        Promise<QString> promise = QtPromise::makePromise<QString>([&](auto resolve, auto reject) {
            // The functors are captured by value, because the resolver has returned long before
            // the signal is emitted. Code 0 resolves with "answered"; code 3 rejects and returns
            // early.
            QtPromise::connect(&emitter, &Emitter::numberSent).then([resolve, reject](int code) {
                if (code != 0) {
                    reject(PromiseError(QStringLiteral("Error!")));
                    return;
                }
                resolve(QStringLiteral("answered"));
            });
        });
        Q_EMIT emitter.numberSent(row.code);
        EXPECT_TRUE(promise.isPending()) << "the handler is posted, not run by the emission";

        ASSERT_TRUE(waitFor([&]() { return promise.isSettled(); }));
        EXPECT_EQ(promise.state(), row.expectedState);
        if (row.expectedState == P::StateFulfilled) {
            EXPECT_EQ(promise.value(), QStringLiteral("answered"));
        } else {
            EXPECT_EQ(promise.error().message, QStringLiteral("Error!"));
            EXPECT_FALSE(promise.error().contextDestroyed);
        }
    }
}

// --- Posted work and lifetimes ------------------------------------------------------------------------------------

TEST(QtPromiseData, PostedHandlerRunsOnlyWhileItsStateAndExecutorExist)
{
    struct Row {
        const char* name;
        bool dropState;
        bool dropExecutorBeforeSettling;
        bool expectRun;
    };
    const Row rows[] = {
        { "state kept", false, false, true },
        { "state orphaned before delivery", true, false, false },
        { "executor gone before dispatch", false, true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto executorObject = std::make_unique<QObject>();
        // The false marks the object as not owned, so executorObject stays in charge of it and the
        // holder has to notice when it disappears.
        auto executor = std::make_shared<P::ContextObjectHolder>(executorObject.get(), false);
        auto data = P::PromiseData<int>::create(nullptr);
        std::weak_ptr<P::PromiseData<int>> weak = data;
        bool ran = false;
        data->addHandler(executor, [&ran]() { ran = true; });

        if (row.dropExecutorBeforeSettling)
            executorObject.reset();
        // Settling succeeds in every row, even with the executor gone; only the delivery of the
        // handler depends on it.
        EXPECT_TRUE(data->fulfil(1));
        if (row.dropState) {
            data.reset();
            EXPECT_TRUE(weak.expired()) << "waiting events must not keep the state alive";
        }
        ASSERT_TRUE(drainMainThread());
        EXPECT_EQ(ran, row.expectRun);
    }
}

TEST(QtPromiseData, PendingSourceWithContinuationIsFreedWithItsLastCopy)
{
    // The handler holds a token; it is released only if the source, its continuation and the result all go.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> weakToken = token;
    std::weak_ptr<P::PromiseContext> weakContext;
    {
        Promise<int> source;
        Promise<void> result = source.then([token](int) {});
        weakContext = source.context();
        // From here the handler's copy is the only one, so the weak pointer tells whether the
        // handler still exists.
        token.reset();
        EXPECT_FALSE(weakToken.expired());
    }
    // The source was never settled, so nothing ran that could have released the handler. A cycle
    // of owning pointers between source, continuation and result would keep the token alive here.
    EXPECT_TRUE(weakToken.expired());
    EXPECT_TRUE(weakContext.expired());
}

#include "test_qtpromise.moc"
