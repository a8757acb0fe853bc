// The last message of a snapshot entry, decoded from its binary into the session.
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <ContactsEngineImpl.h>

#include <ZuvCommonEngine/BinaryWriter.h>
#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/Session.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ZuvEngine;

namespace {
// Operator new of this test program records the largest block a thread asks for while it watches.
thread_local bool t_watchAllocations = false;
thread_local size_t t_largestAllocation = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (t_watchAllocations && size > t_largestAllocation)
        t_largestAllocation = size;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr uint kText = 0x3060028;
constexpr uint kTyped = 0x3060029;
constexpr uint kTypedExtra = 0x3060022;
constexpr uint kEvent = 0x306003f;
constexpr uint kUndone = 0x3060043;
constexpr uint kShielding = 0x306002b;
constexpr uint kShieldingSensitive = 0x3060036;
constexpr uint kMessageToTop = 0x306004e;

// The engine with its event fill replaced by a recorder, so the decoder's calls can be counted.
class FillRecordingEngine : public ContactsEngineImpl {
public:
    using ContactsEngineImpl::fillEventData;

    void fillEventData(std::vector<quint64> members, SessionPtr& sessionPtr) override
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_fills.emplace_back(std::move(members), sessionPtr);
    }

    std::vector<std::pair<std::vector<quint64>, SessionPtr>> fills() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_fills;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::vector<quint64>, SessionPtr>> m_fills;
};

std::string eventPayload()
{
    return ChatMsg::serializeEventData({ 502, 503 });
}

std::string eventBinary(quint32 declaredLen, const std::string& payload)
{
    BinaryWriter w;
    w << quint16(ChatMsg::EventMembersRemoved) << quint64(501) << declaredLen;
    w.writeBinary(payload.data(), uint(payload.size()));
    return w.data();
}

std::string eventBinary()
{
    return eventBinary(quint32(eventPayload().size()), eventPayload());
}

QString eventText()
{
    std::vector<quint64> uids;
    const std::string payload = eventPayload();
    return ChatMsg::deserializeEventData(ChatMsg::EventMembersRemoved, 501, uint(payload.size()), payload.data(),
                                         uids);
}

std::string textBinary(const std::string& json)
{
    BinaryWriter w;
    w << quint64(0x1111) << json;
    return w.data();
}

std::string typedBinary(quint16 type, const std::string& json)
{
    BinaryWriter w;
    w << quint64(0x1111) << type << json;
    return w.data();
}

std::string typedExtraBinary(quint16 type, const std::string& json)
{
    BinaryWriter w;
    w << quint64(0x1111) << type << quint64(0x2222) << json;
    return w.data();
}

std::string noteBinary(quint64 msgID, quint32 value, const std::string& text)
{
    BinaryWriter w;
    w << msgID << value << quint64(0x3333) << text;
    return w.data();
}

std::string topBinary(quint64 msgID, quint8 value, const std::string& text)
{
    BinaryWriter w;
    w << msgID << value << quint64(0x3333) << text;
    return w.data();
}

SessionNote note(quint64 msgID, uint value, const QString& text)
{
    SessionNote n;
    n.isSet = true;
    n.msgID = msgID;
    n.value = value;
    n.text = text;
    return n;
}

// What a fresh session from the snapshot handler holds before its binary is decoded.
Session::Data startState()
{
    Session::Data d;
    d.clusterID = ClusterID(77, ClusterType(2));
    d.strTalker = QStringLiteral("talker before");
    d.msgContent = QStringLiteral("content before");
    return d;
}

void expectSessionData(const Session::Data& expected, const Session& actual)
{
    const Session::Data d = actual.data();
    EXPECT_EQ(d.msgType, expected.msgType);
    EXPECT_EQ(d.strTalker, expected.strTalker);
    EXPECT_EQ(d.msgContent, expected.msgContent);
    EXPECT_EQ(d.msgIsUndone, expected.msgIsUndone);
    EXPECT_EQ(d.shieldingNote, expected.shieldingNote);
    EXPECT_EQ(d.shieldingSensitiveNote, expected.shieldingSensitiveNote);
    EXPECT_EQ(d.messageToTopNote, expected.messageToTopNote);
    EXPECT_EQ(d.clusterID, expected.clusterID);
}

struct CommandCase {
    const char* name;
    uint command;
    std::string binary;
    std::function<void(Session::Data&)> change; // applied to startState()
};

