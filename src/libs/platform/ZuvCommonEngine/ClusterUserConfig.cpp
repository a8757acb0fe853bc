/*
 * Holds one user's settings for a cluster behind a mutex; copying and assignment pass through
 * data() and setData(), so neither holds two configurations' locks at once.
 */
#include "ClusterUserConfig.h"

namespace ZuvEngine {

namespace {

    void compactTexts(ClusterUserConfig::Data& d)
    {
        ModelValues::compact(d.alias);
        ModelValues::compact(d.externInfo);
    }

} // namespace

ClusterUserConfig::ClusterUserConfig() = default;

ClusterUserConfig::ClusterUserConfig(const ClusterUserConfig& other)
    : m_d(other.data())
{
}

ClusterUserConfig& ClusterUserConfig::operator=(const ClusterUserConfig& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

ClusterUserConfig::~ClusterUserConfig() = default;

bool ClusterUserConfig::isVisible() const
{
    ModelLocker locker(m_mutex);
    return (m_d.msgFlags & MsgFlagHide) == 0;
}

ClusterUserConfig::Data ClusterUserConfig::data() const
{
    ModelLocker locker(m_mutex);
    return m_d;
}

void ClusterUserConfig::setData(const Data& data)
{
    // Copying and compacting happen before the lock; the swap leaves the old values in copy, which
    // is destroyed after the locker.
    Data copy(data);
    compactTexts(copy);
    ModelLocker locker(m_mutex);
    std::swap(m_d, copy);
}

} // namespace ZuvEngine
