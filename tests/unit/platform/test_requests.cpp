/*
 * Exercises the request classes through their shared life cycle: SetParams validates and stores
 * the parameters, Send hands an accepted request to the installed ServerTransport, and GetSequence
 * reports the number that send gave it. Tables of lambdas drive the validation tests, one row per
 * request or per id argument, so one loop covers many classes. The later tests install a
 * RecordingTransportScope and read back what was sent. The transport and the fault switches are
 * process-wide state, which is why the tests share a fixture that clears the transport first and
 * resets both afterwards.
 */
#include "support/RecordingTransport.h"

#include <ZUVServerProxy/Requests.h>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Isolates a test from process-wide state. A test starts with no transport, so Send fails unless
// the test installs a recorder, and it leaves no fault switch set for the next one.
class RequestsTest : public ::testing::Test {
protected:
    // install returns the transport it replaces; that value is kept so that TearDown can put it
    // back.
    void SetUp() override { m_previous = ServerTransport::install(nullptr); }
    void TearDown() override
    {
        // Both fault switches are static and outlive the requests they act on. Left set, they
        // would make SetParams fail in later tests that expect it to succeed.
        IRequest::setFailParams(nullptr);
        IRequest::setFailParamsIf({});
        ServerTransport::install(m_previous);
    }

private:
    // Shared ownership keeps the replaced transport alive while it is not installed.
    std::shared_ptr<ServerTransport> m_previous;
};

// Builds n entries with distinct ids and types alternating between 0 and 1: n = 3 gives {1000, 0},
// {1001, 1}, {1002, 0}. Since neighbours differ, a request that reordered or dropped entries would
// no longer compare equal to its input.
std::vector<IRequest::BatchGroupInfo_s> clusterBatch(size_t n)
{
    std::vector<IRequest::BatchGroupInfo_s> batch;
    for (size_t i = 0; i < n; ++i)
        batch.push_back({ quint64(1000 + i), ushort(i % 2) });
    return batch;
}

// The last value of an entry is its index, so n = 2 gives {1000, 0, 0} and {1001, 0, 1}. The first
// entry therefore also covers a zero in that place.
std::vector<IRequest::GroupMemberByTimeTag_s> memberBatch(size_t n)
{
    std::vector<IRequest::GroupMemberByTimeTag_s> batch;
    for (size_t i = 0; i < n; ++i)
        batch.push_back({ quint64(1000 + i), 0, quint64(i) });
    return batch;
}

// Counts up from 0, so the one-entry batch is just {0}. That makes the size-1 row also a check
// that a lone zero uid is accepted, unlike in the single-id requests further down.
std::vector<quint64> uidBatch(size_t n)
{
    std::vector<quint64> uids;
    for (size_t i = 0; i < n; ++i)
        uids.push_back(quint64(i)); // includes uid 0: batches pass zero uids on
    return uids;
}

// Every batched request, filled with a batch of n entries; true when SetParams accepted it and kept the batch.
struct BatchCase {
    const char* name;
    // Returns what SetParams returned and reports through keptBatch whether the getters give back
    // the input. The second value means something just when the first is true.
    std::function<bool(size_t n, bool& keptBatch)> fill;
};

// Makes the row for a request whose SetParams takes the option first and the batch second. The
// name is stored as a bare pointer, so pass a string literal or something that lives as long as
// the static table.
template <class T> BatchCase clusterBatchCase(const char* name)
{
    return { name, [](size_t n, bool& kept) {
                T request;
                const auto batch = clusterBatch(n);
                const bool ok = request.SetParams(2, batch);
                // Compares with the local batch, not with a size, so contents and order count too.
                // The option is checked along with it, which would expose a request that stored
                // the batch but lost the 2.
                kept = request.batch() == batch && request.option() == 2;
                return ok;
            } };
}

// Counterpart for requests that take the uids first. Their second argument is passed as 0 and is
// not part of the kept check.
template <class T> BatchCase uidBatchCase(const char* name)
{
    return { name, [](size_t n, bool& kept) {
                T request;
                const auto uids = uidBatch(n);
                const bool ok = request.SetParams(uids, 0);
                kept = request.uids() == uids;
                return ok;
            } };
}

