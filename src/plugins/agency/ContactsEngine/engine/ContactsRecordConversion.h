#pragma once

#include <ZUVServerProxy/MessageProcessor.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>

#include <vector>

namespace ZuvEngine {

// Server records to model objects. Texts go from UTF-8 std::string to QString, numbers are copied unchanged.
// None of these saves, signals or takes an engine lock; the callers decide with cachedIsOlder() whether a
// record may overwrite what is cached.

//! Overwrites the cluster's own fields from the record; its ClusterID, members and configuration stay.
//! A null target is left alone.
void fillClusterInfo(ClusterInfoPtr target, const MessageProcessor::ClusterInfo_s& info);
//! A new cluster with the record's ClusterID and fields, no members and no configuration.
ClusterInfoPtr newClusterInfo(const MessageProcessor::ClusterInfo_s& info);

//! Overwrites the configuration from the record. A null target is left alone.
void fillClusterUserConfig(ClusterUserConfigPtr target, const MessageProcessor::ClusterUserConfig_s& config);
//! A new configuration, not attached to any cluster.
ClusterUserConfigPtr newClusterUserConfig(const MessageProcessor::ClusterUserConfig_s& config);

//! Overwrites the member from the record (its uid stays). A null target is left alone. The cluster's member
//! time tag is not touched: it claims the whole member list, so only a complete member answer may set it
//! (completeMemberTimeTag); a single record converted into an incomplete list must leave it as it is.
void fillClusterMemberInfo(const ClusterInfoPtr& cluster, const ClusterMemberInfoPtr& target,
                           const MessageProcessor::ClusterMemberInfo_s& member);
//! A new member from the record. The member is not added to the cluster.
ClusterMemberInfoPtr newClusterMemberInfo(const ClusterInfoPtr& cluster, const MessageProcessor::ClusterMemberInfo_s& member);
//! A new member from each record, in order. None is added to a cluster.
std::vector<ClusterMemberInfoPtr> newClusterMemberInfos(
    const std::vector<const MessageProcessor::ClusterMemberInfo_s*>& members);
//! The member time tag a cluster carries after a complete member answer with these records: the greatest of its
//! own and the records' tags, whatever their order.
quint64 completeMemberTimeTag(
    const ClusterInfoPtr& cluster, const std::vector<MessageProcessor::ClusterMemberInfo_s>& records);

// Records from outside whose own key is 0, or whose cluster type the engine does not know, are refused: each
// check logs the refused record and returns false. Fields that may rightly be 0 are not checked.
//! Cluster types the engine keeps: class, one-to-one chat, group, official group, assistant.
bool isKnownClusterType(quint16 type);
bool acceptClusterKey(quint64 id, quint16 type, const char* where);
bool acceptMemberRecord(const MessageProcessor::ClusterMemberInfo_s& member, const char* where);
bool acceptUserUid(quint64 uid, const char* where);

// The time-tag rule: a record replaces a cached object only when the cached object's own time tag is strictly
// older; equal tags keep the cached object. False for a null cached object (the caller makes a new one).
bool cachedIsOlder(const ClusterInfoPtr& cached, const MessageProcessor::ClusterInfo_s& info);
bool cachedIsOlder(const ClusterUserConfigPtr& cached, const MessageProcessor::ClusterUserConfig_s& config);
bool cachedIsOlder(const ClusterMemberInfoPtr& cached, const MessageProcessor::ClusterMemberInfo_s& member);

} // namespace ZuvEngine
