#include "library/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Two passes in fixed point, as Pillow does it: each row reduced horizontally into an
// intermediate of 8-bit pixels, then the rows of that combined vertically. Both passes
// use the SSE2 multiply-add of 16-bit pairs (in x86-64's baseline): the horizontal one on
// the four channels of a pixel at once, the vertical one on sixteen bytes of a row at
// once. libvips 8.14's horizontal reduction is not vectorised, and its vertical one
// needs the picture turned twice to serve for both directions.

namespace glimora {

namespace {

// Catmull-Rom: the cubic with a = -0.5, libvips' and Pillow's bicubic.
double cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// For each output coordinate a window of `taps` source coordinates, always wholly inside
// the source (so vector loads never leave it), and the weights in fixed point with
// `precision` fraction bits; weights outside the kernel are 0.
struct Taps {
    int taps = 0;
    int precision = 0;
    bool padded = false;  // taps is a multiple of the requested multiple
    std::vector<int> first;
    std::vector<int16_t> weights;
};

Taps makeTaps(int in, int out, int multiple) {
    const double scale = double(in) / double(out);
    const double widen = std::max(1.0, scale);  // reductions widen the kernel
    const double support = 2.0 * widen;
    // The source pixels whose centres lie within the support, as [lo, hi).
    auto window = [&](int i) {
        const double centre = (i + 0.5) * scale;
        return std::pair(std::max(0, int(std::floor(centre - support + 0.5))),
                         std::min(in, int(std::floor(centre + support + 0.5))));
    };
    int widest = 1;
    for (int i = 0; i < out; ++i) {
        const auto [lo, hi] = window(i);
        widest = std::max(widest, hi - lo);
    }
    const int taps = (widest + multiple - 1) / multiple * multiple;
    Taps t;
    t.padded = taps <= in;
    t.taps = std::min(taps, in);
    t.first.resize(size_t(out));
    std::vector<double> real(size_t(out) * size_t(t.taps), 0.0);
    double largest = 0.0;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const auto [lo, hi] = window(i);
        double total = 0.0;
        for (int x = lo; x < hi; ++x) total += cubic((x + 0.5 - centre) / widen);
        if (total == 0.0) total = 1.0;
        const int start = std::min(lo, in - t.taps);
        t.first[size_t(i)] = start;
        double* w = &real[size_t(i) * size_t(t.taps)];
        for (int x = lo; x < hi; ++x) {
            w[x - start] = cubic((x + 0.5 - centre) / widen) / total;
            largest = std::max(largest, std::fabs(w[x - start]));
        }
    }
    // As many fraction bits as 16-bit weights allow (with room for the correction below),
    // at most 22: the sums of 8-bit values then stay inside 32 bits.
    int precision = 22;
    while (precision > 1 && largest * double(1 << precision) > 32767.0 - t.taps) --precision;
    t.precision = precision;
    t.weights.resize(real.size());
    for (int i = 0; i < out; ++i) {
        int16_t* q = &t.weights[size_t(i) * size_t(t.taps)];
        const double* w = &real[size_t(i) * size_t(t.taps)];
        int sum = 0, biggest = 0;
        for (int k = 0; k < t.taps; ++k) {
            q[k] = int16_t(std::lround(w[k] * double(1 << precision)));
            sum += q[k];
            if (std::abs(q[k]) > std::abs(q[biggest])) biggest = k;
        }
        q[biggest] = int16_t(q[biggest] + ((1 << precision) - sum));  // sums exactly to one
    }
    return t;
}

inline uint8_t clampToByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Rows [0, rows) of `src` (4 bytes a pixel) reduced to t.first.size() pixels each.
void horizontalPass(const uint8_t* src, qsizetype srcStride, int rows, uint8_t* dst, qsizetype dstStride,
                    const Taps& t) {
    const int out = int(t.first.size());
    const int32_t round = 1 << (t.precision - 1);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + srcStride * y;
        uint8_t* d = dst + dstStride * y;
#if defined(__SSE2__)
        if (t.padded && t.taps % 2 == 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i shift = _mm_cvtsi32_si128(t.precision);
            const int fours = t.taps / 4 * 4;
            for (int x = 0; x < out; ++x) {
                const uint8_t* p = s + size_t(t.first[size_t(x)]) * 4;
                const int16_t* w = &t.weights[size_t(x) * size_t(t.taps)];
                __m128i acc = _mm_set1_epi32(round);
                int k = 0;
                for (; k < fours; k += 4) {
                    // Pixels k..k+3 as 16-bit channels, paired by channel: (k, k+2) and (k+1, k+3).
                    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(k) * 4));
                    const __m128i lo = _mm_unpacklo_epi8(px, zero);
                    const __m128i hi = _mm_unpackhi_epi8(px, zero);
                    const __m128i even = _mm_unpacklo_epi16(lo, hi);
                    const __m128i odd = _mm_unpackhi_epi16(lo, hi);
                    const __m128i ws = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k));
                    const __m128i wEven = _mm_shuffle_epi32(_mm_shufflelo_epi16(ws, _MM_SHUFFLE(2, 0, 2, 0)), 0);
                    const __m128i wOdd = _mm_shuffle_epi32(_mm_shufflelo_epi16(ws, _MM_SHUFFLE(3, 1, 3, 1)), 0);
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(even, wEven));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(odd, wOdd));
                }
                if (k < t.taps) {
                    // The last two: pixels k and k+1 paired by channel.
                    const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size_t(k) * 4));
                    const __m128i both = _mm_unpacklo_epi8(px, zero);
                    const __m128i pair = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
                    int32_t ws;
                    std::memcpy(&ws, w + k, 4);
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(pair, _mm_set1_epi32(ws)));
                }
                acc = _mm_sra_epi32(acc, shift);
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
                const int32_t pixel = _mm_cvtsi128_si32(bytes);
                std::memcpy(d + size_t(x) * 4, &pixel, 4);
            }
            continue;
        }