// The table is built on the first call and lives until the program ends, so handing out a
// reference is fine. A new batched request needs a row here to get the size checks.
const std::vector<BatchCase>& batchCases()
{
    static const std::vector<BatchCase> cases = {
        clusterBatchCase<GetBatchGroupInfoRequest>("GetBatchGroupInfoRequest"),
        clusterBatchCase<GetBatchGroupUserCfgInfoRequest>("GetBatchGroupUserCfgInfoRequest"),
        clusterBatchCase<GetBatchGroupInfoCfgRequest>("GetBatchGroupInfoCfgRequest"),
        clusterBatchCase<GetBatchOfficalGroupUserCfgInfoRequest>("GetBatchOfficalGroupUserCfgInfoRequest"),
        { "GetBatchGroupMemberByTimeTagRequest",
            [](size_t n, bool& kept) {
                // Written out by hand because its entries have another type and its batch comes
                // before the option, so neither template above fits.
                GetBatchGroupMemberByTimeTagRequest request;
                const auto batch = memberBatch(n);
                const bool ok = request.SetParams(batch, 10);
                kept = request.batch() == batch && request.option() == 10;
                return ok;
            } },
        uidBatchCase<GetBatchUserGeneralInfoTimeRequest>("GetBatchUserGeneralInfoTimeRequest"),
        uidBatchCase<GetBatchUserGeneralInfoRequest>("GetBatchUserGeneralInfoRequest"),
    };
    return cases;
}

TEST_F(RequestsTest, BatchesCarryOneTo255Entries)
{
    // The rows sit on both sides of the two limits. 600 adds something 256 does not: cut down to
    // one byte, 256 becomes 0 and would still be refused, but 600 becomes 88 and would pass a
    // check made after such a narrowing.
    const struct {
        size_t size;
        bool accepted;
    } sizes[] = { { 0, false }, { 1, true }, { 255, true }, { 256, false }, { 600, false } };

    for (const BatchCase& batchCase : batchCases()) {
        for (const auto& size : sizes) {
            // The expectations below run for 7 requests times 5 sizes, so without the trace a
            // failure would not tell which of the 35 combinations broke.
            SCOPED_TRACE(std::string(batchCase.name) + " with " + std::to_string(size.size) + " entries");
            bool kept = false;
            EXPECT_EQ(batchCase.fill(size.size, kept), size.accepted);
            // After a refusal, what the request holds is left open, so kept is judged just for
            // accepted sizes.
            if (size.accepted) {
                EXPECT_TRUE(kept);
            }
        }
    }
}

// Requests about one cluster or one user: the id is the whole point, so 0 is refused; any other id is taken.
struct IdCase {
    const char* name;
    // Builds a fresh request on each call, so a refusal cannot influence the next id tried.
    std::function<bool(quint64 id)> fill;
};

