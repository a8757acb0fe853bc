#pragma once

#include "EngineSignalLog.h"

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/CommonEngine.h>

#include <string>
#include <vector>

// Short text forms of what the engine emits, sends and stores, so a test compares one readable line.
namespace TestSupport {

//! "[5 6]"
std::string listText(const std::vector<quint64>& uids);
//! "[2001:2 3001:2]"
std::string listText(const std::vector<ZuvEngine::ClusterID>& ids);

//! "name arg arg", e.g. "addClusterMember 2001:2 [5 6]".
std::string describe(const EngineSignalLog::Entry& entry);
//! "2001:2 5 0x10": cluster, uid, mask of a change note.
std::string describe(const ZuvEngine::UpdateMisc& note);
//! "uid:tag:status" per member in the cluster's order; "-" for a cluster the store lacks.
std::string describeMembers(const ZuvEngine::ClusterInfoPtr& cluster);

} // namespace TestSupport
