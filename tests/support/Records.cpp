/*
 * Builds one member either as the record a server message carries or as the object the store
 * keeps.
 */
#include "Records.h"

namespace TestSupport {

MessageProcessor::ClusterMemberInfo_s memberRecord(
    quint64 uid, quint64 timeTag, quint8 status, std::string nickname, uint settings)
{
    MessageProcessor::ClusterMemberInfo_s r;
    r.uid = uid;
    r.timeTag = timeTag;
    r.memberStatus = status;
    r.nickname = std::move(nickname);
    r.memberSettings = settings;
    return r;
}

// Takes no time tag, unlike memberRecord(); a test that needs one sets it on the result.
ZuvEngine::ClusterMemberInfoPtr memberInfo(quint64 uid, uchar status, const QString& nickname)
{
    auto m = std::make_shared<ZuvEngine::ClusterMemberInfo>(uid);
    m->setMemberStatus(status);
    m->setNickname(nickname);
    return m;
}

} // namespace TestSupport
