#pragma once

// The whole contacts data model in one include.
#include <ZuvCommonEngine/AssistantMenuInfo.h>
#include <ZuvCommonEngine/BinaryReader.h>
#include <ZuvCommonEngine/BinaryWriter.h>
#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCommonEngine/ClusterMessageTopInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/Session.h>
#include <ZuvCommonEngine/UserInfo.h>

namespace ZuvEngine {

//! Registers the model types with the meta-type system under every name that signal and slot signatures use
//! ("ClusterID", "std::vector<ClusterID>", "Sessions", "UserInfoPtr", ... with and without "ZuvEngine::"), so
//! they cross threads in queued connections. Runs once when the library is loaded; calling it again is harmless.
ZUVCOMMON_EXPORT void registerModelMetaTypes();

} // namespace ZuvEngine
