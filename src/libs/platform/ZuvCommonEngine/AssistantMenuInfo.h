#pragma once

#include <QtCore/QString>

#include <utility>
#include <vector>

namespace ZuvEngine {

//! One menu entry: (name, url).
using AssistantMenuEntry = std::pair<QString, QString>;
//! A menu record: the entry and its sub-entries, in the order the service sent them.
using AssistantMenuRecord = std::pair<AssistantMenuEntry, std::vector<AssistantMenuEntry>>;
//! The assistant's menu. A plain value; whoever keeps it guards it.
using AssistantMenuInfo = std::vector<AssistantMenuRecord>;

} // namespace ZuvEngine
