// Event texts from the server: decoding a member list, filling every member's name, and a text made only of
// unclosed name marks. Each beside a raw baseline that touches the same bytes once, so growth with the member
// count shows whether the work stays linear.
#include "BenchSupport.h"

#include <ZuvCommonEngine/BinaryReader.h>
#include <ZuvCommonEngine/ChatMsg.h>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

using namespace ZuvEngine;

namespace {

// Member counts up to the largest cluster seen in the field.
const std::vector<int64_t> kMembers = { 15000, 30000, 60000, 120000 };

int members(const benchmark::State& state) { return std::max(1, Bench::scaled(int(state.range(0)))); }

std::vector<quint64> uidsOf(int count)
{
    std::vector<quint64> uids;
    for (int i = 0; i < count; ++i)
        uids.push_back(1000000 + quint64(i) * 7);
    return uids;
}

void BM_DeserializeEvent(benchmark::State& state)
{
    const std::string payload = ChatMsg::serializeEventData(uidsOf(members(state)));
    for (auto _ : state) {
        std::vector<quint64> uids;
        benchmark::DoNotOptimize(ChatMsg::deserializeEventData(
            ChatMsg::EventMembersJoined, 7, uint(payload.size()), payload.data(), uids));
    }
    state.counters["members"] = members(state);
}
BENCHMARK(BM_DeserializeEvent)->ArgsProduct({ kMembers })->Unit(benchmark::kMillisecond);

// Raw baseline: reading the same uids and writing one number per member into a text.
void BM_RawReadUids(benchmark::State& state)
{
    const std::string payload = ChatMsg::serializeEventData(uidsOf(members(state)));
    for (auto _ : state) {
        BinaryReader reader(payload.data(), uint(payload.size()));
        quint32 count = 0;
        reader >> count;
        std::vector<quint64> uids(count);
        QString text;
        for (quint64& uid : uids) {
            reader >> uid;
            text += QString::number(uid);
        }
        benchmark::DoNotOptimize(text);
    }
    state.counters["members"] = members(state);
}
BENCHMARK(BM_RawReadUids)->ArgsProduct({ kMembers })->Unit(benchmark::kMillisecond);

// What the engine's event fill does with the names of every member of the event.
void BM_FillEveryName(benchmark::State& state)
{
    const std::vector<quint64> all = uidsOf(members(state));
    const std::string payload = ChatMsg::serializeEventData(all);
    std::vector<quint64> uids;
    const QString content
        = ChatMsg::deserializeEventData(ChatMsg::EventMembersJoined, 7, uint(payload.size()), payload.data(), uids);
    std::map<quint64, QString> names;
    for (quint64 uid : uids)
        names.emplace(uid, QStringLiteral("Member %1").arg(uid));
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatMsg::eventDisplayText(ChatMsg::fillEventContent(names, content)));
    state.counters["members"] = members(state);
}
BENCHMARK(BM_FillEveryName)->ArgsProduct({ kMembers })->Unit(benchmark::kMillisecond);

// A text of nothing but open marks with a uid, none of them closed: fill and display.
void BM_UnclosedMarks(benchmark::State& state)
{
    QString content;
    for (int i = 0; i < members(state); ++i)
        content += QChar(0x2068) + QStringLiteral("@%1:").arg(i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChatMsg::fillEventContent(1, QStringLiteral("x"), content));
        benchmark::DoNotOptimize(ChatMsg::eventDisplayText(content));
    }
    state.counters["chars"] = content.size();
}
BENCHMARK(BM_UnclosedMarks)->ArgsProduct({ kMembers })->Unit(benchmark::kMillisecond);

// Raw baseline: one search for each kind of mark over the same text, twice (fill and display).
void BM_RawScanMarks(benchmark::State& state)
{
    QString content;
    for (int i = 0; i < members(state); ++i)
        content += QChar(0x2068) + QStringLiteral("@%1:").arg(i);
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            benchmark::DoNotOptimize(content.count(QChar(0x2068)));
            benchmark::DoNotOptimize(content.indexOf(QChar(0x2069)));
        }
    }
    state.counters["chars"] = content.size();
}
BENCHMARK(BM_RawScanMarks)->ArgsProduct({ kMembers })->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
