#pragma once

// Internals of SimServer shared by its three source files: the transport (SimServer.cpp), the request
// dispatch (SimDispatch.cpp) and the changes made by others (SimPushes.cpp).

#include "SimServer.h"

#include <ZUVServerProxy/IRequest.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcSim)

//! Emissions collected under the world lock and run after it is released, on the server's thread.
class SimOutbox {
public:
    template <class Answer> void add(void (ServerProxySignals::*signal)(const Answer&), Answer answer)
    {
        m_emissions.push_back([signal, answer = std::move(answer)]() {
            Q_EMIT(ServerProxySignals::instance()->*signal)(answer);
        });
    }
    void addEmission(std::function<void()> emission) { m_emissions.push_back(std::move(emission)); }

    std::vector<std::function<void()>> take() { return std::move(m_emissions); }
    bool empty() const { return m_emissions.empty(); }

private:
    std::vector<std::function<void()>> m_emissions;
};

//! One request being answered: the request, the misbehaviour switches that apply to it (copied before the
//! world lock is taken) and the answers it gives.
struct SimExchange {
    const IRequest& request;
    quint64 me = 0;
    //! Server time in seconds, for mutes and pins.
    uint now = 0;
    //! Non-zero: the armed response code; the answer carries it and nothing else.
    uint responseCode = 0;
    //! Entry failures for this request class: id -> result.
    std::map<quint64, uint> entryFailures;
    bool duplicateEntries = false;
    SimBinaryFault binaryFault = SimBinaryFault::None;
    uint binaryFaultEvery = 1;
    int fragmentSize = 200;
    SimOutbox outbox;

    explicit SimExchange(const IRequest& r)
        : request(r)
    {
    }

    bool refused() const { return responseCode != 0; }

    //! An answer to this request: its sequence, the signed-in user as target, the armed code.
    template <class Answer> Answer answer() const
    {
        Answer a;
        a.SetSequence(request.GetSequence());
        a.SetTargetUID(me);
        a.SetResponseCode(responseCode);
        return a;
    }

    //! The result of a batch entry about id: an armed failure, or the natural result.
    uint entryResult(quint64 id, uint natural) const
    {
        auto it = entryFailures.find(id);
        return it == entryFailures.end() ? natural : it->second;
    }

    template <class Entry> void duplicate(std::vector<Entry>& entries) const
    {
        if (duplicateEntries && !entries.empty())
            entries.push_back(entries.front());
    }

    template <class Answer> void send(void (ServerProxySignals::*signal)(const Answer&), Answer answer)
    {
        outbox.add(signal, std::move(answer));
    }
};

//! Answers one request: changes the world and fills the exchange's outbox. Runs with the world lock held.
//! False when no answer is known for the request's class.
bool simDispatch(SimWorld& world, SimExchange& exchange);

struct SimServer::Private {
    using Clock = std::chrono::steady_clock;

    explicit Private(SimWorld w)
        : world(std::move(w))
    {
    }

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
    //! Queues emissions to run delayMs from now, in their order.
    void schedule(std::vector<std::function<void()>> emissions, int delayMs);
    int currentLatency() const;
};