class SnapBinary : public ::testing::Test {
protected:
    SessionPtr freshSession() const
    {
        auto session = std::make_shared<Session>();
        session->setData(startState());
        return session;
    }

    SessionPtr decode(uint command, std::string binary, bool fill = true)
    {
        SessionPtr session = freshSession();
        // An exact-size heap copy, so a read past the end is a real overrun for the sanitizers.
        std::vector<char> bytes(binary.begin(), binary.end());
        engine.updateSessionFromSnapBinary(command, uint(bytes.size()), bytes.empty() ? nullptr : bytes.data(),
                                           session, fill);
        return session;
    }

    TestSupport::ScopedDataDir dataDir;
    RecordingTransportScope transport;
    FillRecordingEngine engine;
};

TEST_F(SnapBinary, EachCommandWritesItsFields)
{
    const std::vector<CommandCase> cases = {
        { "text sets type 0 and both JSON keys", kText,
          textBinary(R"({"strTalker":"Ann","content":"hello"})"),
          [](Session::Data& d) {
              d.msgType = 0;
              d.strTalker = QStringLiteral("Ann");
              d.msgContent = QStringLiteral("hello");
          } },
        { "text with only content keeps the talker", kText, textBinary(R"({"content":"only"})"),
          [](Session::Data& d) {
              d.msgType = 0;
              d.msgContent = QStringLiteral("only");
          } },
        { "typed sets the type read", kTyped, typedBinary(42, R"({"strTalker":"Bo"})"),
          [](Session::Data& d) {
              d.msgType = 42;
              d.strTalker = QStringLiteral("Bo");
          } },
        { "typed with empty JSON still sets the type", kTyped, typedBinary(43, ""),
          [](Session::Data& d) { d.msgType = 43; } },
        { "typed with a skipped field after the type", kTypedExtra,
          typedExtraBinary(44, R"({"content":"extra","strTalker":"Cy"})"),
          [](Session::Data& d) {
              d.msgType = 44;
              d.strTalker = QStringLiteral("Cy");
              d.msgContent = QStringLiteral("extra");
          } },
        { "JSON is read up to its first NUL", kText, textBinary(std::string(R"({"content":"cut"})") + '\0' + "junk"),
          [](Session::Data& d) {
              d.msgType = 0;
              d.msgContent = QStringLiteral("cut");
          } },
        { "UTF-8 JSON texts", kText, textBinary("{\"strTalker\":\"\xc3\xa9lan\",\"content\":\"\xe4\xbd\xa0\"}"),
          [](Session::Data& d) {
              d.msgType = 0;
              d.strTalker = QString::fromUtf8("\xc3\xa9lan");
              d.msgContent = QString::fromUtf8("\xe4\xbd\xa0");
          } },
        { "event sets type 7 and its text", kEvent, eventBinary(),
          [](Session::Data& d) {
              d.msgType = 7;
              d.msgContent = eventText();
          } },
        { "undone reads nothing and ignores its bytes", kUndone, std::string("\x01\x02\x03", 3),
          [](Session::Data& d) {
              d.msgType = 101;
              d.msgIsUndone = true;
          } },
        { "undone without bytes", kUndone, std::string(),
          [](Session::Data& d) {
              d.msgType = 101;
              d.msgIsUndone = true;
          } },
        { "shielding note", kShielding, noteBinary(9001, 7, "blocked \xc3\xbc"),
          [](Session::Data& d) { d.shieldingNote = note(9001, 7, QString::fromUtf8("blocked \xc3\xbc")); } },
        { "sensitive shielding note", kShieldingSensitive, noteBinary(9002, 0xFFFFFFFFu, "sensitive"),
          [](Session::Data& d) { d.shieldingSensitiveNote = note(9002, 0xFFFFFFFFu, QStringLiteral("sensitive")); } },
        { "pinning note", kMessageToTop, topBinary(9003, 0xFE, "pinned"),
          [](Session::Data& d) { d.messageToTopNote = note(9003, 0xFE, QStringLiteral("pinned")); } },
        { "command 0 is not decoded", 0, typedBinary(42, R"({"content":"x"})"), [](Session::Data&) {} },
        { "an unknown command is not decoded", 0x3060099, typedBinary(42, R"({"content":"x"})"),
          [](Session::Data&) {} },
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session::Data expected = startState();
        c.change(expected);
        expectSessionData(expected, *decode(c.command, c.binary));
    }
}

