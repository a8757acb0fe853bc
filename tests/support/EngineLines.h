#pragma once

#include "EngineSignalLog.h"

#include <QtGlobal>

#include <string>
#include <vector>

namespace ZuvEngine {
class ContactsDataStore;
}

// What the answer and push tests compare after each step: the signals, the change notes, and the users the
// store should already hold.
namespace TestSupport {

//! describe() of each signal in the log, in emission order.
std::vector<std::string> signalLines(const EngineSignalLog& log);
//! describe() of each change note pushed since CommonEngine::reset(), in order.
std::vector<std::string> noteLines();
//! Saves a bare user (uid only) for each uid.
void storeUsers(ZuvEngine::ContactsDataStore* store, const std::vector<quint64>& uids);

} // namespace TestSupport
