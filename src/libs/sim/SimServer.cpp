/*
 * Runs a simulated server on one thread fed by two queues. deliver() appends a request to
 * incoming; run() passes it to handle(), which applies the armed faults, has simDispatch() fill
 * the exchange's outbox and hands the resulting emissions to schedule(); run() later calls each
 * one when its due time has come. Three mutexes split the state: queueMutex guards the queues,
 * stopping, busy and the handled counts, faultMutex the switches and settings, worldMutex the
 * world. queueMutex is released before a request is handled or an emission runs.
 */
#include "SimServer_p.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>

#include <pthread.h>
#include <time.h>

Q_LOGGING_CATEGORY(lcSim, "sim.server", QtInfoMsg)

// --- The server's thread ----------------------------------------------------------------------------------

void SimServer::Private::start()
{
    // Both singletons are QObjects: make them here, on a thread with a lifetime, rather than on ours. The hub
    // also registers the answer types before the first queued emission.
    ServerProxySignals::instance();
    ZuvEngine::CoreEngine::instance();
    // The thread starts last, since handle() reads the time from CoreEngine::instance().
    thread = std::thread([this] { run(); });
}

// Lets run() finish the request or emission it is working on, joins the thread and then empties
// both queues; whatever is left is dropped, not emitted.
void SimServer::Private::stop()
{
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        // Set under the lock, so run() cannot check the flag, miss the notification and then
        // sleep.
        stopping = true;
    }
    queueChanged.notify_all();
    if (thread.joinable())
        thread.join();
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (!incoming.empty() || !outgoing.empty())
            qCInfo(lcSim, "stopped with %zu requests and %zu answers pending", incoming.size(), outgoing.size());
        incoming.clear();
        for (auto& entry : outgoing)
            dropped.push_back(std::move(entry.second));
        outgoing.clear();
    }
    // The answers' captures are released outside the lock.
}

// Holds queueMutex except while handling or emitting. Requests come first: a due emission waits
// until incoming is empty.
void SimServer::Private::run()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    while (!stopping) {
        if (!incoming.empty()) {
            std::shared_ptr<const IRequest> request = std::move(incoming.front());
            incoming.pop_front();
            // Raised before the unlock, so waitIdle() does not see two empty queues while this
            // request is still in hand.
            ++busy;
            // handle() locks queueMutex itself, for the handled counts and in schedule(), so it
            // must be free here.
            lock.unlock();
            handle(*request);
            // Released outside the lock and before busy goes down, so waitIdle() cannot report
            // idle while this reference is held.
            request.reset();
            lock.lock();
            --busy;
            queueChanged.notify_all();
            continue;
        }
        if (!outgoing.empty() && outgoing.begin()->first <= Clock::now()) {
            std::function<void()> emission = std::move(outgoing.begin()->second);
            outgoing.erase(outgoing.begin());
            ++busy;
            lock.unlock();
            // An exception from a receiver would otherwise leave the thread function and terminate
            // the process.
            try {
                emission();
            } catch (const std::exception& e) {
                qCWarning(lcSim, "an answer's receiver threw: %s", e.what());
            } catch (...) {
                qCWarning(lcSim, "an answer's receiver threw");
            }
            // Destroys the captures while the lock is free and the emission still counts as busy.
            emission = nullptr;
            lock.lock();
            --busy;
            queueChanged.notify_all();
            continue;
        }
        // The wait gives up the lock and can end on a notification, at the next due time or
        // spuriously, so the loop checks everything afresh.
        if (outgoing.empty())
            queueChanged.wait(lock);
        else
            queueChanged.wait_until(lock, outgoing.begin()->first);
    }
}

int SimServer::Private::currentLatency() const
{
    std::lock_guard<std::mutex> guard(faultMutex);
    return latencyMs;
}

// Gives each emission its own due time: delayMs 20 and extraMs 5 make it due 25 ms from now, and
// negative values count as 0. Nothing is queued once the server is stopping.
void SimServer::Private::schedule(std::vector<SimEmission> emissions, int delayMs)
{
    if (emissions.empty())
        return;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        if (stopping)
            return;
        for (SimEmission& emission : emissions)
            outgoing.emplace(due + std::chrono::milliseconds(std::max(0, emission.extraMs)), std::move(emission.emit));
    }
    // Wakes run() from a timed wait too, as a new emission may be due before the one it waits for.
    queueChanged.notify_all();
}

