#include "Model.h"

#include <QtCore/QMetaType>

#include <map>

namespace ZuvEngine {

namespace {

    // Registers T under its own name and under each alias that signatures spell it with.
    template <typename T> void registerNames(std::initializer_list<const char*> names)
    {
        qRegisterMetaType<T>();
        for (const char* name : names)
            qRegisterMetaType<T>(name);
    }

} // namespace

void registerModelMetaTypes()
{
    registerNames<ClusterID>({ "ClusterID", "ZuvEngine::ClusterID" });
    registerNames<std::vector<ClusterID>>({ "std::vector<ClusterID>", "std::vector<ZuvEngine::ClusterID>" });
    registerNames<std::vector<quint64>>({ "std::vector<quint64>", "std::vector<qulonglong>" });
    registerNames<std::map<quint64, QString>>({ "std::map<quint64,QString>", "std::map<qulonglong,QString>" });

    registerNames<UserInfoPtr>({ "UserInfoPtr", "ZuvEngine::UserInfoPtr" });
    registerNames<std::vector<UserInfoPtr>>({ "std::vector<UserInfoPtr>", "std::vector<ZuvEngine::UserInfoPtr>" });
    registerNames<ClusterInfoPtr>({ "ClusterInfoPtr", "ZuvEngine::ClusterInfoPtr" });
    registerNames<std::vector<ClusterInfoPtr>>(
        { "std::vector<ClusterInfoPtr>", "std::vector<ZuvEngine::ClusterInfoPtr>" });
    registerNames<ClusterMemberInfoPtr>({ "ClusterMemberInfoPtr", "ZuvEngine::ClusterMemberInfoPtr" });
    registerNames<ClusterUserConfigPtr>({ "ClusterUserConfigPtr", "ZuvEngine::ClusterUserConfigPtr" });
    registerNames<ClusterMessageTopInfoPtr>({ "ClusterMessageTopInfoPtr", "ZuvEngine::ClusterMessageTopInfoPtr" });
    registerNames<SessionPtr>({ "SessionPtr", "ZuvEngine::SessionPtr" });
    registerNames<Sessions>({ "Sessions", "ZuvEngine::Sessions" });
    registerNames<ChatMsgPtr>({ "ChatMsgPtr", "ZuvEngine::ChatMsgPtr" });
    registerNames<std::vector<ChatMsgPtr>>({ "std::vector<ChatMsgPtr>", "std::vector<ZuvEngine::ChatMsgPtr>" });
    registerNames<AssistantMenuInfo>({ "AssistantMenuInfo", "ZuvEngine::AssistantMenuInfo" });

    registerNames<ClusterInfo::AuthType>({ "ClusterInfo::AuthType", "ZuvEngine::ClusterInfo::AuthType" });
    registerNames<ClusterInfo::ClusterStatus>(
        { "ClusterInfo::ClusterStatus", "ZuvEngine::ClusterInfo::ClusterStatus" });
    registerNames<ClusterMemberInfo::Identity>(
        { "ClusterMemberInfo::Identity", "ZuvEngine::ClusterMemberInfo::Identity" });
    registerNames<std::map<quint64, ClusterMemberInfo::Identity>>({ "std::map<quint64,ClusterMemberInfo::Identity>",
        "std::map<quint64,ZuvEngine::ClusterMemberInfo::Identity>" });

    registerNames<UpdateMisc>({ "UpdateMisc", "ZuvEngine::UpdateMisc" });
    registerNames<UpdateMiscList>(
        { "UpdateMiscList", "ZuvEngine::UpdateMiscList", "std::vector<std::tuple<ClusterID,quint64,uint> >" });
}

} // namespace ZuvEngine

namespace {
// Registered when the library is loaded, before any engine connects a queued signal.
void registerOnLoad() { ZuvEngine::registerModelMetaTypes(); }
} // namespace
Q_CONSTRUCTOR_FUNCTION(registerOnLoad)
