// Thumbnail benchmark driver: makes fixtures (JPEG, PNG, HEIC; JPEGs turned by their
// orientation tag), prepares one page through the cache service as the start button does,
// decodes pictures plainly as a baseline, compares showing a prepared page with decoding
// its thumbnail files, and times the refusal of pictures whose header claims too many
// pixels; tags JPEG copies with a colour profile and counts the colour transforms a page
// builds. Run by bench/run-thumbs.sh and bench/run-colour.sh.
#include "base/background.h"
#include "library/thumbcache.h"
#include "library/colour.h"
#include "library/imagelist.h"
#include "library/picture.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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
                 "usage: glimora_bench_thumbs fixtures DIR COUNT WIDTH HEIGHT EXT [camera|smooth|photo]\n"
                 "       glimora_bench_thumbs prepare WORKDIR SLIEW FILE...\n"
                 "       glimora_bench_thumbs decode THREADS [FILE...]   (none: the start-up alone)\n"
                 "       glimora_bench_thumbs show WORKDIR ROUNDS FILE...\n"
                 "       glimora_bench_thumbs stages SLIEW FILE...\n"
                 "       glimora_bench_thumbs orient VALUE OUTDIR FILE...   (JPEG copies tagged VALUE)\n"
                 "       glimora_bench_thumbs upright OUTDIR FILE...   (JPEGs with their pixels turned upright)\n"
                 "       glimora_bench_thumbs tag p3|PROFILE.icc OUTDIR FILE...   (JPEG copies carrying the profile)\n"
                 "       glimora_bench_thumbs refuse ROUNDS FILE...\n");
    return 2;
}

// Smooth colour fields plus fine noise, blurred a little.
vips::VImage smoothFields(int w, int h, int b) {
    vips::VImage xy = vips::VImage::xyz(w, h);
    vips::VImage x = xy.extract_band(0), y = xy.extract_band(1);
    auto noise = [&] { return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 18.0)); };
    vips::VImage r = (x * (200.0 / w) + noise() + b * 20).gaussblur(0.8);
    vips::VImage g = (y * (200.0 / h) + noise()).gaussblur(0.8);
    vips::VImage bl = ((x + y) * (100.0 / (w + h)) + 60 + noise()).gaussblur(0.8);
    return vips::VImage::bandjoin({r, g, bl});
}

// What a camera delivers: sensor grain on every pixel (unblurred), sharp-edged objects
// (tiles, thin bars) and text, over smooth light.
vips::VImage cameraLike(int w, int h, int b) {
    using vips::VImage;
    VImage xy = VImage::xyz(w, h);
    VImage x = xy.extract_band(0), y = xy.extract_band(1);
    VImage light = VImage::bandjoin({x * (150.0 / w) + 40 + b * 25, y * (150.0 / h) + 50,
                                     (x + y) * (90.0 / (w + h)) + 70});
    // Tiles of unequal size with hard edges, and dark bars two pixels wide.
    VImage tiles = ((x / double(83 + 7 * b)).floor() + (y / 61.0).floor()).remainder_const({2.0});
    VImage bars = (x.remainder_const({97.0 + b}) < 2.0) / 255.0;
    VImage scene = light + tiles * 60.0 - 30.0 - bars * 80.0;
    // Text, dark on the scene: small print over the top quarter, large over a band below.
    const char* words = "Glimora 0123456789 ABCDEFGHIJKLM nopqrstuvwxyz 2024-05-17 14:32 ISO 800 f/2.8";
    auto tiled = [&](int dpi, int top, int height) {
        VImage t = VImage::text(words, VImage::option()->set("dpi", dpi)->set("width", w / 2));
        t = t.embed(0, 0, w, height, VImage::option()->set("extend", VIPS_EXTEND_REPEAT));
        return t.embed(0, top, w, h) / 255.0;
    };
    const VImage ink = tiled(120, 0, h / 4) + tiled(360, h / 2, h / 6);
    scene = scene * (1.0 - ink * 0.8);
    // Grain: some in brightness, some per colour.
    auto grain = [&](double sigma) {
        return VImage::gaussnoise(w, h, VImage::option()->set("sigma", sigma)->set("mean", 0.0));
    };
    VImage luma = grain(4.0);
    VImage chroma = VImage::bandjoin({grain(2.5), grain(2.5), grain(2.5)});
    return scene + luma + chroma;
}