// Where SetParams takes two ids, the request has two rows: one varies the cluster id, the other
// the message or member id. The id not under test stays at a fixed non-zero value such as 5 or 7,
// so a refusal can come just from the id being varied.
const std::vector<IdCase>& idCases()
{
    static const std::vector<IdCase> cases = {
        { "GetGroupInfoRequest", [](quint64 id) { return GetGroupInfoRequest().SetParams(id, 0); } },
        { "GetGroupMemberListRequest",
            [](quint64 id) { return GetGroupMemberListRequest().SetParams(id, 0, 0, {}, false); } },
        { "GetGroupMemberInfoByTimeTagRequest",
            [](quint64 id) { return GetGroupMemberInfoByTimeTagRequest().SetParams(id, 0, 0); } },
        { "SetChatOnTopRequest (cluster)",
            [](quint64 id) { return SetChatOnTopRequest().SetParams(id, 0, 5, 1, 9, std::string(), 0, nullptr); } },
        { "SetChatOnTopRequest (message)",
            [](quint64 id) { return SetChatOnTopRequest().SetParams(5, 0, id, 1, 9, std::string(), 0, nullptr); } },
        { "CloseChatOnTopRequest (cluster)", [](quint64 id) { return CloseChatOnTopRequest().SetParams(id, 0, 5); } },
        { "CloseChatOnTopRequest (message)", [](quint64 id) { return CloseChatOnTopRequest().SetParams(5, 0, id); } },
        { "GetChatOnTopIDListRequest", [](quint64 id) { return GetChatOnTopIDListRequest().SetParams(id, 0); } },
        { "ContactAddRequest", [](quint64 id) { return ContactAddRequest().SetParams(id, "hi", ""); } },
        { "ContactDeleteRequest", [](quint64 id) { return ContactDeleteRequest().SetParams(id); } },
        { "AddGroupMemberRequest",
            [](quint64 id) {
                // One member is passed so that an empty list cannot be the cause of a refusal; the
                // empty list has its own row in the next test.
                return AddGroupMemberRequest().SetParams(id, 0, { { 7, 1 } });
            } },
        { "DeleteGroupMemberRequest", [](quint64 id) { return DeleteGroupMemberRequest().SetParams(id, 0, { 7 }); } },
        { "GroupQuitRequest", [](quint64 id) { return GroupQuitRequest().SetParams(id, 0); } },
        { "ModifyGroupStatusRequest", [](quint64 id) { return ModifyGroupStatusRequest().SetParams(id, 0, 1); } },
        { "GroupRenameRequest", [](quint64 id) { return GroupRenameRequest().SetParams(id, 0, "n"); } },
        { "SetGroupBriefRequest", [](quint64 id) { return SetGroupBriefRequest().SetParams(id, 0, "b"); } },
        { "SetGroupNoticeRequest", [](quint64 id) { return SetGroupNoticeRequest().SetParams(id, 0, "n"); } },
        { "ModifyGroupAliasRequest", [](quint64 id) { return ModifyGroupAliasRequest().SetParams(id, 0, "a"); } },
        { "ModifyMemberGroupCardRequest (cluster)",
            [](quint64 id) { return ModifyMemberGroupCardRequest().SetParams(id, 0, 7, "n", 1, "t", "e", "c"); } },
        { "ModifyMemberGroupCardRequest (member)",
            [](quint64 id) { return ModifyMemberGroupCardRequest().SetParams(5, 0, id, "n", 1, "t", "e", "c"); } },
        { "CreateSingleChatGroupRequest", [](quint64 id) { return CreateSingleChatGroupRequest().SetParams(id); } },
        { "SetGroupGlobalSettingRequest",
            [](quint64 id) { return SetGroupGlobalSettingRequest().SetParams(id, 0, 1, 1); } },
        { "SetGroupMemberSilenceRequest (cluster)",
            [](quint64 id) { return SetGroupMemberSilenceRequest().SetParams(id, 0, 7, 1, 60); } },
        { "SetGroupMemberSilenceRequest (member)",
            [](quint64 id) { return SetGroupMemberSilenceRequest().SetParams(5, 0, id, 1, 60); } },
        { "ApplyCancelGroupMemberSilenceRequest",
            [](quint64 id) { return ApplyCancelGroupMemberSilenceRequest().SetParams(id, 0); } },
        { "SetGroupMsgFlagRequest", [](quint64 id) { return SetGroupMsgFlagRequest().SetParams(id, 0, 0, 2); } },
        { "GetUserPrivacyCfgRequest", [](quint64 id) { return GetUserPrivacyCfgRequest().SetParams(id); } },
    };
    return cases;
}

// Tries 0 and then the two ends of the legal range. The largest value, 18446744073709551615, would
// read as -1 if the id were treated as signed, so a check written as "greater than zero" on a
// signed type would fail here.
TEST_F(RequestsTest, ZeroIdIsRefusedWhereTheIdIsThePoint)
{
    for (const IdCase& idCase : idCases()) {
        SCOPED_TRACE(idCase.name);
        EXPECT_FALSE(idCase.fill(0));
        EXPECT_TRUE(idCase.fill(1));
        EXPECT_TRUE(idCase.fill(~quint64(0)));
    }
}

