// The user stage's uid set against std::unordered_set: runs of colliding uids, erases from the middle of a run,
// growth, the uid 0 and clear().
#include <UidSet.h>

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

using ZuvEngine::UidSet;

namespace {

struct Mix {
    const char* name;
    quint64 range; //!< uids drawn from [0, range): a small range makes long probe runs and many repeats
    int operations;
    int clearAt; //!< -1: never
};

class UidSetMix : public ::testing::TestWithParam<Mix> { };

TEST_P(UidSetMix, AgreesWithAHashSet)
{
    const Mix mix = GetParam();
    std::mt19937_64 random(7);
    UidSet set;
    std::unordered_set<quint64> expected;
    for (int n = 0; n < mix.operations; ++n) {
        const quint64 uid = random() % mix.range;
        if (random() % 3 != 0) {
            ASSERT_EQ(set.insert(uid), expected.insert(uid).second) << "insert " << uid << " at " << n;
        } else {
            ASSERT_EQ(set.erase(uid), expected.erase(uid) == 1) << "erase " << uid << " at " << n;
        }
        ASSERT_EQ(set.size(), expected.size()) << "at " << n;
        if (n % 997 == 0) {
            for (quint64 probe = 0; probe < std::min<quint64>(mix.range, 400); ++probe)
                ASSERT_EQ(set.contains(probe), expected.count(probe) == 1) << probe << " at " << n;
        }
        if (n == mix.clearAt) {
            set.clear();
            expected.clear();
            ASSERT_TRUE(set.empty());
        }
    }
    for (quint64 uid : expected)
        EXPECT_TRUE(set.contains(uid)) << uid;
}

INSTANTIATE_TEST_SUITE_P(Mixes, UidSetMix,
    ::testing::Values(Mix { "dense", 300, 200000, -1 }, Mix { "sparse", 1000000000000ull, 100000, 50000 },
        Mix { "medium", 40000, 300000, 150000 }, Mix { "tiny", 3, 1000, 500 }),
    [](const ::testing::TestParamInfo<Mix>& info) { return std::string(info.param.name); });

} // namespace
