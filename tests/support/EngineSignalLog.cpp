/*
 * Turns the engine's signals into a list a test can read back after the fact. The constructor
 * attaches one lambda per signal, and each lambda hands the signal's name and arguments to
 * record(), the one place that appends. The engine may emit on its own thread while the test reads
 * on another, so the entry list is touched only under the mutex. Readers take a snapshot through
 * entries() and filter that copy, which makes what they return a picture of one moment rather than
 * a live view.
 */
#include "EngineSignalLog.h"

using namespace ZuvEngine;

// The engine must exist before the log, since the connections are made here and nowhere else;
// signals emitted earlier are not recorded. m_context is the receiver of every connection, so Qt
// drops them all when the log is destroyed and the lambdas' captured this is not called through
// the engine afterwards. A signal newly added to the engine needs its own line here, or it stays
// invisible to the tests.
EngineSignalLog::EngineSignalLog(ContactsEngine* engine)
{
    // The name is typed by hand and is what count() and entriesOf() match on, so it has to equal
    // the text the tests ask for: SimSyncRun::sync(), for one, counts "syncAllComplete". A signal
    // without arguments leaves args empty.
    QObject::connect(engine, &ContactsEngine::initComplete, &m_context, [this]() { record("initComplete", {  }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::syncComplete, &m_context, [this]() { record("syncComplete", {  }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::syncAllComplete, &m_context, [this]() { record("syncAllComplete", {  }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::syncSnapshotComplete, &m_context, [this]() { record("syncSnapshotComplete", {  }); }, Qt::DirectConnection);
    // The signal passes a reference that may end with the emission; fromValue() stores a copy, so
    // the entry can be read later. Reading it back needs the same type, here
    // args[0].value<ZuvEngine::Sessions>().
    QObject::connect(engine, &ContactsEngine::receiveSessions, &m_context, [this](const ZuvEngine::Sessions& a) { record("receiveSessions", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateSessions, &m_context, [this](const ZuvEngine::Sessions& a) { record("updateSessions", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    // Copies the vector of pointers, not the messages they point to, so a message changed after
    // the signal shows its new state in the entry.
    QObject::connect(engine, &ContactsEngine::updateChatMsgs, &m_context, [this](const std::vector<ZuvEngine::ChatMsgPtr>& a) { record("updateChatMsgs", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::signalAddCluster, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("signalAddCluster", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::signalDelCluster, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("signalDelCluster", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::signalDelFriend, &m_context, [this](const ZuvEngine::ClusterID& a) { record("signalDelFriend", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateUserInfo, &m_context, [this](const std::vector<quint64>& a) { record("updateUserInfo", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterInfo, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("updateClusterInfo", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterOwner, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("updateClusterOwner", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterSetting, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("updateClusterSetting", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterInformation, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("updateClusterInformation", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    // Arguments keep the signal's order: args[0] is the cluster, args[1] the list of uids. For one
    // cluster and three uids the entry has two arguments, not four.
    QObject::connect(engine, &ContactsEngine::addClusterMember, &m_context, [this](const ZuvEngine::ClusterID& a, const std::vector<quint64>& b) { record("addClusterMember", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::deleteClusterMember, &m_context, [this](const ZuvEngine::ClusterID& a, const std::vector<quint64>& b) { record("deleteClusterMember", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterMemberInfo, &m_context, [this](const ZuvEngine::ClusterID& a, const std::vector<quint64>& b) { record("updateClusterMemberInfo", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterMemberSetting, &m_context, [this](const ZuvEngine::ClusterID& a, const std::vector<quint64>& b) { record("updateClusterMemberSetting", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterAlias, &m_context, [this](const std::vector<ZuvEngine::ClusterID>& a) { record("updateClusterAlias", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterMemberNicknames, &m_context, [this](const ZuvEngine::ClusterID& a, const std::vector<quint64>& b) { record("updateClusterMemberNicknames", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::createClusterFinished, &m_context, [this](const ZuvEngine::ClusterID& a) { record("createClusterFinished", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::createSingleClusterFinished, &m_context, [this](const ZuvEngine::ClusterID& a, qulonglong b) { record("createSingleClusterFinished", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateClusterVisibleFlag, &m_context, [this](const ZuvEngine::ClusterID& a, bool b) { record("updateClusterVisibleFlag", { QVariant::fromValue(a), QVariant::fromValue(b) }); }, Qt::DirectConnection);
    // The first argument is stored as a uint and the other two as qulonglong, which matters to a
    // check that compares whole QVariants or their types.
    QObject::connect(engine, &ContactsEngine::responseSearchUser, &m_context, [this](uint a, qulonglong b, qulonglong c) { record("responseSearchUser", { QVariant::fromValue(a), QVariant::fromValue(b), QVariant::fromValue(c) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateUserPrivacyFlags, &m_context, [this](qulonglong a) { record("updateUserPrivacyFlags", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::syncTaskSnapshot, &m_context, [this](const ZuvEngine::TaskSnapshots& a) { record("syncTaskSnapshot", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::updateTaskSnapshot, &m_context, [this](const ZuvEngine::TaskSnapshots& a) { record("updateTaskSnapshot", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::accountCancellation, &m_context, [this](const std::vector<quint64>& a) { record("accountCancellation", { QVariant::fromValue(a) }); }, Qt::DirectConnection);
    QObject::connect(engine, &ContactsEngine::messageOnToped, &m_context, [this](const ZuvEngine::ClusterID& a, qulonglong b, bool c) { record("messageOnToped", { QVariant::fromValue(a), QVariant::fromValue(b), QVariant::fromValue(c) }); }, Qt::DirectConnection);
}

// Runs on whichever thread emits, inside the emission, so the engine waits until the entry is
// stored. Keep it short and emit nothing from it under the lock, as the mutex is not recursive.
void EngineSignalLog::record(const char* name, QVariantList args)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // QByteArray(name) copies the characters, so the entry does not depend on the caller's
    // pointer. The lock makes the order of entries the order in which emitting threads got here.
    m_entries.push_back({ QByteArray(name), std::move(args) });
}

// Returns a copy because a reference would be read after the lock is released, while record() may
// be growing the vector and moving its elements.
std::vector<EngineSignalLog::Entry> EngineSignalLog::entries() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_entries;
}

// Takes no lock itself: entries() does, and locking the same mutex twice on one thread would hang
// or worse.
std::vector<QByteArray> EngineSignalLog::names() const
{
    std::vector<QByteArray> result;
    // The temporary vector from entries() lives until the loop ends, so the references into it
    // stay valid.
    for (const Entry& entry : entries())
        result.push_back(entry.name);
    return result;
}

// Keeps emission order among the matches. With A, B, A recorded, asking for A gives the first and
// third entries.
std::vector<EngineSignalLog::Entry> EngineSignalLog::entriesOf(const char* name) const
{
    std::vector<Entry> result;
    for (const Entry& entry : entries()) {
        // Compares the characters, not the pointers, so a name built at run time matches as well
        // as a literal.
        if (entry.name == name)
            result.push_back(entry);
    }
    return result;
}

// A misspelt name gives 0, just like a signal that was not emitted, so a check for zero proves
// something only if the name is right.
size_t EngineSignalLog::count(const char* name) const
{
    return entriesOf(name).size();
}

// Counts taken earlier no longer compare after this. If sync() noted 2 completions and the log
// were cleared while it waits, three more would be needed before the count exceeds 2.
void EngineSignalLog::clear()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_entries.clear();
}
