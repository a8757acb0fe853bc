// Event content from the server: the payload decoder, the name fill and the display text.
//
// Input: one selector byte, then the bytes. Selector bit 0 clear: the bytes are an event payload (two bytes of event
// kind, eight of event value, the rest the payload) that is decoded and then filled and shown. Bit 0 set: the bytes
// are an event text as stored (UTF-8), filled and shown as it is, so any arrangement of name marks is reached.
// Bit 1 set: the bytes are repeated up to 1 MB first, so a small input finds work that grows faster than the text.
// The names filled are those of the uids found, some with marks of their own. Run with -max_len=1048576 and a
// per-input time-out: quadratic work on a text of that size runs into the time-out.
#include "FuzzSupport.h"

#include <ZuvCommonEngine/ChatMsg.h>

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using ZuvEngine::ChatMsg;

namespace {

quint64 readU64(const uint8_t* data)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | data[i];
    return value;
}

// The uids a text's spans name, as far as a simple search finds them: enough to aim the fill at real spans.
std::vector<quint64> uidsIn(const QString& text, size_t limit)
{
    std::vector<quint64> uids;
    for (int at = text.indexOf(QLatin1String("@")); at >= 0 && uids.size() < limit;
         at = text.indexOf(QLatin1String("@"), at + 1)) {
        int end = at + 1;
        while (end < text.size() && text.at(end).isDigit() && end - at < 21)
            ++end;
        bool ok = false;
        const quint64 uid = text.midRef(at + 1, end - at - 1).toULongLong(&ok);
        if (ok)
            uids.push_back(uid);
    }
    return uids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    std::string repeated;
    if ((selector & 2) && size > 0) {
        constexpr size_t kLimit = 1 << 20;
        repeated.reserve(kLimit);
        while (repeated.size() + size <= kLimit)
            repeated.append(reinterpret_cast<const char*>(data), size);
        data = reinterpret_cast<const uint8_t*>(repeated.data());
        size = repeated.size();
    }

    QString content;
    std::vector<quint64> uids;
    if ((selector & 1) == 0) {
        if (size < 10)
            return 0;
        const quint16 kind = quint16((data[0] << 8) | data[1]);
        const quint64 value = readU64(data + 2);
        content = ChatMsg::deserializeEventData(kind, value, uint(size - 10), data + 10, uids);
        // Every uid once.
        std::vector<quint64> sorted = uids;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            std::abort();
    } else {
        content = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
        uids = uidsIn(content, 100000);
    }

    std::map<quint64, QString> names;
    for (size_t i = 0; i < uids.size(); ++i) {
        QString name = QStringLiteral("N%1").arg(i);
        if (i % 3 == 1)
            name += QChar(0x2069) + QStringLiteral("x") + QChar(0x2068); // marks in a name are dropped
        names.emplace(uids[i], name);
    }
    const QString filled = ChatMsg::fillEventContent(names, content);
    // All names at once must equal one name at a time; only checked where the one-at-a-time form stays cheap.
    if (names.size() <= 8 && content.size() <= 65536) {
        QString oneByOne = content;
        for (const auto& name : names)
            oneByOne = ChatMsg::fillEventContent(name.first, name.second, oneByOne);
        if (oneByOne != filled)
            std::abort();
    }
    // Filling the same names again changes nothing.
    if (ChatMsg::fillEventContent(names, filled) != filled)
        std::abort();
    (void)ChatMsg::eventDisplayText(content).size();
    (void)ChatMsg::eventDisplayText(filled).size();
    return 0;
}
