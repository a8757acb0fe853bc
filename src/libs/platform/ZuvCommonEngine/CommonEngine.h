#pragma once

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/Global.h>

#include <QtCore/QMetaType>
#include <QtCore/QObject>

#include <cstddef>
#include <mutex>
#include <tuple>
#include <vector>

namespace ZuvEngine {

//! A change note: (cluster, uid or 0, flags). Notes about users use ClusterID(uid, ClusterTypeUser).
using UpdateMisc = std::tuple<ClusterID, quint64, uint>;
using UpdateMiscList = std::vector<UpdateMisc>;

//! Bits of a change note's flag word: one kind bit, new or changed, and the fields that changed.
enum UpdateMiscFlag : uint {
    UpdateMiscNew = 0x1,
    UpdateMiscChanged = 0x2,
    UpdateMiscHidden = 0x4,
    UpdateMiscKindUser = 0x100,
    UpdateMiscKindCluster = 0x200,
    UpdateMiscKindMember = 0x400,
    UpdateMiscUserNickname = 0x8000,
    UpdateMiscUserTelephone = 0x10000,
    UpdateMiscClusterName = 0x80000,
    UpdateMiscAlias = 0x100000,
    UpdateMiscMemberSet = 0x200000,
    UpdateMiscMemberNickname = 0x800000,
};

//! The common library's singleton: hears when a sync starts and ends and receives the change notes.
//! Every function is thread-safe; signals are emitted on the caller's thread after the lock is released.
class ZUVCOMMON_EXPORT CommonEngine : public QObject {
    Q_OBJECT

public:
    //! The one instance; created on first use, lives until the process ends.
    static CommonEngine& instance();
    //! Lets callers write CommonEngine::instance()->f() as well as CommonEngine::instance().f().
    CommonEngine* operator->() { return this; }
    const CommonEngine* operator->() const { return this; }

    void syncStart();
    void syncEnd();
    void pushUpdateMisc(const UpdateMiscList& notes);

    //! A sync has started and not ended yet.
    bool isSyncing() const;
    int syncStartCount() const;
    int syncEndCount() const;
    //! Calls of pushUpdateMisc() so far, empty lists included.
    std::size_t pushCount() const;
    //! The lists of the kept calls, oldest first. At most MaxKeptNotes notes are kept: the oldest lists go first.
    std::vector<UpdateMiscList> pushedBatches() const;
    //! The notes of pushedBatches() in one list.
    UpdateMiscList pushedNotes() const;
    //! Back to the state of a new instance (counters and kept notes); for tests.
    void reset();

    static constexpr std::size_t MaxKeptNotes = 100000;

Q_SIGNALS:
    void syncStarted();
    void syncEnded();
    void updateMiscPushed(const ZuvEngine::UpdateMiscList& notes);

private:
    CommonEngine();
    ~CommonEngine() override;

    mutable std::mutex m_mutex;
    bool m_syncing = false;
    int m_syncStartCount = 0;
    int m_syncEndCount = 0;
    std::size_t m_pushCount = 0;
    std::size_t m_keptNoteCount = 0;
    std::vector<UpdateMiscList> m_batches;
};

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::UpdateMisc)