// Values the engine really sends that a careless check would refuse.
TEST_F(RequestsTest, LegalZerosAndEmptiesAreAccepted)
{
    // Each row passes a zero, an empty list or an empty string in a place where it carries
    // meaning, while the ids that must not be zero stay non-zero. A stricter check added to one of
    // these SetParams shows up under the row's description.
    const struct {
        const char* what;
        std::function<bool()> fill;
    } cases[] = {
        { "official snapshot from time tag 0", [] { return GetGroupSnapshotNewRequest().SetParams(0); } },
        { "snapshot from time tag 0", [] { return GetGroupSnapshotNew2Request().SetParams(0); } },
        { "member list of an unstored cluster (time tag 0)",
            [] { return GetGroupMemberInfoByTimeTagRequest().SetParams(5, 0, 0); } },
        { "all members: scope 0, no uids", [] { return GetGroupMemberListRequest().SetParams(5, 0, 0, {}, false); } },
        { "cluster of type 0", [] { return GetGroupInfoRequest().SetParams(5, 0); } },
        { "creation without members", [] { return GroupCreateRequest().SetParams(2, 0, 9, {}, "name"); } },
        { "addition without members", [] { return AddGroupMemberRequest().SetParams(5, 0, {}); } },
        { "pin without extra data",
            [] { return SetChatOnTopRequest().SetParams(5, 0, 6, 0, 9, std::string(), 0, nullptr); } },
        { "unmute with duration 0", [] { return SetGroupMemberSilenceRequest().SetParams(5, 0, 7, 0, 0); } },
        { "clearing a flag", [] { return SetGroupMsgFlagRequest().SetParams(5, 0, 0, 8); } },
        { "clearing a notice", [] { return SetGroupNoticeRequest().SetParams(5, 0, std::string()); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fill());
    }
}

TEST_F(RequestsTest, RefusesWhatCannotBeSent)
{
    // The pair differs in the search text alone, so the refusal is tied to the empty text and not
    // to the first argument.
    EXPECT_FALSE(AccurateSearchUserRequest().SetParams(1, std::string()));
    EXPECT_TRUE(AccurateSearchUserRequest().SetParams(1, "13800000000"));
    // A length with no bytes behind it would be read from nowhere.
    EXPECT_FALSE(SetChatOnTopRequest().SetParams(5, 0, 6, 1, 9, std::string(), 4, nullptr));
}

// The name is what recorders and the simulated server dispatch on; clone() must keep the dynamic type.
TEST_F(RequestsTest, EveryRequestNamesItsClassAndClonesItsType)
{
    const std::vector<IRequest::AddMember_s> members = { { 3, 1 } };
    std::vector<std::pair<const char*, std::shared_ptr<IRequest>>> all;
    // ASSERT_TRUE returns from this lambda, not from the test. A refused request is reported and
    // left out of the list, and the remaining ones are still filled and checked.
    auto add = [&all](const char* name, std::shared_ptr<IRequest> request, bool filled) {
        ASSERT_TRUE(filled) << name;
        all.emplace_back(name, std::move(request));
    };
// SetParams has a different signature in each class, so it must be called on the concrete type
// before the pointer is stored as IRequest. #Class turns the class name itself into the expected
// text, so the two cannot drift apart, and the do/while wrapper makes each use a single statement.
#define FILLED(Class, ...)                                                                                             \
    do {                                                                                                               \
        auto request = std::make_shared<Class>();                                                                      \
        const bool filled = request->SetParams(__VA_ARGS__);                                                           \
        add(#Class, request, filled);                                                                                  \
    } while (false)
    FILLED(GetBatchGroupInfoRequest, 2, clusterBatch(1));
    FILLED(GetBatchGroupUserCfgInfoRequest, 2, clusterBatch(1));
    FILLED(GetBatchGroupInfoCfgRequest, 2, clusterBatch(1));
    FILLED(GetBatchOfficalGroupUserCfgInfoRequest, 2, clusterBatch(1));
    FILLED(GetBatchGroupMemberByTimeTagRequest, memberBatch(1), 10);
    FILLED(GetBatchUserGeneralInfoTimeRequest, uidBatch(1), 0);
    FILLED(GetBatchUserGeneralInfoRequest, uidBatch(1), 0);
    FILLED(GetGroupMemberListRequest, 5, 0, 1, { 7 }, false);
    FILLED(GetGroupMemberInfoByTimeTagRequest, 5, 0, 0);
    FILLED(GetGroupInfoRequest, 5, 0);
    FILLED(GetGroupSnapshotNewRequest, 0);
    FILLED(GetGroupSnapshotNew2Request, 0);
    FILLED(SetChatOnTopRequest, 5, 0, 6, 1, 9, std::string(), 0, nullptr);
    FILLED(CloseChatOnTopRequest, 5, 0, 6);
    FILLED(GetChatOnTopIDListRequest, 5, 0);
    FILLED(ContactAddRequest, 7, "hi", "");
    FILLED(ContactDeleteRequest, 7);
    FILLED(GroupCreateRequest, 2, 0, 9, members, "name");
    FILLED(AddGroupMemberRequest, 5, 0, members);
    FILLED(DeleteGroupMemberRequest, 5, 0, { 3 });
    FILLED(GroupQuitRequest, 5, 0);
    FILLED(ModifyGroupStatusRequest, 5, 0, 1);
    FILLED(GroupRenameRequest, 5, 0, "n");
    FILLED(SetGroupBriefRequest, 5, 0, "b");
    FILLED(SetGroupNoticeRequest, 5, 0, "n");
    FILLED(ModifyGroupAliasRequest, 5, 0, "a");
    FILLED(ModifyMemberGroupCardRequest, 5, 0, 7, "n", 1, "t", "e", "c");
    FILLED(CreateSingleChatGroupRequest, 7);
    FILLED(SetGroupGlobalSettingRequest, 5, 0, 1, 1);
    FILLED(SetGroupMemberSilenceRequest, 5, 0, 7, 1, 60);
    FILLED(ApplyCancelGroupMemberSilenceRequest, 5, 0);
    FILLED(SetGroupMsgFlagRequest, 5, 0, 1, 4);
    FILLED(AccurateSearchUserRequest, 1, "x");
    FILLED(GetUserPrivacyCfgRequest, 7);
#undef FILLED

    // A set drops duplicates, so the size comparison at the end fails if a class was listed twice
    // or two entries share a name.
    std::set<std::string> names;
    for (const auto& entry : all) {
        SCOPED_TRACE(entry.first);
        EXPECT_STREQ(entry.second->name(), entry.first);
        const std::shared_ptr<const IRequest> copy = entry.second->clone();
        EXPECT_STREQ(copy->name(), entry.first);
        // typeid on a dereferenced polymorphic object gives its dynamic type. A class that merely
        // inherited clone() from a concrete parent would come back as that parent and fail here,
        // even if its name happened to match.
        EXPECT_EQ(typeid(*copy), typeid(*entry.second));
        // The copy must also carry the accepted state, not just the parameters, since the recorder
        // works with copies.
        EXPECT_TRUE(copy->isFilled());
        names.insert(entry.first);
    }
    EXPECT_EQ(names.size(), all.size());
}

// Neighbouring arguments of the same type get different values, so two that were swapped on the
// way into the fields would show up: 5, 3, 7 and 2 for the numbers, four different words for the
// strings.
TEST_F(RequestsTest, ParametersKeepTheirOrder)
{
    ModifyMemberGroupCardRequest card;
    ASSERT_TRUE(card.SetParams(5, 3, 7, "nick", 2, "tel", "mail", "note"));
    EXPECT_EQ(card.clusterId(), 5u);
    EXPECT_EQ(card.clusterType(), 3);
    EXPECT_EQ(card.uid(), 7u);
    EXPECT_EQ(card.nickname(), "nick");
    EXPECT_EQ(card.gender(), 2);
    EXPECT_EQ(card.telephone(), "tel");
    EXPECT_EQ(card.email(), "mail");
    EXPECT_EQ(card.comment(), "note");

    GroupCreateRequest create;
    ASSERT_TRUE(create.SetParams(2, 1, 9, { { 3, 2 }, { 7, 1 } }, "class"));
    EXPECT_EQ(create.clusterType(), 2);
    EXPECT_EQ(create.authType(), 1);
    EXPECT_EQ(create.ownerUid(), 9u);
    // The extra parentheses are needed: commas inside braces would otherwise split the macro's
    // arguments. The first pair is {3, 2} and not in ascending order, so sorting or swapping would
    // be noticed.
    EXPECT_EQ(create.members(), (std::vector<IRequest::AddMember_s> { { 3, 2 }, { 7, 1 } }));
    EXPECT_EQ(create.clusterName(), "class");
}

TEST_F(RequestsTest, PinDataIsCopiedAtFill)
{
    char buffer[] = "abcd";
    SetChatOnTopRequest pin;
    ASSERT_TRUE(pin.SetParams(5, 0, 6, 1, 9, "text", 4, buffer));
    // Overwrites the caller's bytes after the fill. Had the request kept the pointer, data() would
    // now read "xxxx". The length 4 leaves out the terminating nul, which stays untouched in the
    // buffer.
    std::memset(buffer, 'x', 4);
    EXPECT_EQ(pin.data(), "abcd");
    EXPECT_EQ(pin.dataLength(), 4u);
    EXPECT_EQ(pin.text(), "text");
}

// The fixture has removed the transport, so a correctly filled request still gets -1. Being filled
// and having a transport are separate conditions for a send.
TEST_F(RequestsTest, SendWithoutTransportSendsNothing)
{
    GroupQuitRequest quit;
    ASSERT_TRUE(quit.SetParams(5, 0));
    EXPECT_EQ(quit.Send(), -1);

    // Installing a recorder afterwards shows nothing was queued somewhere on the way.
    RecordingTransportScope recorder;
    EXPECT_EQ(recorder->count(), 0u);
}

TEST_F(RequestsTest, RefusedRequestIsNotSent)
{
    RecordingTransportScope recorder;
    // This one has had no SetParams call at all; the next one had a call that was refused. Both
    // must behave the same on Send.
    GroupQuitRequest never;
    EXPECT_EQ(never.Send(), -1);

    GroupQuitRequest refused;
    ASSERT_FALSE(refused.SetParams(0, 0));
    EXPECT_EQ(refused.Send(), -1);
    // A failed Send uses up no number: 0 is what a request reports before its first successful
    // send.
    EXPECT_EQ(refused.GetSequence(), 0u);

    // A good fill followed by a refused one leaves the request unsendable.
    GroupQuitRequest refilled;
    ASSERT_TRUE(refilled.SetParams(5, 0));
    ASSERT_FALSE(refilled.SetParams(0, 0));
    EXPECT_EQ(refilled.Send(), -1);
    EXPECT_EQ(recorder->count(), 0u);
}

// The switch matches on the class name. The rename and brief requests take the same kinds of
// arguments, so a match on parameters instead of the class would make the second expectation fail.
TEST_F(RequestsTest, FaultSwitchFailsOneClassOnly)
{
    IRequest::setFailParams("GroupRenameRequest");
    EXPECT_FALSE(GroupRenameRequest().SetParams(5, 0, "n"));
    // Same shape, other class.
    EXPECT_TRUE(SetGroupBriefRequest().SetParams(5, 0, "b"));
    EXPECT_TRUE(GetGroupInfoRequest().SetParams(5, 0));

    IRequest::setFailParams("");
    EXPECT_TRUE(GroupRenameRequest().SetParams(5, 0, "n"));
}

// The predicate runs inside SetParams, after the values are stored; otherwise uid() could not be 8
// when it is asked. Its true result turns the fill into a refusal.
TEST_F(RequestsTest, FaultPredicateSeesTheFilledParameters)
{
    IRequest::setFailParamsIf([](const IRequest& request) {
        // as<> yields null for another class, so the null test must come first. It is also why the
        // ContactDeleteRequest with the same uid 8 goes through.
        const auto* create = request.as<CreateSingleChatGroupRequest>();
        return create && create->uid() == 8;
    });
    EXPECT_TRUE(CreateSingleChatGroupRequest().SetParams(7));
    EXPECT_FALSE(CreateSingleChatGroupRequest().SetParams(8));
    EXPECT_TRUE(CreateSingleChatGroupRequest().SetParams(9));
    EXPECT_TRUE(ContactDeleteRequest().SetParams(8));

    // An empty function switches the predicate off. Uid 8, refused a moment ago, is then accepted,
    // which shows that the predicate caused the refusal.
    IRequest::setFailParamsIf({});
    EXPECT_TRUE(CreateSingleChatGroupRequest().SetParams(8));
}

TEST_F(RequestsTest, SequencesIncreaseAndAreUniqueAcrossThreads)
{
    RecordingTransportScope recorder;
    constexpr int threads = 8;
    constexpr int perThread = 500;
    // Both vectors get their full outer size before a thread starts. Each worker then writes just
    // its own element, so no lock is needed and nothing is reallocated under another thread.
    std::vector<std::vector<uint>> sequences(threads);
    std::vector<std::thread::id> ids(threads);
    // Workers report through this one atomic flag, and the test thread turns it into an
    // expectation after the join.
    std::atomic<bool> allIncreasing { true };

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while workers are starting. The rest
        // is captured by reference and stays valid since the threads are joined before the test
        // returns.
        workers.emplace_back([&, t] {
            ids[t] = std::this_thread::get_id();
            for (int i = 0; i < perThread; ++i) {
                GetUserPrivacyCfgRequest request;
                // The uid encodes who sent the request and in which round; the + 1 keeps the first
                // one from being 0, which SetParams refuses.
                if (!request.SetParams(quint64(t * perThread + i + 1)) || request.Send() != 0)
                    allIncreasing = false;
                // The empty check guards back(), which is undefined on an empty vector in the
                // first round.
                if (!sequences[t].empty() && request.GetSequence() <= sequences[t].back())
                    allIncreasing = false;
                sequences[t].push_back(request.GetSequence());
            }
        });
    }
    // Joining must come before the vectors are read: it is what makes the workers' unsynchronised
    // writes visible here.
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_TRUE(allIncreasing);
    std::set<uint> unique;
    for (const auto& list : sequences)
        unique.insert(list.begin(), list.end());
    // Duplicates would shrink the set below 8 * 500 = 4000.
    EXPECT_EQ(unique.size(), size_t(threads * perThread));
    EXPECT_EQ(unique.count(0u), 0u);

    // Each record carries the sequence its sender read and the sender's thread.
    const auto records = recorder->requests();
    ASSERT_EQ(records.size(), size_t(threads * perThread));
    for (const auto& record : records) {
        const auto* request = record.request->as<GetUserPrivacyCfgRequest>();
        ASSERT_NE(request, nullptr);
        // Undoes the uid encoding: thread 2 in round 3 sent 2 * 500 + 3 + 1 = 1004, and 1003 / 500
        // = 2, 1003 % 500 = 3. Records can therefore be matched whatever order the threads
        // interleaved in.
        const int t = int((request->uid() - 1) / perThread);
        const int i = int((request->uid() - 1) % perThread);
        EXPECT_EQ(request->GetSequence(), sequences[t][i]);
        EXPECT_EQ(record.threadId, ids[t]);
    }
}

// Refills and resends one object. If the recorder held a pointer to it, both records would show
// the second cluster id and text.
TEST_F(RequestsTest, RecorderKeepsCopies)
{
    RecordingTransportScope recorder;
    GroupRenameRequest rename;
    ASSERT_TRUE(rename.SetParams(5, 0, "first"));
    ASSERT_EQ(rename.Send(), 0);
    // Read before the second Send, which gives the object a new sequence.
    const uint firstSequence = rename.GetSequence();
    ASSERT_TRUE(rename.SetParams(6, 1, "second"));
    ASSERT_EQ(rename.Send(), 0);

    const auto sent = recorder->requestsOf<GroupRenameRequest>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].get(), &rename);
    EXPECT_EQ(sent[0]->clusterId(), 5u);
    EXPECT_EQ(sent[0]->text(), "first");
    EXPECT_EQ(sent[0]->GetSequence(), firstSequence);
    EXPECT_EQ(sent[1]->clusterId(), 6u);
    EXPECT_EQ(sent[1]->text(), "second");
    EXPECT_EQ(sent[1]->GetSequence(), rename.GetSequence());
    EXPECT_GT(sent[1]->GetSequence(), firstSequence);
    // The send was made directly from the test, so the recorded thread is the current one.
    EXPECT_EQ(recorder->requests()[0].thread, QThread::currentThread());
}

