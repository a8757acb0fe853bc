#pragma once

#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/CommonEngine.h>

namespace ZuvEngine {

//! Flag words of the change notes handed to CommonEngine::pushUpdateMisc. The bits are the common library's
//! (UpdateMiscFlag); the composed words are every flag word the engine pushes, and no other is.
enum ChangeNote : uint {
    // One kind bit per note.
    NoteBitKindUser = UpdateMiscKindUser,       //!< (ClusterID(uid, 100), uid)
    NoteBitKindCluster = UpdateMiscKindCluster, //!< (cluster, 0)
    NoteBitKindMember = UpdateMiscKindMember,   //!< (cluster, member uid)
    // New or changed.
    NoteBitNew = UpdateMiscNew,         //!< the object was made from the record
    NoteBitChanged = UpdateMiscChanged, //!< a watched field of a cached object changed
    NoteBitHidden = UpdateMiscHidden,   //!< only in NoteClusterHidden
    // Which field changed.
    NoteBitUserNickname = UpdateMiscUserNickname,
    NoteBitUserTelephone = UpdateMiscUserTelephone,
    NoteBitClusterName = UpdateMiscClusterName, //!< also: a cluster made with its name
    NoteBitAlias = UpdateMiscAlias,
    NoteBitMemberSet = UpdateMiscMemberSet, //!< members joined or left
    NoteBitMemberNickname = UpdateMiscMemberNickname,

    // The words pushed.
    NoteUserNew = NoteBitKindUser | NoteBitNew,
    NoteUserNicknameChanged = NoteBitKindUser | NoteBitChanged | NoteBitUserNickname,
    NoteUserTelephoneChanged = NoteBitKindUser | NoteBitChanged | NoteBitUserTelephone,
    NoteUserNicknameTelephoneChanged = NoteUserNicknameChanged | NoteUserTelephoneChanged,
    NoteClusterNew = NoteBitKindCluster | NoteBitNew,
    NoteClusterNewWithName = NoteClusterNew | NoteBitClusterName,
    NoteClusterNameChanged = NoteBitKindCluster | NoteBitChanged | NoteBitClusterName,
    NoteClusterAliasChanged = NoteBitKindCluster | NoteBitChanged | NoteBitAlias,
    NoteClusterHidden = NoteBitKindCluster | NoteBitHidden,
    NoteClusterMemberSetChanged = NoteBitKindCluster | NoteBitChanged | NoteBitMemberSet,
    NoteMemberNew = NoteBitKindMember | NoteBitNew,
    NoteMemberNicknameChanged = NoteBitKindMember | NoteBitChanged | NoteBitMemberNickname,
};

// The receivers of the notes know these numbers; they must never drift.
static_assert(NoteUserNew == 0x101 && NoteUserNicknameChanged == 0x8102 && NoteUserTelephoneChanged == 0x10102
                  && NoteUserNicknameTelephoneChanged == 0x18102,
              "user note words");
static_assert(NoteClusterNew == 0x201 && NoteClusterNewWithName == 0x80201 && NoteClusterNameChanged == 0x80202
                  && NoteClusterAliasChanged == 0x100202 && NoteClusterHidden == 0x204
                  && NoteClusterMemberSetChanged == 0x200202,
              "cluster note words");
static_assert(NoteMemberNew == 0x401 && NoteMemberNicknameChanged == 0x800402, "member note words");

//! A note about a user: (ClusterID(uid, ClusterTypeUser), uid, flags).
inline UpdateMisc userNote(quint64 uid, uint flags)
{
    return UpdateMisc(ClusterID(uid, ClusterTypeUser), uid, flags);
}

//! A note about a cluster: (id, 0, flags).
inline UpdateMisc clusterNote(const ClusterID& id, uint flags)
{
    return UpdateMisc(id, 0, flags);
}

//! A note about one member of a cluster: (cluster id, member uid, flags).
inline UpdateMisc memberNote(const ClusterID& id, quint64 uid, uint flags)
{
    return UpdateMisc(id, uid, flags);
}

//! Hands the notes to the common library, an empty list included (the callers decide when to push one).
//! Never call it while holding one of the engine's locks: the common library emits a signal.
inline void pushChangeNotes(const UpdateMiscList& notes)
{
    CommonEngine::instance().pushUpdateMisc(notes);
}

//! A cluster whose note is NoteClusterHidden: not valid itself and its configuration hides it.
//! A null cluster, or one without configuration, is not hidden.
inline bool isHiddenCluster(const ClusterInfoPtr& cluster)
{
    if (!cluster) {
        return false;
    }
    const ClusterUserConfigPtr config = cluster->userConfig();
    return config && !cluster->isValid() && !config->isVisible();
}

} // namespace ZuvEngine
