// Colour conversion of a thumbnail-sized picture (a 12-megapixel photograph shrunk to
// 600 x 450): Display P3 to sRGB through the cached lcms2 transform, against the
// untagged picture's fast path, which must cost nothing; and the number of transforms a
// page of 30 pictures of the same profile builds, which must be 1.
#include "library/colour.h"

#include <QColorSpace>
#include <QImage>

#include <benchmark/benchmark.h>

using namespace glimora::colour;

namespace {

QImage photo(QImage::Format format) {
    QImage img(600, 450, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            row[3 * x] = uchar((x * 255) / 600);
            row[3 * x + 1] = uchar((y * 255) / 450);
            row[3 * x + 2] = uchar(((x ^ y) * 7) & 0xFF);
        }
    }
    return img.convertToFormat(format);
}

void convertP3(benchmark::State& state, QImage::Format format) {
    const ColourSource p3 = ColourSource::fromIcc(QColorSpace(QColorSpace::DisplayP3).iccProfile());
    QImage img = photo(format);
    convertToTarget(img, p3, ColourTarget::srgb());  // the transform, built once
    for (auto _ : state) {
        convertToTarget(img, p3, ColourTarget::srgb());
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetItemsProcessed(state.iterations() * img.width() * img.height());
}

void BM_DisplayP3ToSrgb_RGB888(benchmark::State& state) {
    convertP3(state, QImage::Format_RGB888);
}
BENCHMARK(BM_DisplayP3ToSrgb_RGB888)->Unit(benchmark::kMicrosecond);

void BM_DisplayP3ToSrgb_RGBA8888(benchmark::State& state) {
    convertP3(state, QImage::Format_RGBA8888);
}
BENCHMARK(BM_DisplayP3ToSrgb_RGBA8888)->Unit(benchmark::kMicrosecond);

void BM_DisplayP3ToSrgb_nclx(benchmark::State& state) {
    const ColourSource p3 = ColourSource::fromCicp({12, 13, 6, true});
    QImage img = photo(QImage::Format_RGB888);
    for (auto _ : state) {
        convertToTarget(img, p3, ColourTarget::srgb());
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_DisplayP3ToSrgb_nclx)->Unit(benchmark::kMicrosecond);

void BM_UntaggedFastPath(benchmark::State& state) {
    QImage img = photo(QImage::Format_RGB888);
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertToTarget(img, ColourSource::srgb(), ColourTarget::srgb()));
    }
}
BENCHMARK(BM_UntaggedFastPath)->Unit(benchmark::kNanosecond);

// A picture tagged with an sRGB profile: its bytes are hashed to find the cached verdict.
void BM_SrgbProfileFastPath(benchmark::State& state) {
    const ColourSource srgb = ColourSource::fromIcc(QColorSpace(QColorSpace::SRgb).iccProfile());
    QImage img = photo(QImage::Format_RGB888);
    convertToTarget(img, srgb, ColourTarget::srgb());
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertToTarget(img, srgb, ColourTarget::srgb()));
    }
}
BENCHMARK(BM_SrgbProfileFastPath)->Unit(benchmark::kNanosecond);

// 30 pictures of one profile, as a wall page: one transform in all.
void BM_PageOf30_TransformsBuilt(benchmark::State& state) {
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    quint64 built = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearTransformCache();
        std::vector<QImage> page(30, photo(QImage::Format_RGB888));
        const quint64 before = transformsBuilt();
        state.ResumeTiming();
        for (QImage& img : page) convertToTarget(img, ColourSource::fromIcc(p3), ColourTarget::srgb());
        built = transformsBuilt() - before;
    }
    state.counters["transforms"] = double(built);
    if (built != 1) state.SkipWithError("a page of one profile built more than one transform");
}
BENCHMARK(BM_PageOf30_TransformsBuilt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