TEST_F(RequestsTest, RecorderFiltersByClass)
{
    RecordingTransportScope recorder;
    GroupRenameRequest rename;
    ASSERT_TRUE(rename.SetParams(5, 0, "n"));
    SetGroupBriefRequest brief;
    ASSERT_TRUE(brief.SetParams(5, 0, "b"));
    rename.Send();
    brief.Send();
    rename.Send();

    // Three sends: two renames and one brief. Counting by name matches the exact class, whereas
    // requestsOf with the base class takes in both derived classes and so finds 2 + 1 = 3.
    EXPECT_EQ(recorder->count(), 3u);
    EXPECT_EQ(recorder->count("GroupRenameRequest"), 2u);
    EXPECT_EQ(recorder->count("SetGroupBriefRequest"), 1u);
    EXPECT_EQ(recorder->requestsOf<GroupRenameRequest>().size(), 2u);
    EXPECT_EQ(recorder->requestsOf<ClusterTextRequestBase>().size(), 3u);
    ASSERT_NE(recorder->lastOf<SetGroupBriefRequest>(), nullptr);
    // lastOf answers null when nothing matches, so callers need to check it before use.
    EXPECT_EQ(recorder->lastOf<GroupQuitRequest>(), nullptr);

    recorder->clear();
    EXPECT_EQ(recorder->count(), 0u);
}

