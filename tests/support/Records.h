#pragma once

#include <ZUVServerProxy/MessageProcessor.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>

#include <QString>

#include <string>

// Builders of the records answers and pushes carry, and of the model objects the store keeps, with the defaults
// most tests want.
namespace TestSupport {

//! A member record of a member list or member push.
MessageProcessor::ClusterMemberInfo_s memberRecord(
    quint64 uid, quint64 timeTag = 1, quint8 status = 0, std::string nickname = {}, uint settings = 0);

//! A member of a stored cluster.
ZuvEngine::ClusterMemberInfoPtr memberInfo(quint64 uid, uchar status = 0, const QString& nickname = {});

} // namespace TestSupport
