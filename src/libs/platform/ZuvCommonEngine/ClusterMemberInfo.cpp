/*
 * Stores one member's record as plain numbers beside a single block of packed texts, both guarded
 * by one mutex. Whole-record writes go through assign(), which installs numbers, texts and a new
 * change stamp under one lock. The reads that return a stamp take it under the same lock as the
 * fields, so a save can pair the two. Text getters and setters hand the mutex and the block to
 * ModelTexts.
 */
#include "ClusterMemberInfo.h"

namespace ZuvEngine {

ClusterMemberInfo::ClusterMemberInfo() = default;

ClusterMemberInfo::ClusterMemberInfo(quint64 uid) { m_d.id = uid; }

// The stamp is not copied: m_stamp's initializer draws a new one, so the copy has a different
// stamp from other although their fields are equal.
ClusterMemberInfo::ClusterMemberInfo(const ClusterMemberInfo& other)
{
    ModelLocker locker(other.m_mutex);
    m_d = other.m_d;
    m_texts = other.m_texts;
}

ClusterMemberInfo& ClusterMemberInfo::operator=(const ClusterMemberInfo& other)
{
    // data() has released other's lock before setData() takes this one, so two threads assigning a
    // pair of members to each other cannot deadlock. Self-assignment leaves the stamp as it was.
    if (this != &other)
        setData(other.data());
    return *this;
}

ClusterMemberInfo::~ClusterMemberInfo() = default;

bool ClusterMemberInfo::isValid() const
{
    ModelLocker locker(m_mutex);
    return m_d.memberStatus != MemberStatusLeft;
}

bool ClusterMemberInfo::isMute() const
{
    ModelLocker locker(m_mutex);
    return m_d.allowSpeakTime != 0;
}

bool ClusterMemberInfo::isTeacher() const
{
    ModelLocker locker(m_mutex);
    return m_d.lessonIdentity == LessonIdentityTeacher || m_d.lessonIdentity == LessonIdentityAssistantTeacher;
}

quint64 ClusterMemberInfo::nextStamp()
{
    static std::atomic<quint64> s_next { 1 };
    // Relaxed order is enough because only uniqueness matters here; fetch_add never gives two
    // callers the same number. Counting starts at 1, so the default stamp 0 of
    // ClusterInfo::SavedMember matches no member.
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

QString ClusterMemberInfo::text(TextIndex index) const { return ModelTexts::read(m_mutex, m_texts, index); }

void ClusterMemberInfo::setText(TextIndex index, const QString& value)
{
    ModelTexts::write(
        m_mutex, m_texts, index, value, [this] { m_stamp.store(nextStamp(), std::memory_order_release); });
}

// The caller must hold m_mutex, as both data() overloads do.
ClusterMemberInfo::Data ClusterMemberInfo::dataLocked() const
{
    Data d;
    d.id = m_d.id;
    d.timeTag = m_d.timeTag;
    d.memberStatus = m_d.memberStatus;
    d.identity = m_d.identity;
    d.lessonIdentity = m_d.lessonIdentity;
    d.nickname = m_texts.at(TextNickname);
    d.gender = m_d.gender;
    d.telephone = m_texts.at(TextTelephone);
    d.email = m_texts.at(TextEmail);
    d.comment = m_texts.at(TextComment);
    d.memberSettings = m_d.memberSettings;
    d.allowSpeakTime = m_d.allowSpeakTime;
    return d;
}

ClusterMemberInfo::Data ClusterMemberInfo::data(quint64& stamp) const
{
    ModelLocker locker(m_mutex);
    stamp = m_stamp.load(std::memory_order_relaxed);
    return dataLocked();
}

ClusterMemberInfo::Stored ClusterMemberInfo::stored(quint64& stamp) const
{
    Stored s;
    ModelLocker locker(m_mutex);
    stamp = m_stamp.load(std::memory_order_relaxed);
    s.numbers = m_d;
    s.texts = m_texts;
    return s;
}

ClusterMemberInfo::Data ClusterMemberInfo::data() const
{
    ModelLocker locker(m_mutex);
    return dataLocked();
}

void ClusterMemberInfo::setData(const Data& data)
{
    using Encoded = PackedTexts<TextCount>::Encoded;
    // The order must follow TextIndex (nickname 0, telephone 1, email 2, comment 3), because the
    // texts are read back by position. The block is built before assign() locks, so readers do not
    // wait for the encoding.
    PackedTexts<TextCount> texts = PackedTexts<TextCount>::of(
        { Encoded(data.nickname), Encoded(data.telephone), Encoded(data.email), Encoded(data.comment) });
    assign(data, texts);
}

void ClusterMemberInfo::setData(const Utf8Data& data)
{
    PackedTexts<TextCount> texts
        = PackedTexts<TextCount>::fromUtf8({ data.nickname, data.telephone, data.email, data.comment });
    assign(data, texts);
}

template <typename Fields> void ClusterMemberInfo::assign(const Fields& data, PackedTexts<TextCount>& texts)
{
    Numbers numbers;
    numbers.id = data.id;
    numbers.timeTag = data.timeTag;
    numbers.memberStatus = data.memberStatus;
    numbers.identity = data.identity;
    numbers.lessonIdentity = data.lessonIdentity;
    numbers.gender = data.gender;
    numbers.memberSettings = data.memberSettings;
    numbers.allowSpeakTime = data.allowSpeakTime;
    ModelLocker locker(m_mutex);
    m_d = numbers;
    m_texts.swap(texts); // the old block is released with texts, after the lock
    m_stamp.store(nextStamp(), std::memory_order_release);
}

} // namespace ZuvEngine
