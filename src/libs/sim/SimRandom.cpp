/*
 * Draws reproducible values from one seeded engine: next() advances it, and the other methods
 * build on next() directly or through below(), so the order of calls, and the number of draws each
 * one makes, decides the values that follow.
 */
#include "SimRandom.h"

#include <unordered_set>

SimRandom::SimRandom(quint64 seed)
    : m_engine(seed)
{
}

quint64 SimRandom::next() { return m_engine(); }

quint64 SimRandom::below(quint64 bound)
{
    if (bound == 0)
        return 0;
    // Reject the top partial block of the 64-bit range, so every residue is equally likely.
    const quint64 limit = ~quint64(0) - (~quint64(0) % bound);
    quint64 value = next();
    // For bound 10 the limit is 18446744073709551610, a multiple of 10; the six values from there
    // up are drawn again.
    while (value >= limit)
        value = next();
    return value % bound;
}

qint64 SimRandom::between(qint64 low, qint64 high)
{
    if (high <= low)
        return low;
    // Unsigned arithmetic wraps, so low -3 and high 4 give span 8 without signed overflow.
    const quint64 span = quint64(high) - quint64(low) + 1;
    if (span == 0) // the whole 64-bit range
        return qint64(next());
    return qint64(quint64(low) + below(span));
}

double SimRandom::unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

// The two ends draw nothing, so they leave the sequence unchanged.
bool SimRandom::chance(double p)
{
    if (p <= 0)
        return false;
    if (p >= 1)
        return true;
    return unit() < p;
}

std::vector<quint64> SimRandom::sample(quint64 n, quint64 k)
{
    if (k > n)
        k = n;
    std::vector<quint64> result;
    result.reserve(size_t(k));
    if (k == 0)
        return result;
    if (k * 2 > n) {
        // Dense: a partial Fisher-Yates shuffle of the whole range.
        std::vector<quint64> all(static_cast<size_t>(n));
        for (quint64 i = 0; i < n; ++i)
            all[size_t(i)] = i;
        for (quint64 i = 0; i < k; ++i) {
            const quint64 j = i + below(n - i);
            std::swap(all[size_t(i)], all[size_t(j)]);
            result.push_back(all[size_t(i)]);
        }
        return result;
    }
    // Sparse: Floyd's algorithm, then a shuffle so the order is random as well.
    std::unordered_set<quint64> taken;
    taken.reserve(size_t(k) * 2);
    for (quint64 j = n - k; j < n; ++j) {
        const quint64 t = below(j + 1);
        // When t is taken, j is still free, because every earlier pick is below j.
        const quint64 chosen = taken.count(t) ? j : t;
        taken.insert(chosen);
        result.push_back(chosen);
    }
    for (size_t i = result.size(); i > 1; --i)
        std::swap(result[i - 1], result[size_t(below(i))]);
    return result;
}

// Each draw yields eight bytes, lowest first; 10 bytes take two draws and drop six bytes of the
// second.
std::string SimRandom::bytes(size_t count)
{
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        quint64 value = next();
        for (int i = 0; i < 8 && out.size() < count; ++i, value >>= 8)
            out.push_back(char(value & 0xff));
    }
    return out;
}
