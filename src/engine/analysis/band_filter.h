#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_BAND_FILTER_SSE2 1
#endif

namespace tarnwick {

// Two numbers worked on at once: the two lanes of one SSE2 register where there is one, a plain
// pair elsewhere.
struct Lanes {
#ifdef TARNWICK_BAND_FILTER_SSE2
    __m128d v;
    static Lanes of(double first, double second) {
        return {_mm_set_pd(second, first)};
    }
    static Lanes both(double x) {
        return {_mm_set1_pd(x)};
    }
    static Lanes load(const double* pair) {
        return {_mm_loadu_pd(pair)};
    }
    void store(double* pair) const {
        _mm_storeu_pd(pair, v);
    }
    friend Lanes operator+(Lanes a, Lanes b) {
        return {_mm_add_pd(a.v, b.v)};
    }
    friend Lanes operator-(Lanes a, Lanes b) {
        return {_mm_sub_pd(a.v, b.v)};
    }
    friend Lanes operator*(Lanes a, Lanes b) {
        return {_mm_mul_pd(a.v, b.v)};
    }
    double first() const {
        return _mm_cvtsd_f64(v);
    }
    double second() const {
        return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
#else
    double a, b;
    static Lanes of(double first, double second) {
        return {first, second};
    }
    static Lanes both(double x) {
        return {x, x};
    }
    static Lanes load(const double* pair) {
        return {pair[0], pair[1]};
    }
    void store(double* pair) const {
        pair[0] = a;
        pair[1] = b;
    }
    friend Lanes operator+(Lanes x, Lanes y) {
        return {x.a + y.a, x.b + y.b};
    }
    friend Lanes operator-(Lanes x, Lanes y) {
        return {x.a - y.a, x.b - y.b};
    }
    friend Lanes operator*(Lanes x, Lanes y) {
        return {x.a * y.a, x.b * y.b};
    }
    double first() const {
        return a;
    }
    double second() const {
        return b;
    }
#endif
};

// Two second-order Butterworth sections in transposed direct form II (a fourth-order filter) on
// `Value`: a double, or Lanes for two filters that take the same input. Inline, so that a frame's
// samples go through it in a tight loop with its state in registers (see
// SoundEnvelopeBuilder::close_frame): the filters are most of the analysis's own work.
template <class Value>
class FourthOrder {
public:
    Value process(Value x) {
        for (Section& s : sections_) {
            // b2 is b0 in every Butterworth section, so b0 * x serves twice.
            const Value b0x = s.b0 * x;
            const Value y = b0x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = b0x - s.a2 * y;
            x = y;
        }
        return x;
    }

protected:
    struct Section {
        Value b0, b1, a1, a2;  // b2 = b0
        Value z1, z2;
    };
    Section sections_[2]{};
};

// The high-pass in front of the band levels (at 200 Hz there), first lane, and beside it the low
// band under it, 100 to 200 Hz (a second-order high-pass and a second-order low-pass), second
// lane: where a deep voice's fading syllables still sound when nothing is left above 200 Hz.
// They take the same sample, so they run side by side for about the instructions of one.
class BandFilter : public FourthOrder<Lanes> {
public:
    BandFilter(int sample_rate, double high_pass_corner);
    Lanes process(double sample) { return FourthOrder<Lanes>::process(Lanes::both(sample)); }
    // Drops states too small to matter, which would otherwise decay through denormal numbers in
    // digital silence.
    void settle();
};

// The two filters that split the band: the low-pass at 1 kHz that leaves its voiced part (first
// lane) and the high-pass at 2 kHz that leaves its hiss (second lane). They take the same input,
// so they run side by side in the two lanes, for about the instructions of one.
class SplitFilter : public FourthOrder<Lanes> {
public:
    explicit SplitFilter(int sample_rate);
    Lanes process(double sample) { return FourthOrder<Lanes>::process(Lanes::both(sample)); }
    void settle();
};

}  // namespace tarnwick
