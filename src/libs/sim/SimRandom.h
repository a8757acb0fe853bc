#pragma once

#include <QtGlobal>

#include <random>
#include <string>
#include <vector>

//! Deterministic random numbers for generated accounts.
//!
//! The engine (std::mt19937_64) is specified bit for bit by the standard, but the std distributions are not, so
//! every value drawn here goes through our own arithmetic: the same seed gives the same account with any
//! standard library.
class SimRandom {
public:
    explicit SimRandom(quint64 seed);

    //! The next raw 64-bit value.
    quint64 next();
    //! Uniform in [0, bound); 0 when bound is 0. Unbiased (rejection sampling).
    quint64 below(quint64 bound);
    //! Uniform in [low, high]; low when high < low.
    qint64 between(qint64 low, qint64 high);
    //! Uniform in [0, 1) with 53 bits.
    double unit();
    //! True with probability p (p <= 0: never, p >= 1: always).
    bool chance(double p);

    //! k distinct values of [0, n) in a random order (k is capped at n).
    std::vector<quint64> sample(quint64 n, quint64 k);

    template <typename T> const T& pick(const std::vector<T>& values) { return values[below(values.size())]; }

    //! count bytes of any value.
    std::string bytes(size_t count);

private:
    std::mt19937_64 m_engine;
};