TEST_F(SnapBinary, JsonThatIsNotAnObjectOnlySetsTheType)
{
    const std::vector<std::string> texts = {
        "[1,2]", R"("content")", "42", "null", "not json", R"({"content":"unclosed")", std::string("\0{}", 3),
    };
    for (const std::string& json : texts) {
        SCOPED_TRACE(json);
        Session::Data expected = startState();
        expected.msgType = 0;
        expectSessionData(expected, *decode(kText, textBinary(json)));
        expected.msgType = 45;
        expectSessionData(expected, *decode(kTyped, typedBinary(45, json)));
    }
}

TEST_F(SnapBinary, EventFillGetsTheMentionedUidsAndTheSession)
{
    const SessionPtr session = decode(kEvent, eventBinary());
    const auto fills = engine.fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].first, (std::vector<quint64> { 501, 502, 503 }));
    EXPECT_EQ(fills[0].second, session);
    EXPECT_EQ(engine.snapshotFillCount(), 1);
}

TEST_F(SnapBinary, AtMostThirtyOneEventFillsPerSnapshotRequest)
{
    std::vector<SessionPtr> sessions;
    for (int i = 0; i < 32; ++i)
        sessions.push_back(decode(kEvent, eventBinary()));

    const auto fills = engine.fills();
    ASSERT_EQ(fills.size(), 31u); // the 31st (count 30 before it) is filled, the 32nd is not
    EXPECT_EQ(fills.back().second, sessions[30]);
    EXPECT_EQ(engine.snapshotFillCount(), 31);
    // The unfilled session still shows the decoded event text.
    EXPECT_EQ(sessions[31]->msgType(), 7u);
    EXPECT_EQ(sessions[31]->msgContent(), eventText());

    // A new snapshot request allows new fills.
    engine.requestClusterSnapshot();
    EXPECT_EQ(engine.snapshotFillCount(), 0);
    decode(kEvent, eventBinary());
    EXPECT_EQ(engine.fills().size(), 32u);
}

TEST_F(SnapBinary, WithoutFillTheCountIsNeitherReadNorRaised)
{
    for (int i = 0; i < 40; ++i)
        decode(kEvent, eventBinary(), false);
    EXPECT_TRUE(engine.fills().empty());
    EXPECT_EQ(engine.snapshotFillCount(), 0);
    decode(kEvent, eventBinary());
    EXPECT_EQ(engine.fills().size(), 1u);
}

TEST_F(SnapBinary, ConcurrentDecodersShareTheFillLimit)
{
    // The host may decode on its own thread while the engine thread does: the limit must hold across both.
    auto decodeMany = [this] {
        for (int i = 0; i < 100; ++i)
            decode(kEvent, eventBinary());
    };
    std::thread host(decodeMany);
    decodeMany();
    host.join();
    EXPECT_EQ(engine.fills().size(), 31u);
    EXPECT_EQ(engine.snapshotFillCount(), 31);
}

