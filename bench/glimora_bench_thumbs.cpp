// Thumbnail benchmark driver: makes fixtures, prepares one page through the cache service
// as the start button does, decodes pictures plainly as a baseline, and compares showing
// a prepared page with decoding its thumbnail files. Run by bench/run-thumbs.sh.
#include "browser/thumbcache.h"
#include "library/imagelist.h"
#include "library/picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace glimora;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: glimora_bench_thumbs fixtures DIR COUNT WIDTH HEIGHT EXT\n"
                 "       glimora_bench_thumbs prepare WORKDIR SLIEW FILE...\n"
                 "       glimora_bench_thumbs decode THREADS FILE...\n"
                 "       glimora_bench_thumbs show WORKDIR ROUNDS FILE...\n"
                 "       glimora_bench_thumbs stages SLIEW FILE...\n");
    return 2;
}

// Photo-like content: smooth colour fields plus fine noise, so the encoder and decoder
// have real work to do. Three different bases, copied to the wanted count.
int fixtures(const QString& dir, int count, int w, int h, const QString& ext) {
    QDir().mkpath(dir);
    QStringList bases;
    for (int b = 0; b < 3 && b < count; ++b) {
        vips::VImage xy = vips::VImage::xyz(w, h);
        vips::VImage x = xy.extract_band(0), y = xy.extract_band(1);
        auto noise = [&] { return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 18.0)); };
        vips::VImage r = (x * (200.0 / w) + noise() + b * 20).gaussblur(0.8);
        vips::VImage g = (y * (200.0 / h) + noise()).gaussblur(0.8);
        vips::VImage bl = ((x + y) * (100.0 / (w + h)) + 60 + noise()).gaussblur(0.8);
        vips::VImage rgb = vips::VImage::bandjoin({r, g, bl}).cast(VIPS_FORMAT_UCHAR).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        const QString path = QStringLiteral("%1/base%2.%3").arg(dir).arg(b).arg(ext);
        if (ext == QLatin1String("jpg")) {
            rgb.jpegsave(path.toUtf8().constData(), vips::VImage::option()->set("Q", 90));
        } else {
            rgb.pngsave(path.toUtf8().constData());
        }
        bases << path;
    }
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/%2.%3").arg(dir).arg(i, 2, 10, QLatin1Char('0')).arg(ext);
        QFile::remove(name);
        QFile::copy(bases[i % bases.size()], name);
    }
    for (const QString& b : bases) QFile::remove(b);
    return 0;
}

void writeOnePagePlan(const QStringList& files) {
    QList<int> page;
    for (int i = 0; i < files.size(); ++i) page << i;
    writePlist(QStringLiteral("pictemp/plist"), PagePlan{page});
}

int prepare(const QString& workdir, int sliew, const QStringList& files) {
    QDir().mkpath(workdir);
    QDir::setCurrent(workdir);
    ThumbCache cache(QStringLiteral("pictemp"));
    cache.emptyCache();
    writeOnePagePlan(files);
    int last = 0;
    QElapsedTimer timer;
    timer.start();
    cache.changepic(0, files, sliew, [&](int done, int) { last = done; });
    // The preparation alone, without the process start-up that the program pays once.
    std::printf("prepared in %.1f ms\n", timer.nsecsElapsed() / 1e6);
    if (!cache.pagePrepared(0, files) || last != files.size()) {
        std::fprintf(stderr, "page not prepared (%d of %lld)\n", last, qlonglong(files.size()));
        return 1;
    }
    return 0;
}

int decode(int threads, const QStringList& files) {
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<int> failed{0};
    QtConcurrent::blockingMap(&pool, files, [&](const QString& f) {
        if (QImageReader(f).read().isNull()) ++failed;
    });
    return failed ? 1 : 0;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Showing a prepared page: for each cell the cache lookup (manifest and picture stamp)
// and the read of its thumbnail, against reading the same thumbnail files alone.
int show(const QString& workdir, int rounds, const QStringList& files) {
    QDir::setCurrent(workdir);
    ThumbCache cache(QStringLiteral("pictemp"));
    if (!cache.pagePrepared(0, files)) {
        std::fprintf(stderr, "run prepare first\n");
        return 1;
    }
    QStringList thumbs;
    for (int i = 0; i < files.size(); ++i) thumbs << cache.thumbnailFile(i, files[i]);
    QList<double> plain, wall;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (const QString& f : thumbs) {
            if (QImageReader(f).read().isNull()) return 1;
        }
        plain << t.nsecsElapsed() / 1e6;
        t.restart();
        if (!cache.pagePrepared(0, files)) return 1;
        for (int i = 0; i < files.size(); ++i) {
            const QString f = cache.thumbnailFile(i, files[i]);
            if (f.isEmpty() || QImageReader(f).read().isNull()) return 1;
        }
        wall << t.nsecsElapsed() / 1e6;
    }
    std::printf("decode of %lld thumbnails: %.2f ms; shown as the wall does: %.2f ms; ratio %.3f\n",
                qlonglong(thumbs.size()), median(plain), median(wall), median(wall) / median(plain));
    return 0;
}

// Where the time of one thumbnail goes, one at a time (CPU time of the process, libvips thread included).
int stages(int sliew, const QStringList& files) {
    double read = 0, scaled = 0, encoded = 0;
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    for (const QString& f : files) {
        double t0 = cpu();
        QImageReader r(f);
        const QSize size = r.size();
        const QSize target = sf(size, sliew);
        if (r.format() == "jpeg") {
            const int shrink = jpegShrinkFor(size, target);
            r.setScaledSize(size / shrink);
            r.setQuality(75);
        }
        if (r.read().isNull()) return 1;
        double t1 = cpu();
        const auto img = decodeScaled(f, [&](QSize s) { return sf(s, sliew); }, true);
        if (!img) return 1;
        double t2 = cpu();
        if (!encodePicture(*img, f)) return 1;
        double t3 = cpu();
        read += t1 - t0;
        scaled += t2 - t1;
        encoded += t3 - t2;
    }
    const double n = files.size();
    std::printf("per picture (CPU ms): decoder alone %.1f, decode+scale %.1f, encode %.1f\n", read / n,
                scaled / n, encoded / n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    initPictureLibrary();
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    const QString mode = args[0];
    if (mode == QLatin1String("fixtures") && args.size() == 6)
        return fixtures(args[1], args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5]);
    if (mode == QLatin1String("prepare") && args.size() >= 4) {
        QStringList files;
        for (const QString& f : args.mid(3)) files << QFileInfo(f).absoluteFilePath();
        return prepare(args[1], args[2].toInt(), files);
    }
    if (mode == QLatin1String("decode") && args.size() >= 3) return decode(qMax(1, args[1].toInt()), args.mid(2));
    if (mode == QLatin1String("show") && args.size() >= 4) {
        QStringList files;
        for (const QString& f : args.mid(3)) files << QFileInfo(f).absoluteFilePath();
        return show(args[1], qMax(1, args[2].toInt()), files);
    }
    if (mode == QLatin1String("stages") && args.size() >= 3) return stages(args[1].toInt(), args.mid(2));
    return usage();
}
