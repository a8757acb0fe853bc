#pragma once

#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <memory>

namespace ZuvEngine {

//! The signed-in user's own settings for one cluster. Shared by pointer; every accessor is thread-safe.
class ZUVCOMMON_EXPORT ClusterUserConfig {
public:
    //! Bits of msgFlags() that the user's actions set and clear.
    enum MsgFlag : uint {
        MsgFlagMessageFree = 0x1, //!< no notification for new messages
        MsgFlagTop = 0x2, //!< the cluster is kept on top of the session list
        MsgFlagHide = 0x4, //!< the session is hidden
        MsgFlagTaskFree = 0x8, //!< no notification for tasks
    };

    struct Data {
        quint64 timeTag = 0;
        QString alias; //!< the user's own name for the cluster
        uchar msgSetting = 0;
        uint msgFlags = 0;
        QString externInfo;
        quint64 readCursorMsgID = 0; //!< id of the last message the user has read
    };

    ClusterUserConfig();
    ClusterUserConfig(const ClusterUserConfig& other);
    ClusterUserConfig& operator=(const ClusterUserConfig& other);
    ~ClusterUserConfig();

    ZUV_GUARDED_FIELD(quint64, timeTag, setTimeTag, timeTag)
    ZUV_GUARDED_FIELD(QString, alias, setAlias, alias)
    ZUV_GUARDED_FIELD(uchar, msgSetting, setMsgSetting, msgSetting)
    ZUV_GUARDED_FIELD(uint, msgFlags, setMsgFlags, msgFlags)
    ZUV_GUARDED_FIELD(QString, externInfo, setExternInfo, externInfo)
    ZUV_GUARDED_FIELD(quint64, readCursorMsgID, setReadCursorMsgID, readCursorMsgID)

    //! Visible unless the hide flag (MsgFlagHide) is set in msgFlags().
    bool isVisible() const;

    Data data() const;
    void setData(const Data& data);

private:
    mutable ModelMutex m_mutex;
    Data m_d;
};

using ClusterUserConfigPtr = std::shared_ptr<ClusterUserConfig>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::ClusterUserConfigPtr)