#endif
        for (int x = 0; x < out; ++x) {
            const uint8_t* p = s + size_t(t.first[size_t(x)]) * 4;
            const int16_t* w = &t.weights[size_t(x) * size_t(t.taps)];
            for (int c = 0; c < 4; ++c) {
                int32_t acc = round;
                for (int k = 0; k < t.taps; ++k) acc += int32_t(p[k * 4 + c]) * w[k];
                d[x * 4 + c] = clampToByte(acc >> t.precision);
            }
        }
    }
}

// Rows of `src` (rowBytes each) combined into t.first.size() rows; the fourth byte of each
// pixel becomes 0xff.
void verticalPass(const uint8_t* src, qsizetype srcStride, qsizetype rowBytes, uint8_t* dst, qsizetype dstStride,
                  const Taps& t) {
    const int out = int(t.first.size());
    const int32_t round = 1 << (t.precision - 1);
    for (int y = 0; y < out; ++y) {
        const uint8_t* rows = src + srcStride * t.first[size_t(y)];
        const int16_t* w = &t.weights[size_t(y) * size_t(t.taps)];
        uint8_t* d = dst + dstStride * y;
        qsizetype x = 0;
#if defined(__SSE2__)
        if (t.padded && t.taps % 2 == 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i shift = _mm_cvtsi32_si128(t.precision);
            const __m128i opaque = _mm_set1_epi32(int32_t(0xff000000u));
            for (; x + 16 <= rowBytes; x += 16) {
                __m128i acc0 = _mm_set1_epi32(round), acc1 = acc0, acc2 = acc0, acc3 = acc0;
                for (int k = 0; k < t.taps; k += 2) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + srcStride * k + x));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + srcStride * (k + 1) + x));
                    const __m128i ws = _mm_set1_epi32(int32_t(uint16_t(w[k])) | (int32_t(w[k + 1]) << 16));
                    const __m128i lo = _mm_unpacklo_epi8(a, b);
                    const __m128i hi = _mm_unpackhi_epi8(a, b);
                    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), ws));
                    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), ws));
                    acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), ws));
                    acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), ws));
                }
                const __m128i first = _mm_packs_epi32(_mm_sra_epi32(acc0, shift), _mm_sra_epi32(acc1, shift));
                const __m128i second = _mm_packs_epi32(_mm_sra_epi32(acc2, shift), _mm_sra_epi32(acc3, shift));
                const __m128i bytes = _mm_or_si128(_mm_packus_epi16(first, second), opaque);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), bytes);
            }
        }
#endif
        for (; x < rowBytes; ++x) {
            if (x % 4 == 3) {
                d[x] = 0xff;
                continue;
            }
            int32_t acc = round;
            for (int k = 0; k < t.taps; ++k) acc += int32_t(rows[srcStride * k + x]) * w[k];
            d[x] = clampToByte(acc >> t.precision);
        }
    }
}

}  // namespace

QImage resampleBicubic(const QImage& image, QSize target) {
    if (image.isNull() || !target.isValid() || target.isEmpty()) return {};
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32) {
        source = source.convertToFormat(QImage::Format_RGB32);
        if (source.isNull()) return {};
    }
    QImage out(target, QImage::Format_RGB32);
    if (out.isNull()) return {};
    const int inW = source.width(), inH = source.height();
    const int outW = target.width(), outH = target.height();
    const Taps vertical = makeTaps(inH, outH, 2);

    // Only the source rows that the vertical pass reads are reduced horizontally.
    const int top = vertical.first.front();
    const int rows = vertical.first.back() + vertical.taps - top;
    const uint8_t* across = source.constScanLine(top);
    qsizetype acrossStride = source.bytesPerLine();
    std::vector<uint8_t> reduced;
    if (outW != inW) {
        const Taps horizontal = makeTaps(inW, outW, 2);
        reduced.resize(size_t(outW) * 4 * size_t(rows));
        horizontalPass(across, acrossStride, rows, reduced.data(), qsizetype(outW) * 4, horizontal);
        across = reduced.data();
        acrossStride = qsizetype(outW) * 4;
    }
    // Rows relative to `top` from here on.
    Taps shifted = vertical;
    for (int& f : shifted.first) f -= top;
    verticalPass(across, acrossStride, qsizetype(outW) * 4, out.bits(), out.bytesPerLine(), shifted);
    return out;
}

}  // namespace glimora
