#pragma once

// Internals of SimServer shared by its three source files: the transport (SimServer.cpp), the request
// dispatch (SimDispatch.cpp) and the changes made by others (SimPushes.cpp).

#include "SimRandom.h"
#include "SimServer.h"

#include <ZUVServerProxy/IRequest.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QLoggingCategory>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcSim)

//! One queued emission: an answer (or one fragment of it) or a push, and how much later than the exchange's
//! delay it is due.
struct SimEmission {
    std::function<void()> emit;
    bool push = false;
    int extraMs = 0;
};

//! Emissions collected under the world lock and run after it is released, on the server's thread.
class SimOutbox {
public:
    template <class Answer>
    void add(void (ServerProxySignals::*signal)(const Answer&), Answer answer, bool push = false, int extraMs = 0)
    {
        m_emissions.push_back(SimEmission { [signal, answer = std::move(answer)]() {
                                               Q_EMIT(ServerProxySignals::instance()->*signal)(answer);
                                           },
            push, extraMs });
    }
    void addEmission(std::function<void()> emission, bool push = false)
    {
        m_emissions.push_back(SimEmission { std::move(emission), push, 0 });
    }

    std::vector<SimEmission> take() { return std::move(m_emissions); }
    bool empty() const { return m_emissions.empty(); }

private:
    std::vector<SimEmission> m_emissions;
};

//! One request being answered: the request, the misbehaviour switches that apply to it (copied before the
//! world lock is taken, or asked through fire()) and the answers it gives.
struct SimExchange {
    const IRequest& request;
    SimServer::Private& server;
    std::string name;
    quint64 me = 0;
    //! Server time in seconds, for mutes and pins.
    uint now = 0;
    //! Non-zero: the armed response code; the answer carries it and nothing else.
    uint responseCode = 0;
    //! Non-zero: the answer carries this code and still its data.
    uint codeWithData = 0;
    //! Entry failures for this request class: id -> result.
    std::map<quint64, uint> entryFailures;
    bool duplicateEntries = false;
    SimBinaryFault binaryFault = SimBinaryFault::None;
    uint binaryFaultEvery = 1;
    int fragmentSize = 200;
    SimOutbox outbox;

    SimExchange(const IRequest& r, SimServer::Private& s)
        : request(r)
        , server(s)
        , name(r.name())
    {
    }

    bool refused() const { return responseCode != 0; }

    //! Whether the switch fires at this chance for this request; draw, when given, gets a random value of the
    //! switch's own source for the choices that follow.
    bool fire(SimSwitch which, quint64* draw = nullptr);
    //! Counts a firing of a fixed switch.
    void count(SimSwitch which);

    //! An answer to this request: its sequence, the signed-in user as target, the armed code.
    template <class Answer> Answer answer() const
    {
        Answer a;
        a.SetSequence(request.GetSequence());
        a.SetTargetUID(me);
        a.SetResponseCode(responseCode ? responseCode : codeWithData);
        return a;
    }

    //! The result of a batch entry about id: an armed failure, or the natural result.
    uint entryResult(quint64 id, uint natural)
    {
        auto it = entryFailures.find(id);
        if (it == entryFailures.end())
            return natural;
        count(SimSwitch::EntryFailed);
        return it->second;
    }

    template <class Entry> void duplicate(std::vector<Entry>& entries)
    {
        if (duplicateEntries && !entries.empty()) {
            entries.push_back(entries.front());
            count(SimSwitch::DuplicateEntries);
        }
    }

    template <class Answer> void send(void (ServerProxySignals::*signal)(const Answer&), Answer answer, int extraMs = 0)
    {
        outbox.add(signal, std::move(answer), false, extraMs);
    }
    //! A push the action brings to the signed-in user (after its answer, unless PushBeforeAnswer fires).
    template <class Answer> void push(void (ServerProxySignals::*signal)(const Answer&), Answer answer)
    {
        outbox.add(signal, std::move(answer), true);
    }
};

//! Why a server would refuse the request (a batch too large or empty, a wrong fixed parameter), or "".
std::string simMalformed(const IRequest& request);

//! Someone other than the signed-in user changes something at random (draw chooses what), with its push.
void simRandomChange(SimServer& server, quint64 draw);

//! Answers one request: changes the world and fills the exchange's outbox. Runs with the world lock held.
//! False when no answer is known for the request's class.
bool simDispatch(SimWorld& world, SimExchange& exchange);

struct SimServer::Private {
    using Clock = std::chrono::steady_clock;

    Private(SimServer& owner, SimWorld w)
        : q(owner)
        , world(std::move(w))
    {
    }

    SimServer& q;

    // The world; never held while emitting.
    mutable std::mutex worldMutex;
    SimWorld world;

    // Settings and misbehaviour switches.
    struct ArmedCode {
        uint code = 0;
        int times = -1;
    };
    mutable std::mutex faultMutex;
    int latencyMs = 0;
    int fragmentSize = 200;
    std::map<std::string, ArmedCode> responseCodes;
    std::map<std::string, std::map<quint64, uint>> entryFailures;
    bool duplicateEntries = false;
    SimBinaryFault binaryFault = SimBinaryFault::None;
    uint binaryFaultEvery = 1;
    std::map<std::string, int> slowAnswers;
    struct Armed {
        bool on = false;
        SimSwitchOptions options;
        SimRandom rng { 1 };
        int seen = 0;
        int times = 0;
    };
    quint64 seed = 1;
    std::array<Armed, SimSwitchCount> switches;
    std::array<size_t, SimSwitchCount> firedCount {};
    size_t refusedRequests = 0;

    //! fire() with the fault lock held.
    bool fireLocked(SimSwitch which, const std::string& requestClass, quint64* draw);
    bool fire(SimSwitch which, const std::string& requestClass, quint64* draw = nullptr);
    void count(SimSwitch which);

    // The queues of the server's thread.
    mutable std::mutex queueMutex;
    mutable std::condition_variable queueChanged;
    std::deque<std::shared_ptr<const IRequest>> incoming;
    //! Emissions by due time; equal times keep their order.
    std::multimap<Clock::time_point, std::function<void()>> outgoing;
    int busy = 0;
    bool stopping = false;
    std::map<std::string, size_t> handled;
    size_t handledTotal = 0;
    std::thread thread;

    void start();
    void stop();
    void run();
    void handle(const IRequest& request);
    //! Queues emissions to run delayMs (and each its extra) from now, in their order.
    void schedule(std::vector<SimEmission> emissions, int delayMs);
    //! Queues the pushes of a change by others: a repeated push as PushTwice says, after the latency.
    void post(std::vector<SimEmission> pushes);
    int currentLatency() const;
};