// A photograph as an export or a phone's PNG holds it: light falling off across the frame,
// soft shapes out of focus, a few sharp edges, and grain. `noisy` gives the grain of a dim
// shot (sigma 6 in every channel), otherwise a clean daylight shot (sigma 1.5, the fields
// smoother still). Every random field has its own seed, so the pictures are the same on
// every machine and every run.
vips::VImage photoLike(int w, int h, int b, bool noisy) {
    using vips::VImage;
    int seed = 1000 * (b + 1) + (noisy ? 500 : 0);
    auto noise = [&](int nw, int nh, double sigma) {
        return VImage::gaussnoise(nw, nh, VImage::option()->set("sigma", sigma)->set("mean", 0.0)->set("seed", ++seed));
    };
    // Soft shapes: a coarse random field, blurred and enlarged with a smooth kernel.
    auto blobs = [&](int cell, double sigma) {
        VImage coarse = noise(w / cell + 8, h / cell + 8, sigma * 2.5).gaussblur(1.0);
        return coarse.resize(double(cell), VImage::option()->set("kernel", VIPS_KERNEL_CUBIC))
            .crop(2 * cell, 2 * cell, w, h);
    };
    VImage xy = VImage::xyz(w, h);
    VImage x = xy.extract_band(0), y = xy.extract_band(1);
    // Light from the top left, falling off towards the corners; shapes in brightness, a
    // slow tint across the frame in colour.
    VImage light = 170.0 - ((x - w * 0.3) * (x - w * 0.3) + (y - h * 0.2) * (y - h * 0.2)) * (110.0 / (double(w) * w));
    VImage shapes = light + blobs(180, 30.0) + blobs(45, 8.0);
    VImage r = shapes + blobs(300, 10.0) + 10 * b;
    VImage g = shapes * 0.95 + blobs(300, 10.0) + 5;
    VImage bl = shapes * 0.85 + blobs(300, 12.0) + 15 - 10 * b;
    // A horizon and a post: edges a few pixels soft, as a lens draws them.
    VImage ground = ((y - x * 0.04) > h * (0.62 + 0.05 * b)).cast(VIPS_FORMAT_FLOAT).gaussblur(1.2) / 255.0;
    const double left = w * (0.7 - 0.1 * b);
    VImage post = ((x > left) & (x < left + w / 60)).cast(VIPS_FORMAT_FLOAT).gaussblur(1.0) / 255.0;
    VImage scene = VImage::bandjoin({r, g, bl});
    scene = scene * (1.0 - ground * 0.45) - ground * std::vector<double>{10.0, -15.0, 30.0};
    scene = scene * (1.0 - post * 0.7);
    const double grain = noisy ? 6.0 : 1.5;
    VImage luma = noise(w, h, grain);
    VImage chroma = VImage::bandjoin({noise(w, h, grain / 2), noise(w, h, grain / 2), noise(w, h, grain / 2)});
    return scene + luma + chroma;
}

