/*
 * Gives tests the engine's logged signals and pushed notes as text lines, in recorded order, and
 * fills a store with users.
 */
#include "EngineLines.h"

#include "Describe.h"

#include <ContactsDataStore.h>

#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCommonEngine/UserInfo.h>

using namespace ZuvEngine;

namespace TestSupport {

std::vector<std::string> signalLines(const EngineSignalLog& log)
{
    std::vector<std::string> lines;
    for (const EngineSignalLog::Entry& entry : log.entries())
        lines.push_back(describe(entry));
    return lines;
}

std::vector<std::string> noteLines()
{
    std::vector<std::string> lines;
    // These come from the shared CommonEngine instance, not from a log the caller passes in.
    for (const UpdateMisc& note : CommonEngine::instance().pushedNotes())
        lines.push_back(describe(note));
    return lines;
}

void storeUsers(ContactsDataStore* store, const std::vector<quint64>& uids)
{
    std::vector<UserInfoPtr> users;
    // Each user is built from its uid alone, and all are saved in one call.
    for (quint64 uid : uids)
        users.push_back(std::make_shared<UserInfo>(uid));
    store->saveUsers(users);
}

} // namespace TestSupport