namespace {

//! Every emission marked as push repeated right after itself when PushTwice fires for it.
std::vector<SimEmission> repeatPushes(SimServer::Private& d, std::vector<SimEmission> emissions, const std::string& cls)
{
    std::vector<SimEmission> result;
    result.reserve(emissions.size());
    for (SimEmission& e : emissions) {
        // Only a repeated push is copied: an emission holds its whole answer.
        if (e.push && d.fire(SimSwitch::PushTwice, cls))
            result.push_back(e);
        // The copy went in first and the original is moved in after it, so the pair stays
        // adjacent.
        result.push_back(std::move(e));
    }
    return result;
}

//! Requests answered while a sync runs; someone may change the world while one of them is answered.
bool isSyncRequest(const std::string& name)
{
    static const std::set<std::string> names = { "GetGroupSnapshotNew2Request", "GetGroupSnapshotNewRequest",
        "GetBatchGroupInfoRequest", "GetBatchGroupUserCfgInfoRequest", "GetBatchGroupInfoCfgRequest",
        "GetBatchOfficalGroupUserCfgInfoRequest", "GetBatchGroupMemberByTimeTagRequest",
        "GetBatchUserGeneralInfoTimeRequest", "GetBatchUserGeneralInfoRequest", "GetGroupMemberListRequest",
        "GetGroupMemberInfoByTimeTagRequest" };
    return names.count(name) != 0;
}

} // namespace

// Queues pushes that belong to no request. The empty class means that PushTwice fires here only
// when it is armed for every class.
void SimServer::Private::post(std::vector<SimEmission> pushes)
{
    for (SimEmission& e : pushes)
        e.push = true;
    schedule(repeatPushes(*this, std::move(pushes), std::string()), currentLatency());
}

// Decides one opportunity of a switch; faultMutex must be held. A call turned away by the class or
// the limit draws no random number, so requests of other classes do not shift the switch's
// sequence.
bool SimServer::Private::fireLocked(SimSwitch which, const std::string& requestClass, quint64* draw)
{
    Armed& armed = switches[size_t(which)];
    if (!armed.on || (!armed.options.requestClass.empty() && armed.options.requestClass != requestClass))
        return false;
    // A negative limit means no limit, and 0 never fires.
    if (armed.options.times >= 0 && armed.times >= armed.options.times)
        return false;
    if (!armed.rng.chance(armed.options.chance))
        return false;
    // times starts over at each arm(), while firedCount keeps growing.
    ++armed.times;
    ++firedCount[size_t(which)];
    // Drawn only for callers that need a value as well, such as the length of a Jitter delay.
    if (draw)
        *draw = armed.rng.next();
    qCDebug(lcSim, "%s fired on %s", switchName(which), requestClass.empty() ? "a push" : requestClass.c_str());
    return true;
}

bool SimServer::Private::fire(SimSwitch which, const std::string& requestClass, quint64* draw)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    return fireLocked(which, requestClass, draw);
}

// Records a fault that was applied without asking fire(), so fired() reports it too.
void SimServer::Private::count(SimSwitch which)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    ++firedCount[size_t(which)];
}

bool SimExchange::fire(SimSwitch which, quint64* draw) { return server.fire(which, name, draw); }

void SimExchange::count(SimSwitch which) { server.count(which); }