// Different bases, copied to the wanted count: three for "camera" and "smooth", six for
// "photo" (three clean, three grainy, alternating).
int fixtures(const QString& dir, int count, int w, int h, const QString& ext, const QString& kind) {
    QDir().mkpath(dir);
    QStringList bases;
    const bool photo = kind == QLatin1String("photo");
    for (int b = 0; b < (photo ? 6 : 3) && b < count; ++b) {
        const vips::VImage content = photo                             ? photoLike(w, h, b / 2, b % 2 == 1)
                                     : kind == QLatin1String("smooth") ? smoothFields(w, h, b)
                                                                       : cameraLike(w, h, b);
        vips::VImage rgb = content.cast(VIPS_FORMAT_UCHAR).copy(
            vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        const QString path = QStringLiteral("%1/base%2.%3").arg(dir).arg(b).arg(ext);
        if (ext == QLatin1String("jpg")) {
            // As cameras save: quality in the nineties, chroma at half resolution. No
            // metadata, so that `orient` can add the only orientation tag.
            rgb.jpegsave(path.toUtf8().constData(), vips::VImage::option()
                                                        ->set("Q", 92)
                                                        ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                                        ->set("strip", true));
        } else if (ext == QLatin1String("heic")) {
            // As phones save: HEVC, 8 bits, chroma at half resolution.
            rgb.heifsave(path.toUtf8().constData(), vips::VImage::option()
                                                        ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)
                                                        ->set("Q", 50)
                                                        ->set("bitdepth", 8));
        } else if (photo) {
            // As libpng and Pillow write by default: zlib's level 6 and a filter chosen
            // for each row (sub, up, average, Paeth).
            rgb.pngsave(path.toUtf8().constData(), vips::VImage::option()
                                                       ->set("compression", 6)
                                                       ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                                                       ->set("strip", true));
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

// Copies of JPEGs with an EXIF orientation tag put in front of their data: the same
// compressed pixels, to be shown turned.
int orient(int value, const QString& outdir, const QStringList& files) {
    QDir().mkpath(outdir);
    QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    tiff.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF)).append(QByteArray(6, '\0'));
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF)).append(body);
    for (const QString& f : files) {
        QFile in(f);
        if (!in.open(QIODevice::ReadOnly)) return 1;
        QByteArray bytes = in.readAll();
        bytes.insert(2, segment);
        QFile out(QDir(outdir).filePath(QFileInfo(f).fileName()));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return 1;
    }
    return 0;
}

// Copies of JPEGs carrying an ICC profile in APP2 segments, as cameras and editors
// store it: the same compressed pixels, only their meaning tagged. The segments go after
// a JFIF APP0 segment when there is one, else right after the start marker.
int tag(const QString& which, const QString& outdir, const QStringList& files) {
    QByteArray profile;
    if (which == QLatin1String("p3")) {
        profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    } else {
        QFile f(which);
        if (f.open(QIODevice::ReadOnly)) profile = f.readAll();
    }
    if (profile.isEmpty()) {
        std::fprintf(stderr, "no profile from %s\n", qPrintable(which));
        return 1;
    }
    constexpr int kChunk = 65519;  // a segment's 65533 bytes less the 14 of its header
    const int count = int((profile.size() + kChunk - 1) / kChunk);
    if (count > 255) return 1;
    QByteArray segments;
    for (int i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(qsizetype(i) * kChunk, kChunk);
        const QByteArray body = QByteArray("ICC_PROFILE\0", 12) + char(i + 1) + char(count) + part;
        segments.append("\xFF\xE2", 2).append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF));
        segments.append(body);
    }
    QDir().mkpath(outdir);
    for (const QString& f : files) {
        QFile in(f);
        if (!in.open(QIODevice::ReadOnly)) return 1;
        QByteArray bytes = in.readAll();
        if (!bytes.startsWith("\xFF\xD8")) return 1;
        qsizetype at = 2;
        if (bytes.size() > 6 && uchar(bytes[2]) == 0xFF && uchar(bytes[3]) == 0xE0)
            at = 4 + ((uchar(bytes[4]) << 8) | uchar(bytes[5]));
        bytes.insert(at, segments);
        QFile out(QDir(outdir).filePath(QFileInfo(f).fileName()));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return 1;
    }
    return 0;
}