TEST_F(SnapBinary, TruncatedBinariesReadTheMissingValuesAsZero)
{
    const std::string typed = typedBinary(42, R"({"content":"x"})");
    const std::string event = eventBinary();
    const uint eventHeader = 2 + 8 + 4;
    const uint eventCut = eventHeader + 4 + 8 + 3; // inside the second uid: the payload is cut too
    const std::string cutPayload = event.substr(eventHeader, eventCut - eventHeader);
    std::vector<quint64> cutUids;
    const QString cutText = ChatMsg::deserializeEventData(ChatMsg::EventMembersRemoved, 501, uint(cutPayload.size()),
                                                          cutPayload.data(), cutUids);
    ASSERT_EQ(cutUids, (std::vector<quint64> { 501, 502 }));
    const std::string shielding = noteBinary(9001, 7, "blocked");
    const std::string top = topBinary(9003, 0xFE, "pinned");

    const std::vector<CommandCase> cases = {
        { "text without bytes still sets type 0", kText, std::string(), [](Session::Data& d) { d.msgType = 0; } },
        { "text cut inside its JSON", kText, textBinary(R"({"content":"x"})").substr(0, 14),
          [](Session::Data& d) { d.msgType = 0; } },
        { "typed cut inside its type", kTyped, typed.substr(0, 9), [](Session::Data& d) { d.msgType = 0; } },
        { "typed cut inside its JSON", kTyped, typed.substr(0, typed.size() - 1),
          [](Session::Data& d) { d.msgType = 42; } },
        { "typed with extra field cut inside the skipped field", kTypedExtra,
          typedExtraBinary(44, R"({"content":"x"})").substr(0, 8 + 2 + 3), [](Session::Data& d) { d.msgType = 44; } },
        { "event without bytes", kEvent, std::string(),
          [](Session::Data& d) {
              d.msgType = 7;
              d.msgContent = QString();
          } },
        { "event cut inside its event kind", kEvent, event.substr(0, 1),
          [](Session::Data& d) {
              d.msgType = 7;
              d.msgContent = QString();
          } },
        { "event cut inside its payload", kEvent, event.substr(0, eventCut),
          [&](Session::Data& d) {
              d.msgType = 7;
              d.msgContent = cutText;
          } },
        { "shielding without bytes", kShielding, std::string(),
          [](Session::Data& d) { d.shieldingNote = note(0, 0, QString()); } },
        { "shielding cut inside its text", kShielding, shielding.substr(0, shielding.size() - 2),
          [](Session::Data& d) { d.shieldingNote = note(9001, 7, QString()); } },
        { "sensitive shielding cut after its message id", kShieldingSensitive, shielding.substr(0, 8),
          [](Session::Data& d) { d.shieldingSensitiveNote = note(9001, 0, QString()); } },
        { "pinning cut inside the skipped field", kMessageToTop, top.substr(0, 8 + 1 + 4),
          [](Session::Data& d) { d.messageToTopNote = note(9003, 0xFE, QString()); } },
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session::Data expected = startState();
        c.change(expected);
        expectSessionData(expected, *decode(c.command, c.binary, false));
    }

    // The event fill still starts, with the uids the bytes that are there name.
    decode(kEvent, event.substr(0, eventCut));
    const auto fills = engine.fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].first, cutUids);
}

TEST_F(SnapBinary, EventLengthBeyondTheBytesLeftTakesTheBytesThatAreThere)
{
    const std::string payload = eventPayload();
    const std::vector<quint32> declared = { quint32(payload.size() + 1), 0x7FFFFFFFu, 0xFFFFFFFFu };
    for (quint32 len : declared) {
        SCOPED_TRACE(len);
        Session::Data expected = startState();
        expected.msgType = 7;
        expected.msgContent = eventText();
        t_largestAllocation = 0;
        t_watchAllocations = true;
        const SessionPtr session = decode(kEvent, eventBinary(len, payload));
        t_watchAllocations = false;
        expectSessionData(expected, *session);
        EXPECT_LT(t_largestAllocation, 4096u);
    }
    const auto fills = engine.fills();
    ASSERT_EQ(fills.size(), declared.size());
    for (const auto& fill : fills)
        EXPECT_EQ(fill.first, (std::vector<quint64> { 501, 502, 503 }));
}

TEST_F(SnapBinary, EventHandsOnOnlyTheDeclaredBytes)
{
    // Bytes after the declared payload are not part of the event: a shorter length cuts the text.
    const std::string payload = ChatMsg::serializeEventData({ 502 }, QStringLiteral("new name"));
    const quint32 withoutText = 4 + 8;
    const SessionPtr session = decode(kEvent, eventBinary(withoutText, payload));

    std::vector<quint64> uids;
    const QString expected = ChatMsg::deserializeEventData(ChatMsg::EventMembersRemoved, 501, withoutText,
                                                           payload.data(), uids);
    EXPECT_EQ(session->msgType(), 7u);
    EXPECT_EQ(session->msgContent(), expected);
    const auto fills = engine.fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].first, uids);
}

TEST_F(SnapBinary, NullInputsAreHarmless)
{
    SessionPtr none;
    char byte = 0;
    engine.updateSessionFromSnapBinary(kText, 1, &byte, none, true);
    EXPECT_EQ(none, nullptr);

    // No bytes, whatever the length claims: read as an empty binary.
    SessionPtr session = freshSession();
    engine.updateSessionFromSnapBinary(kEvent, 1000, nullptr, session, false);
    Session::Data expected = startState();
    expected.msgType = 7;
    expected.msgContent = QString();
    expectSessionData(expected, *session);
    session = freshSession();
    engine.updateSessionFromSnapBinary(kShielding, 1000, nullptr, session, false);
    expected = startState();
    expected.shieldingNote = note(0, 0, QString());
    expectSessionData(expected, *session);
}

} // namespace