// Answers one request on the server's thread: the settings are copied into the exchange under
// faultMutex, the answer is built under worldMutex, and the emissions are then altered and queued
// with neither held.
void SimServer::Private::handle(const IRequest& request)
{
    const std::string name = request.name();
    SimExchange exchange(request, *this);
    const std::string malformed = simMalformed(request);
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(faultMutex);
        delayMs = latencyMs;
        auto slow = slowAnswers.find(name);
        if (slow != slowAnswers.end()) {
            delayMs += slow->second;
            ++firedCount[size_t(SimSwitch::SlowAnswer)];
        }
        quint64 draw = 0;
        Armed& jitter = switches[size_t(SimSwitch::Jitter)];
        // With ms 50 the remainder is taken by 51, so a draw of 120 adds 18 ms.
        if (fireLocked(SimSwitch::Jitter, name, &draw))
            delayMs += int(draw % quint64(std::max(1, jitter.options.ms) + 1));
        auto armed = responseCodes.find(name);
        if (armed != responseCodes.end()) {
            exchange.responseCode = armed->second.code;
            ++firedCount[size_t(SimSwitch::Refused)];
            // With times 2 the first answer leaves 1 and the second erases the entry; -1 is not
            // counted down.
            if (armed->second.times > 0 && --armed->second.times == 0)
                responseCodes.erase(armed);
        }
        Armed& kth = switches[size_t(SimSwitch::KthAnswerFailed)];
        // seen grows only for the exact class armed. With k 3 the third such request since arming
        // fits and later ones do not, as seen has passed 3. The code replaces one set by
        // setResponseCode().
        if (kth.on && kth.options.requestClass == name && ++kth.seen == kth.options.k
            && fireLocked(SimSwitch::KthAnswerFailed, name, nullptr))
            exchange.responseCode = kth.options.code;
        if (fireLocked(SimSwitch::CodeWithData, name, nullptr))
            exchange.codeWithData = switches[size_t(SimSwitch::CodeWithData)].options.code;
        // The failures for every class are read first, so one set for this class wins for the same
        // id.
        for (const char* key : { "", name.c_str() }) {
            auto failures = entryFailures.find(key);
            if (failures != entryFailures.end()) {
                for (const auto& failure : failures->second)
                    exchange.entryFailures[failure.first] = failure.second;
            }
        }
        exchange.duplicateEntries = duplicateEntries;
        exchange.binaryFault = binaryFault;
        exchange.binaryFaultEvery = binaryFaultEvery;
        exchange.fragmentSize = fragmentSize;
        // Applied last, so a malformed request gets BadParameter whatever codes were armed.
        if (!malformed.empty()) {
            ++refusedRequests;
            exchange.responseCode = SimCode::BadParameter;
            exchange.codeWithData = 0;
        }
    }
    if (!malformed.empty())
        qCWarning(lcSim, "refused %s (sequence %u): %s", name.c_str(), request.GetSequence(), malformed.c_str());
    else if (exchange.responseCode)
        qCInfo(lcSim, "%s (sequence %u) answered with the armed code 0x%x", name.c_str(), request.GetSequence(),
            exchange.responseCode);
    exchange.now = uint(ZuvEngine::CoreEngine::instance()->serverTime());

    bool known = false;
    {
        // faultMutex is free again by now; SimExchange::fire() and count() lock it themselves and
        // could not be called during dispatch otherwise.
        std::lock_guard<std::mutex> guard(worldMutex);
        exchange.me = world.signedInUid();
        known = simDispatch(world, exchange);
    }
    if (!known)
        qCWarning(
            lcSim, "%s (sequence %u): the simulated server has no answer for it", name.c_str(), request.GetSequence());
    else
        qCDebug(lcSim, "answered %s, sequence %u", name.c_str(), request.GetSequence());
    {
        // Unknown and refused requests are counted too.
        std::lock_guard<std::mutex> guard(queueMutex);
        ++handled[name];
        ++handledTotal;
    }

    std::vector<SimEmission> emissions = exchange.outbox.take();
    const auto isAnswer = [](const SimEmission& e) { return !e.push; };
    const bool hasAnswer = std::any_of(emissions.begin(), emissions.end(), isAnswer);
    const bool hasPush = std::any_of(emissions.begin(), emissions.end(), [](const SimEmission& e) { return e.push; });
    // AnswerTwice is asked only when AnswerLost did not fire, so a lost answer is not also
    // doubled. Pushes stay in either case.
    if (hasAnswer && fire(SimSwitch::AnswerLost, name)) {
        emissions.erase(std::remove_if(emissions.begin(), emissions.end(), isAnswer), emissions.end());
    } else if (hasAnswer && fire(SimSwitch::AnswerTwice, name)) {
        // Collected separately, because inserting a vector's own range into itself is not allowed.
        // The second answer ends up behind everything, pushes included.
        std::vector<SimEmission> again;
        std::copy_if(emissions.begin(), emissions.end(), std::back_inserter(again), isAnswer);
        emissions.insert(emissions.end(), again.begin(), again.end());
    }
    // The partition keeps the order within each group: answers A1, A2 and push P become P, A1, A2.
    if (hasAnswer && hasPush && fire(SimSwitch::PushBeforeAnswer, name))
        std::stable_partition(emissions.begin(), emissions.end(), [](const SimEmission& e) { return e.push; });
    emissions = repeatPushes(*this, std::move(emissions), name);
    // The change is made after the answer was put together and its push is queued first, so the push
    // overtakes an answer that does not know of it yet.
    quint64 draw = 0;
    // No lock may be held here: the change is made through q, whose functions lock for themselves.
    if (isSyncRequest(name) && fire(SimSwitch::PushesDuringSync, name, &draw))
        simRandomChange(q, draw);
    schedule(std::move(emissions), delayMs);
}

