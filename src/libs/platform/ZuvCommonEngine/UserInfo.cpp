#include "UserInfo.h"

namespace ZuvEngine {

UserInfo::UserInfo() = default;

UserInfo::UserInfo(quint64 uid) { m_d.id = uid; }

UserInfo::UserInfo(const UserInfo& other)
{
    ModelLocker locker(other.m_mutex);
    m_d = other.m_d;
    m_texts = other.m_texts;
}

UserInfo& UserInfo::operator=(const UserInfo& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

UserInfo::~UserInfo() = default;

QString UserInfo::text(TextIndex index) const { return ModelTexts::read(m_mutex, m_texts, index); }

void UserInfo::setText(TextIndex index, const QString& value)
{
    ModelTexts::write(m_mutex, m_texts, index, value, [] {});
}

QString UserInfo::displayName() const
{
    ModelLocker locker(m_mutex);
    if (!m_texts.isEmpty(TextDisplayName))
        return m_texts.at(TextDisplayName);
    if (!m_texts.isEmpty(TextNickname))
        return m_texts.at(TextNickname);
    return QString::number(m_d.id);
}

void UserInfo::setDisplayName(const QString& name) { setText(TextDisplayName, name); }

QString UserInfo::storedDisplayName() const { return text(TextDisplayName); }

UserInfo::Data UserInfo::dataLocked() const
{
    Data d;
    d.id = m_d.id;
    d.nickname = m_texts.at(TextNickname);
    d.displayName = m_texts.at(TextDisplayName);
    d.telephone = m_texts.at(TextTelephone);
    d.email = m_texts.at(TextEmail);
    d.gender = m_d.gender;
    d.birthday = m_texts.at(TextBirthday);
    d.location = m_texts.at(TextLocation);
    d.signature = m_texts.at(TextSignature);
    d.avatarJson = m_texts.at(TextAvatarJson);
    d.avatarURL = m_texts.at(TextAvatarURL);
    d.timeTag = m_d.timeTag;
    return d;
}

UserInfo::Stored UserInfo::stored() const
{
    Stored s;
    ModelLocker locker(m_mutex);
    s.numbers = m_d;
    s.texts = m_texts;
    return s;
}

UserInfo::Data UserInfo::data() const
{
    ModelLocker locker(m_mutex);
    return dataLocked();
}

void UserInfo::setData(const Data& data)
{
    using Encoded = PackedTexts<TextCount>::Encoded;
    PackedTexts<TextCount> texts = PackedTexts<TextCount>::of({ Encoded(data.nickname), Encoded(data.displayName),
        Encoded(data.telephone), Encoded(data.email), Encoded(data.birthday), Encoded(data.location),
        Encoded(data.signature), Encoded(data.avatarJson), Encoded(data.avatarURL) });
    assign(data.id, data.gender, data.timeTag, texts);
}

void UserInfo::setData(const Utf8Data& data)
{
    PackedTexts<TextCount> texts = PackedTexts<TextCount>::fromUtf8({ data.nickname, data.displayName, data.telephone,
        data.email, data.birthday, data.location, data.signature, data.avatarJson, data.avatarURL });
    assign(data.id, data.gender, data.timeTag, texts);
}

void UserInfo::assign(quint64 id, uchar gender, quint64 timeTag, PackedTexts<TextCount>& texts)
{
    Numbers numbers;
    numbers.id = id;
    numbers.timeTag = timeTag;
    numbers.gender = gender;
    ModelLocker locker(m_mutex);
    m_d = numbers;
    m_texts.swap(texts); // the old block is released with texts, after the lock
}

} // namespace ZuvEngine
