// Feeds arbitrary last-message binaries to the snapshot decoder.
//
// Input: one selector byte, then the binary. The selector's low nibble picks one of the decoded commands
// (8..15: the next four bytes, big-endian, are the command itself, to reach unknown codes); bit 4 is the fill
// flag. The binary is copied into a buffer of exactly its size, so any read past its end is an overrun that
// AddressSanitizer reports.
#include <ContactsEngineImpl.h>

#include <ZuvCommonEngine/Session.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned kCommands[] = {
    0x3060028, 0x3060029, 0x3060022, 0x306003f, 0x3060043, 0x306002b, 0x3060036, 0x306004e,
};

// The event fill is another concern and would reach the store; here it only checks what it is handed.
class FuzzEngine : public ZuvEngine::ContactsEngineImpl {
public:
    using ContactsEngineImpl::fillEventData;
    void fillEventData(std::vector<quint64> members, ZuvEngine::SessionPtr& sessionPtr) override
    {
        if (!sessionPtr || sessionPtr->msgType() != ZuvEngine::ChatMsgTypeEvent)
            std::abort();
        (void)members;
    }
};

void discardMessages(QtMsgType, const QMessageLogContext&, const QString&)
{
}

FuzzEngine& engine()
{
    static int argc = 1;
    static char name[] = "fuzz_snap_binary";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    static FuzzEngine* instance = [] {
        qInstallMessageHandler(discardMessages);
        return new FuzzEngine; // kept for the whole run
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzEngine& e = engine();
    const uint8_t selector = data[0];
    ++data;
    --size;
    unsigned command = 0;
    const unsigned pick = selector & 0x0F;
    if (pick < 8) {
        command = kCommands[pick];
    } else {
        if (size < 4)
            return 0;
        command = (unsigned(data[0]) << 24) | (unsigned(data[1]) << 16) | (unsigned(data[2]) << 8) | data[3];
        data += 4;
        size -= 4;
    }
    const bool fill = (selector & 0x10) != 0;

    std::unique_ptr<char[]> bytes(size ? new char[size] : nullptr);
    if (size)
        std::memcpy(bytes.get(), data, size);

    auto session = std::make_shared<ZuvEngine::Session>();
    e.updateSessionFromSnapBinary(command, unsigned(size), bytes.get(), session, fill);

    // The decoded values must be usable.
    (void)session->msgContent().size();
    (void)session->strTalker().size();
    (void)session->shieldingNote().text.size();
    (void)session->shieldingSensitiveNote().text.size();
    (void)session->messageToTopNote().text.size();
    return 0;
}