// --- SimServer --------------------------------------------------------------------------------------------

SimServer::SimServer(const SimAccountSpec& shape)
    : SimServer(SimWorld::generate(shape))
{
}

SimServer::SimServer(SimWorld world)
    : d(std::make_unique<Private>(*this, std::move(world)))
{
    // The thread starts only once d is set, because it reaches back into this object through q.
    d->start();
}

// The thread is joined before d is destroyed, as run() works on its members.
SimServer::~SimServer() { d->stop(); }

std::shared_ptr<SimServer> SimServer::install(const SimAccountSpec& shape)
{
    auto server = std::make_shared<SimServer>(shape);
    ServerTransport::install(server);
    return server;
}

// A null request is ignored, and one that arrives after stopping was set is logged and dropped.
void SimServer::deliver(std::shared_ptr<const IRequest> request)
{
    if (!request)
        return;
    {
        std::lock_guard<std::mutex> guard(d->queueMutex);
        if (d->stopping) {
            qCWarning(lcSim, "%s (sequence %u) dropped: the simulated server is stopping", request->name(),
                request->GetSequence());
            return;
        }
        d->incoming.push_back(std::move(request));
    }
    // run() and the callers of waitIdle() sleep on the same condition variable, so notify_one
    // could wake the wrong one.
    d->queueChanged.notify_all();
}

// Applies to what is scheduled later; emissions already queued keep their due times.
void SimServer::setLatency(int ms)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->latencyMs = std::max(0, ms);
}

int SimServer::latency() const { return d->currentLatency(); }

// Adds the two parts of the thread's CPU clock: 2 s and 500000000 ns give 2.5. Returns 0 when the
// clock cannot be read.
double SimServer::threadCpuSeconds() const
{
    clockid_t clock;
    timespec ts {};
    if (pthread_getcpuclockid(d->thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// handle() copies the size for each request, so a change affects the requests handled afterwards.
// Values below 1 become 1.
void SimServer::setFragmentSize(int entries)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->fragmentSize = std::max(1, entries);
}

int SimServer::fragmentSize() const
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    return d->fragmentSize;
}

quint64 SimServer::signedInUid() const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    return d->world.signedInUid();
}

quint64 SimServer::currentTimeTag() const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    return d->world.timeTag();
}

// Copies every user under the lock, so the result stays valid but does not follow later changes;
// readWorld() avoids the copy.
std::vector<SimUser> SimServer::users() const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    std::vector<SimUser> result;
    result.reserve(d->world.users().size());
    for (const auto& entry : d->world.users())
        result.push_back(entry.second);
    return result;
}

std::optional<SimUser> SimServer::user(quint64 uid) const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    // The pointer leads into the world, so the record is copied while the lock is still held.
    const SimUser* u = d->world.user(uid);
    return u ? std::optional<SimUser>(*u) : std::nullopt;
}

std::vector<SimCluster> SimServer::clusters() const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    std::vector<SimCluster> result;
    result.reserve(d->world.clusters().size());
    for (const auto& entry : d->world.clusters())
        result.push_back(entry.second);
    return result;
}

std::optional<SimCluster> SimServer::cluster(const ZuvEngine::ClusterID& id) const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    const SimCluster* c = d->world.cluster(id);
    return c ? std::optional<SimCluster>(*c) : std::nullopt;
}

std::vector<ZuvEngine::ClusterID> SimServer::memberClusters() const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    return d->world.memberClusters();
}

void SimServer::readWorld(const std::function<void(const SimWorld&)>& reader) const
{
    std::lock_guard<std::mutex> guard(d->worldMutex);
    // worldMutex is not recursive: a reader that calls user(), for example, would lock it twice on
    // one thread. Dispatch also waits until the reader returns.
    reader(d->world);
}

// Replaces any earlier code and remaining count for the class. A code or count of 0 removes the
// entry, so handle() finds none.
void SimServer::setResponseCode(const std::string& requestClass, uint code, int times)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    if (code == 0 || times == 0)
        d->responseCodes.erase(requestClass);
    else
        d->responseCodes[requestClass] = Private::ArmedCode { code, times };
}

