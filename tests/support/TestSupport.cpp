/*
 * Closes the shared database before switching to a temporary data directory, resets the settings
 * and signs in a uid; the destructor closes it again before m_dir deletes the files.
 */
#include "TestSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvSettings.h>

namespace TestSupport {

ScopedDataDir::ScopedDataDir(quint64 uid)
{
    ZuvEngine::DataBaseEngine::instance()->close();
    ZuvUtils::setDataDirectory(m_dir.path());
    ZuvSettings::resetAll();
    ZuvEngine::CoreEngine::instance()->setCurrentUid(uid);
}

ScopedDataDir::~ScopedDataDir()
{
    ZuvEngine::DataBaseEngine::instance()->close();
    ZuvSettings::resetAll();
    ZuvEngine::CoreEngine::instance()->setClock({});
}

} // namespace TestSupport