// The same photographs stored upright: the pixels turned as their tag says, saved as the
// fixtures are, without a tag.
int upright(const QString& outdir, const QStringList& files) {
    QDir().mkpath(outdir);
    for (const QString& f : files) {
        const vips::VImage turned = vips::VImage::new_from_file(f.toUtf8().constData()).autorot();
        const QString out = QDir(outdir).filePath(QFileInfo(f).fileName());
        turned.jpegsave(out.toUtf8().constData(), vips::VImage::option()
                                                      ->set("Q", 92)
                                                      ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                                      ->set("strip", true));
    }
    return 0;
}

// Pictures whose header claims too many pixels: how long the refusal takes.
int refuse(int rounds, const QStringList& files) {
    QList<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (const QString& f : files) {
            if (decodeThumbnail(f, [](QSize s) { return s; })) return 1;  // must be refused
        }
        times << t.nsecsElapsed() / 1e6 / files.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("refused from the header in %.3f ms a picture (median of %d)\n", times[times.size() / 2], rounds);
    return 0;
}

int prepare(const QString& workdir, int sliew, const QStringList& files) {
    QDir().mkpath(workdir);
    QDir::setCurrent(workdir);
    Background background;
    ThumbCache cache(background, QStringLiteral("pictemp"));
    cache.emptyCache();
    writeOnePagePlan(files);
    int last = 0;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QObject::connect(&cache, &ThumbCache::pageProgress, &loop, [&](int, int done, int) { last = done; });
    QObject::connect(&cache, &ThumbCache::pageDone, &loop, &QEventLoop::quit);
    cache.changepic(0, files, sliew);
    loop.exec();
    // The preparation alone, without the process start-up that the program pays once.
    std::printf("prepared in %.1f ms\n", timer.nsecsElapsed() / 1e6);
    // Tagged pictures of one profile share one transform (built once, cached per pair).
    std::printf("colour transforms built: %llu\n", static_cast<unsigned long long>(colour::transformsBuilt()));
    if (!cache.pagePrepared(0, files) || last != files.size()) {
        std::fprintf(stderr, "page not prepared (%d of %lld)\n", last, qlonglong(files.size()));
        return 1;
    }
    return 0;
}

int decode(int threads, const QStringList& files) {
    QImageReader::setAllocationLimit(1024);  // as the program allows: pictures up to 200 MP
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
    Background background;
    ThumbCache cache(background, QStringLiteral("pictemp"));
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
        const auto img = decodeThumbnail(f, [&](QSize s) { return sf(s, sliew); });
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
    initPictureLibrary();  // as the program does at start-up: timings include libvips' start
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    const QString mode = args[0];
    if (mode == QLatin1String("fixtures") && (args.size() == 6 || args.size() == 7)) {
        return fixtures(args[1], args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5],
                        args.value(6, QStringLiteral("camera")));
    }
    if (mode == QLatin1String("prepare") && args.size() >= 4) {
        QStringList files;
        for (const QString& f : args.mid(3)) files << QFileInfo(f).absoluteFilePath();
        return prepare(args[1], args[2].toInt(), files);
    }
    if (mode == QLatin1String("decode")) return decode(qMax(1, args[1].toInt()), args.mid(2));
    if (mode == QLatin1String("show") && args.size() >= 4) {
        QStringList files;
        for (const QString& f : args.mid(3)) files << QFileInfo(f).absoluteFilePath();
        return show(args[1], qMax(1, args[2].toInt()), files);
    }
    if (mode == QLatin1String("stages") && args.size() >= 3) return stages(args[1].toInt(), args.mid(2));
    if (mode == QLatin1String("orient") && args.size() >= 4) return orient(args[1].toInt(), args[2], args.mid(3));
    if (mode == QLatin1String("upright") && args.size() >= 3) return upright(args[1], args.mid(2));
    if (mode == QLatin1String("tag") && args.size() >= 4) return tag(args[1], args[2], args.mid(3));
    if (mode == QLatin1String("refuse") && args.size() >= 3) return refuse(qMax(1, args[1].toInt()), args.mid(2));
    return usage();
}
