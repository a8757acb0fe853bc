#pragma once

// Answers and pushes about users: friends, profiles, search, privacy, and the custom push.

#include "ResponsesCommon.h"

#include <QMetaType>

class ContactAddReplyInformResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(ContactAddReplyInformResponse)

class ContactAddConfirmInformResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(ContactAddConfirmInformResponse)

//! Answer to a friend deletion; the target uid is the deleted friend.
class ContactDeleteResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
};
Q_DECLARE_METATYPE(ContactDeleteResponse)

//! Push: a user's nickname or mobile number changed.
class NameChangedInformResponse : public MessageProcessor, public ServerAnswerParts::UID {
public:
    const std::string& GetNickName() const { return m_nickName; }
    const std::string& GetMobile() const { return m_mobile; }
    void SetNickName(std::string nickName) { m_nickName = std::move(nickName); }
    void SetMobile(std::string mobile) { m_mobile = std::move(mobile); }

private:
    std::string m_nickName;
    std::string m_mobile;
};
Q_DECLARE_METATYPE(NameChangedInformResponse)

//! Push: some information of a user changed; the info type says which.
class InfoChangedInformResponse : public MessageProcessor, public ServerAnswerParts::UID {
public:
    quint8 GetInfoType() const { return m_infoType; }
    void SetInfoType(quint8 type) { m_infoType = type; }

private:
    quint8 m_infoType = 0;
};
Q_DECLARE_METATYPE(InfoChangedInformResponse)

//! Answer to a batched user-information request.
class GetBatchUserGeneralInfoResponse : public MessageProcessor {
public:
    struct BatchIntegratedInfo_s {
        //! 0: delivered; otherwise the server's failure code for this user.
        uint result{};
        quint64 uid{};
        quint64 timeTag{};
        std::string telephone;
        std::string nickname;
        std::string email;
        //! The avatar text (a URL or a JSON description).
        std::string avatarURL;
        std::string birthday;
        std::string location;
        std::string signature;
        quint8 gender{};
    };

    const std::vector<BatchIntegratedInfo_s>& GetBatchIntegrateInfoList() const { return m_list; }
    void SetBatchIntegrateInfoList(std::vector<BatchIntegratedInfo_s> list) { m_list = std::move(list); }

private:
    std::vector<BatchIntegratedInfo_s> m_list;
};
Q_DECLARE_METATYPE(GetBatchUserGeneralInfoResponse)

//! Answer to a batched request for users' information time tags.
class GetBatchUserGeneralInfoTimeResponse : public MessageProcessor {
public:
    struct BatchIntegratedInfoTime_s {
        uint result{};
        quint64 uid{};
        quint64 timeTag{};
    };

    const std::vector<BatchIntegratedInfoTime_s>& GetBatchIntegrateInfoTimeList() const { return m_list; }
    void SetBatchIntegrateInfoTimeList(std::vector<BatchIntegratedInfoTime_s> list) { m_list = std::move(list); }

private:
    std::vector<BatchIntegratedInfoTime_s> m_list;
};
Q_DECLARE_METATYPE(GetBatchUserGeneralInfoTimeResponse)

//! Push: the target user's avatar changed.
class UserAvatarURLSyncInformResponse : public MessageProcessor {
public:
    const std::string& GetAvatarURL() const { return m_avatarURL; }
    void SetAvatarURL(std::string url) { m_avatarURL = std::move(url); }

private:
    std::string m_avatarURL;
};
Q_DECLARE_METATYPE(UserAvatarURLSyncInformResponse)

//! Push: the target user's profile changed.
class UserGeneralInfoSyncInformResponse : public MessageProcessor, public ServerAnswerParts::GeneralInfoRecord {
};
Q_DECLARE_METATYPE(UserGeneralInfoSyncInformResponse)

//! Answer to an exact user search.
class AccurateSearchUserResponse : public MessageProcessor,
                                   public ServerAnswerParts::UID,
                                   public ServerAnswerParts::GeneralInfoRecord,
                                   public ServerAnswerParts::PrivacyFlags {
};
Q_DECLARE_METATYPE(AccurateSearchUserResponse)

//! Answer to a privacy-settings request about the target user.
class GetUserPrivacyCfgResponse : public MessageProcessor, public ServerAnswerParts::PrivacyFlags {
};
Q_DECLARE_METATYPE(GetUserPrivacyCfgResponse)

//! A custom push: a tag telling its kind and an appendix of bytes (JSON for the organisation change).
class CustomMessageInformResponse : public MessageProcessor {
public:
    uint GetTag() const { return m_tag; }
    const std::string& GetAppendixData() const { return m_appendixData; }
    void SetTag(uint tag) { m_tag = tag; }
    void SetAppendixData(std::string data) { m_appendixData = std::move(data); }

private:
    uint m_tag = 0;
    std::string m_appendixData;
};
Q_DECLARE_METATYPE(CustomMessageInformResponse)
