#pragma once

#include <ZUVServerProxy/MessageProcessor.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>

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

//! Overwrites the member from the record (its uid stays), then sets the cluster's member-information time tag
//! to the member's, also when that is smaller. A null target leaves both alone; a null cluster is skipped.
void fillClusterMemberInfo(ClusterInfoPtr cluster, ClusterMemberInfoPtr target,
                           const MessageProcessor::ClusterMemberInfo_s& member);
//! A new member from the record, and the cluster's member-information time tag set as by
//! fillClusterMemberInfo(). The member is not added to the cluster.
ClusterMemberInfoPtr newClusterMemberInfo(ClusterInfoPtr cluster, const MessageProcessor::ClusterMemberInfo_s& member);

// The time-tag rule: a record replaces a cached object only when the cached object's own time tag is strictly
// older; equal tags keep the cached object. False for a null cached object (the caller makes a new one).
bool cachedIsOlder(const ClusterInfoPtr& cached, const MessageProcessor::ClusterInfo_s& info);
bool cachedIsOlder(const ClusterUserConfigPtr& cached, const MessageProcessor::ClusterUserConfig_s& config);
bool cachedIsOlder(const ClusterMemberInfoPtr& cached, const MessageProcessor::ClusterMemberInfo_s& member);

} // namespace ZuvEngine