void SimServer::setEntryFailure(const std::string& requestClass, quint64 id, uint result)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    if (result == 0) {
        auto it = d->entryFailures.find(requestClass);
        if (it != d->entryFailures.end()) {
            it->second.erase(id);
            // An emptied class is removed as well, so the map holds only classes that have
            // failures.
            if (it->second.empty())
                d->entryFailures.erase(it);
        }
    } else {
        d->entryFailures[requestClass][id] = result;
    }
}

void SimServer::setSeed(quint64 seed)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->seed = seed;
}

// Starts the switch anew: the counts since arming go back to 0 and the generator is seeded again,
// so the same seed and the same opportunities give the same decisions.
void SimServer::arm(SimSwitch which, SimSwitchOptions options)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    Private::Armed& armed = d->switches[size_t(which)];
    armed.on = true;
    armed.options = std::move(options);
    // The index gives each switch a seed of its own. With server seed 0, AnswerLost (index 9) gets
    // 10; larger products wrap modulo 2^64.
    armed.rng = SimRandom(d->seed * 0x9e3779b97f4a7c15ULL + quint64(which) + 1);
    armed.seen = 0;
    armed.times = 0;
}

// The options and the fired count stay until arm() replaces the options.
void SimServer::disarm(SimSwitch which)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->switches[size_t(which)].on = false;
}

size_t SimServer::fired(SimSwitch which) const
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    return d->firedCount[size_t(which)];
}

size_t SimServer::refusedRequests() const
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    return d->refusedRequests;
}

const char* SimServer::switchName(SimSwitch which)
{
    // Indexed by the enum's value, so the order must match SimSwitch; a name too few would leave a
    // null pointer at the end.
    static const char* const names[SimSwitchCount]
        = { "FragmentsShuffled", "FragmentsLastFirst", "FragmentDropped", "FragmentRepeated", "FragmentSizesVary",
              "FragmentCountZero", "FragmentIndexPastCount", "SnapshotsInterleaved", "OlderSnapshotForm", "AnswerLost",
              "AnswerTwice", "PushTwice", "Jitter", "KthAnswerFailed", "CodeWithData", "EntryLeftOut", "EntriesMerged",
              "EntriesReordered", "EntryAdded", "StaleRecord", "MembersShuffled", "PushesDuringSync",
              "PushBeforeAnswer", "Refused", "EntryFailed", "DuplicateEntries", "SpoiltBinary", "SlowAnswer" };
    // A value outside the enum gives "?" instead of a read past the table.
    const int index = int(which);
    return index >= 0 && index < SimSwitchCount ? names[index] : "?";
}

void SimServer::setDuplicateEntries(bool on)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->duplicateEntries = on;
}

void SimServer::setBinaryFault(SimBinaryFault fault, uint every)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->binaryFault = fault;
    // An interval of 0 is stored as 1.
    d->binaryFaultEvery = std::max(1u, every);
}

// Zero or less erases the entry rather than storing it, so handle() does not count such answers as
// slow.
void SimServer::setSlowAnswer(const std::string& requestClass, int ms)
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    if (ms <= 0)
        d->slowAnswers.erase(requestClass);
    else
        d->slowAnswers[requestClass] = ms;
}

// Switches are only turned off here; their fired counts stay, and the next arm() resets the rest.
void SimServer::clearFaults()
{
    std::lock_guard<std::mutex> guard(d->faultMutex);
    d->responseCodes.clear();
    d->entryFailures.clear();
    d->duplicateEntries = false;
    d->binaryFault = SimBinaryFault::None;
    d->binaryFaultEvery = 1;
    d->slowAnswers.clear();
    for (Private::Armed& armed : d->switches)
        armed.on = false;
}

// Idle means both queues are empty and nothing is in hand, so emissions waiting for their due time
// still count as work. A stopping server also ends the wait with true. Called by a receiver on the
// server's own thread, it cannot become idle before the deadline, because that very emission keeps
// busy raised.
bool SimServer::waitIdle(std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(d->queueMutex);
    return d->queueChanged.wait_for(
        lock, deadline, [this] { return d->stopping || (d->incoming.empty() && d->outgoing.empty() && d->busy == 0); });
}

size_t SimServer::handledCount(const std::string& requestClass) const
{
    std::lock_guard<std::mutex> guard(d->queueMutex);
    // find() leaves the map alone, where operator[] would add an entry for each class asked about.
    auto it = d->handled.find(requestClass);
    return it == d->handled.end() ? 0 : it->second;
}

size_t SimServer::handledCount() const
{
    std::lock_guard<std::mutex> guard(d->queueMutex);
    return d->handledTotal;
}