// The hook answers from the sending thread, outside the recorder's lock: it may read the recorder and send.
TEST_F(RequestsTest, RecorderHookMaySendAndWaitersSeeItsWork)
{
    RecordingTransportScope recorder;
    // Atomic because the hook writes it on the sender thread while this thread reads it.
    std::atomic<size_t> seenByHook { 0 };
    recorder->setOnRequest([&](const RecordingTransport::Record& record) {
        // Would block if the recorder still held its lock while calling the hook. The result also
        // shows that the request is recorded before the hook runs.
        seenByHook = recorder->count();
        // Sending from the hook calls the hook again for the follow-up. This type check ends the
        // recursion, because the follow-up is not a GroupCreateRequest.
        if (record.request->as<GroupCreateRequest>()) {
            GetGroupMemberListRequest follow;
            if (follow.SetParams(77, 0, 0, {}, false))
                follow.Send();
        }
    });

    std::thread sender([] {
        GroupCreateRequest create;
        if (create.SetParams(2, 0, 9, {}, "c"))
            create.Send();
    });
    EXPECT_TRUE(recorder->waitForCount("GetGroupMemberListRequest", 1, 5s));
    // The waiter can wake while the sender is still inside the hook, so the join comes before the
    // final counts and before the captured locals go away.
    sender.join();

    EXPECT_EQ(recorder->count(), 2u);
    EXPECT_GE(seenByHook.load(), 1u);
    EXPECT_EQ(recorder->lastOf<GetGroupMemberListRequest>()->clusterId(), 77u);
    // The overload without a name counts requests of every class. Two were sent and no third is
    // coming, so the wait runs out and returns false.
    EXPECT_FALSE(recorder->waitForCount(3, 10ms));
}

} // namespace
