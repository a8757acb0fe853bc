#include "Session.h"

namespace ZuvEngine {

Session::Session() = default;

Session::Session(const ClusterID& clusterID) { m_d.clusterID = clusterID; }

Session::Session(const Session& other)
    : m_d(other.data())
{
}

Session& Session::operator=(const Session& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

Session::~Session() = default;

namespace {

    SessionNote makeNote(quint64 msgID, uint value, const QString& text)
    {
        SessionNote note;
        note.isSet = true;
        note.msgID = msgID;
        note.value = value;
        note.text = text;
        return note;
    }

} // namespace

void Session::shielding(quint64 msgID, uint value, const QString& text)
{
    SessionNote note = makeNote(msgID, value, text);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_d.shieldingNote = std::move(note);
}

void Session::shieldingSensitive(quint64 msgID, uint value, const QString& text)
{
    SessionNote note = makeNote(msgID, value, text);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_d.shieldingSensitiveNote = std::move(note);
}

void Session::messageToTop(quint64 msgID, uint value, const QString& text)
{
    SessionNote note = makeNote(msgID, value, text);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_d.messageToTopNote = std::move(note);
}

SessionNote Session::shieldingNote() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d.shieldingNote;
}

SessionNote Session::shieldingSensitiveNote() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d.shieldingSensitiveNote;
}

SessionNote Session::messageToTopNote() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d.messageToTopNote;
}

Session::Data Session::data() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d;
}

void Session::setData(const Data& data)
{
    Data copy(data);
    std::lock_guard<std::mutex> locker(m_mutex);
    std::swap(m_d, copy);
}

} // namespace ZuvEngine
