// The thumbnail cache: sizes, names, the prepared test, the manifest, the neighbour
// workers and their cancellation.
#include "base/background.h"
#include "library/thumbcache.h"
#include "library/thumbmanifest.h"
#include "library/imagelist.h"
#include "library/picture.h"
#include "support/coreapp.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace glimora;
using glimora::test::FileSizeLimit;
using glimora::test::TempWorkDir;

namespace {

[[maybe_unused]] ::testing::Environment* const appEnv = glimora::test::useCoreApplication();
using glimora::test::waitFor;

// Asks for a page and waits for its end as a caller would, by the cache's signals; each
// report of that page goes to `progress`.
void prepare(ThumbCache& cache, int page, const QStringList& list, int sliew,
             const std::function<void(int done, int total)>& progress = {}) {
    QObject context;
    bool done = false;
    QObject::connect(&cache, &ThumbCache::pageProgress, &context, [&](int p, int n, int total) {
        if (p == page && progress) progress(n, total);
    });
    QObject::connect(&cache, &ThumbCache::pageDone, &context, [&](int p) { done = done || p == page; });
    cache.changepic(page, list, sliew);
    ASSERT_TRUE(waitFor([&] { return done; }));
}

QStringList cacheEntries() {
    return QDir(QStringLiteral("pictemp")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Every entry, the hidden ones (temporaries) included.
QStringList allCacheEntries() {
    return QDir(QStringLiteral("pictemp"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives a file a new modification time, as `touch` does.
bool touch(const QString& path, int seconds = 60) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime);
}

// The distinct colours of a picture.
QSet<QRgb> coloursOf(const QImage& img) {
    QSet<QRgb> set;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) set.insert(img.pixel(x, y) | 0xFF000000u);
    return set;
}

// Collects the program's warnings while it lives (and keeps them off the console).
class WarningLog {
public:
    WarningLog() {
        current = this;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type == QtWarningMsg && current) current->lines << msg;
        });
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        current = nullptr;
    }
    bool contains(const QString& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
    QStringList lines;

private:
    static inline WarningLog* current = nullptr;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

TEST(ThumbSize, ColumnWidthRule) {
    struct Case {
        QSize picture;
        int sliew;
        QSize thumb;
    };
    const Case cases[] = {
        {{1000, 750}, 384, {384, 288}},
        {{1000, 333}, 384, {384, 127}},
        {{300, 900}, 384, {300, 900}},    // narrower: never enlarged
        {{384, 200}, 384, {384, 200}},    // exactly as wide keeps its size
        {{1366, 768}, 683, {683, 384}},
        {{4000, 3000}, 960, {960, 720}},
        {{100000, 10}, 384, {384, 1}},    // would come to 0 rows
        {{640, 480}, 0, {640, 480}},      // no column width known
        // Beyond what a cell of the wall holds: scaled down to fit, never refused.
        {{500, 399000}, 960, {125, 100000}},
        {{500, 399000}, 384, {125, 100000}},
        {{300, 100000}, 384, {300, 100000}},  // exactly as tall as a cell may be
        {{1, 150000}, 384, {1, 100000}},      // would come to 0 columns
        {{90000, 400}, 0, {20000, 88}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sf(c.picture, c.sliew), c.thumb) << c.picture.width() << "x" << c.picture.height() << " in " << c.sliew;
    }
}

TEST(ThumbNames, OwnExtensionWithItsCaseElsePng) {
    struct Case {
        int index;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {17, "D:/pics/a.JPG", "17.JPG"},
        {0, "/p/b.jpeg", "0.jpeg"},
        {3, "/p/x.y.Png", "3.Png"},
        {4, "/p\\sub/c.tif", "4.tif"},
        {5, "/p/.jpg", "5.png"},       // a hidden name, no extension
        {6, "/p.d/noext", "6.png"},    // the dot belongs to the folder
        {7, "", "7.png"},
        // Formats whose encoders are slow go to the fallback name; WebP is written quickly.
        {8, "/p/a.heic", "8.png"},
        {9, "/p/a.HEIF", "9.png"},
        {10, "/p/a.avif", "10.png"},
        {11, "/p/a.WebP", "11.WebP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cacheFileName(c.index, QString::fromUtf8(c.path)), QString::fromLatin1(c.name)) << c.path;
    }
    EXPECT_EQ(fallbackFileName(17), QStringLiteral("17.png"));
}

TEST(WorkerTargets, NextAndPreviousWithWrapping) {
    struct Case {
        int current, pages;
        std::optional<int> next, previous;
    };
    const Case cases[] = {
        {0, 1, std::nullopt, std::nullopt},  // single page: nothing to prepare
        {0, 5, 1, 4},                        // previous of page 0 is the last page
        {2, 5, 3, 1},
        {4, 5, std::nullopt, 3},             // forward from the last page wraps to page 0
        {0, 2, 1, 1},                        // both neighbours are page 1
        {1, 2, std::nullopt, 0},
        {7, 5, std::nullopt, 4},             // beyond a shrunk plan
        {5, 5, std::nullopt, 4},
        {0, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextWorkerTarget(c.current, c.pages), c.next) << c.current << " of " << c.pages;
        EXPECT_EQ(previousWorkerTarget(c.current, c.pages), c.previous) << c.current << " of " << c.pages;
    }
}

class ThumbCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(wd.mkpath(QStringLiteral("pictemp"))); }

    // Pictures in a folder "pics" and a plan of pages over them.
    void makePictures(const QList<std::pair<QString, QSize>>& pictures) {
        ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
        for (const auto& [name, size] : pictures) {
            const QString path = wd.file(QStringLiteral("pics/") + name);
            if (size.isEmpty()) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("not a picture at all");
            } else if (name.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
                const auto gif = encodePicture(glimora::test::patternImage(size), name);
                ASSERT_TRUE(gif);
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(*gif);
            } else {
                ASSERT_TRUE(glimora::test::writePicture(path, size));
            }
            list << path;
        }
    }
    void writePlan(const PagePlan& plan) { ASSERT_TRUE(writePlist(QStringLiteral("pictemp/plist"), plan)); }

    TempWorkDir wd;
    QStringList list;
    Background background;
    ThumbCache cache{background, QStringLiteral("pictemp")};
};

TEST_F(ThumbCacheTest, PreparingAPageWritesEveryThumbnailAndFillsTheBar) {
    makePictures({{"a.JPG", {1000, 750}}, {"b.png", {1000, 333}}, {"c.gif", {300, 900}},
                  {"d.bmp", {384, 200}}, {"e.tif", {800, 600}}, {"f.jpeg", {1366, 768}},
                  {"g.jpg", {500, 500}}});
    writePlan({{0, 1, 2, 3, 4, 5}, {6}});
    EXPECT_FALSE(cache.pagePrepared(0, list));

    QList<std::pair<int, int>> calls;
    bool onCallerThread = true;
    prepare(cache, 0, list, 384, [&](int done, int total) {
        calls.append({done, total});
        onCallerThread = onCallerThread && QThread::currentThread() == qApp->thread();
    });
    EXPECT_TRUE(onCallerThread);
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last(), std::make_pair(6, 6));  // full, not one short
    for (int i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);

    const QSize sizes[] = {{384, 288}, {384, 127}, {300, 900}, {384, 200}, {384, 288}, {384, 215}};
    const char* names[] = {"0.JPG", "1.png", "2.gif", "3.bmp", "4.tif", "5.jpeg"};
    for (int i = 0; i < 6; ++i) {
        const QString file = cache.thumbnailFile(i, list[i]);
        EXPECT_EQ(file, QDir(wd.file(QStringLiteral("pictemp"))).filePath(QString::fromLatin1(names[i])));
        QImageReader r(file);
        EXPECT_EQ(r.size(), sizes[i]) << names[i];
    }
    EXPECT_TRUE(cache.pagePrepared(0, list));
    EXPECT_FALSE(cache.pagePrepared(1, list));
    EXPECT_EQ(cache.thumbnailFile(6, list[6]), QString());
    // Nothing but the thumbnails, the plan and the manifest: no temporary leftovers.
    EXPECT_EQ(allCacheEntries().size(), 8) << allCacheEntries().join(QLatin1Char(' ')).toStdString();

    // An already prepared page is immediate and still fills the bar.
    calls.clear();
    prepare(cache, 0, list, 384, [&](int done, int total) { calls.append({done, total}); });
    EXPECT_EQ(calls, (QList<std::pair<int, int>>{{6, 6}}));
}

TEST_F(ThumbCacheTest, UndecodableLastPictureLeavesThePageUnprepared) {
    makePictures({{"a.jpg", {600, 400}}, {"b.jpg", {600, 400}}, {"broken.jpg", {}}});
    writePlan({{0, 1, 2}});
    int last = -1;
    prepare(cache, 0, list, 300, [&](int done, int) { last = done; });
    EXPECT_EQ(last, 3);
    EXPECT_FALSE(cache.thumbnailFile(0, list[0]).isEmpty());
    EXPECT_FALSE(cache.thumbnailFile(1, list[1]).isEmpty());
    EXPECT_TRUE(cache.thumbnailFile(2, list[2]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));

    // The next request tries again and succeeds once the picture is readable.
    ASSERT_TRUE(QFile::remove(list[2]));
    ASSERT_TRUE(glimora::test::writePicture(list[2], QSize(600, 400)));
    prepare(cache, 0, list, 300);
    EXPECT_TRUE(cache.pagePrepared(0, list));
}

TEST_F(ThumbCacheTest, FallbackNameWhenTheOwnNameCannotBeWritten) {
    makePictures({{"a.jpg", {600, 400}}, {"b.JPG", {600, 400}}});
    writePlan({{0, 1}});
    // A folder in the way of "1.JPG": the thumbnail goes to "1.png" instead.
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pictemp/1.JPG")));
    prepare(cache, 0, list, 300);
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).endsWith(QLatin1String("/pictemp/1.png")));
    EXPECT_EQ(QImageReader(cache.thumbnailFile(1, list[1])).format(), QByteArray("png"));
    // Prepared means the last picture under its own name.
    EXPECT_FALSE(cache.pagePrepared(0, list));
}

TEST_F(ThumbCacheTest, ThumbnailOfAReplacedPictureIsMadeAnew) {
    makePictures({{"a.jpg", {800, 600}}, {"b.jpg", {800, 600}}});
    writePlan({{0, 1}});
    prepare(cache, 0, list, 400);
    ASSERT_TRUE(cache.pagePrepared(0, list));

    // Another picture now at index 1 (the folder changed outside the program).
    QImage blue(1000, 500, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(QFile::remove(list[1]));
    ASSERT_TRUE(blue.save(list[1], "jpeg"));
    QFile touched(list[1]);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));
    // A list whose index 0 names another file does not match either.
    EXPECT_TRUE(cache.thumbnailFile(0, list[1]).isEmpty());

    prepare(cache, 0, list, 400);
    EXPECT_TRUE(cache.pagePrepared(0, list));
    const QImage thumb(cache.thumbnailFile(1, list[1]));
    EXPECT_EQ(thumb.size(), QSize(400, 200));
    EXPECT_GT(qBlue(thumb.pixel(200, 100)), 200);

    // The records outlive the service object; thumbnails for another width stay in use.
    ThumbCache again(background, QStringLiteral("pictemp"));
    EXPECT_TRUE(again.pagePrepared(0, list));
    prepare(again, 0, list, 250);
    EXPECT_EQ(QImage(again.thumbnailFile(0, list[0])).size(), QSize(400, 300));

    // A garbled manifest only costs the thumbnails.
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest), "{\"0\": [garbage"));
    ThumbCache garbled(background, QStringLiteral("pictemp"));
    EXPECT_FALSE(garbled.pagePrepared(0, list));
    prepare(garbled, 0, list, 250);
    EXPECT_TRUE(garbled.pagePrepared(0, list));
    EXPECT_EQ(QImage(garbled.thumbnailFile(0, list[0])).size(), QSize(250, 187));
}

// changepic only starts the work: the caller's thread goes on, and the reports follow as
// signals once the workers get to the pictures.
TEST_F(ThumbCacheTest, AskingForAPageReturnsAtOnceAndReportsBySignals) {
    makePictures({{"a.jpg", {400, 300}}, {"b.jpg", {400, 300}}});
    writePlan({{0, 1}});
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    cache.setWorkerHook([released](int, int) { released.wait(); });
    QList<std::pair<int, int>> reports;
    int doneFor = -1;
    QObject context;
    QObject::connect(&cache, &ThumbCache::pageProgress, &context,
                     [&](int page, int done, int total) { reports.append({page, done * 10 + total}); });
    QObject::connect(&cache, &ThumbCache::pageDone, &context, [&](int page) { doneFor = page; });

    cache.changepic(0, list, 200);  // the workers are held: this must not wait for them
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(doneFor, -1);
    EXPECT_FALSE(cache.pagePrepared(0, list));

    go.set_value();
    ASSERT_TRUE(waitFor([&] { return doneFor == 0; }));
    EXPECT_EQ(reports, (QList<std::pair<int, int>>{{0, 12}, {0, 22}}));
    EXPECT_TRUE(cache.pagePrepared(0, list));
}

// Thumbnails are upright: the size rule sees the upright size, and the marked corner of
// the picture lands where its orientation puts it.
TEST_F(ThumbCacheTest, ThumbnailsAreUprightInEveryOrientation) {
    const QImage stored = glimora::test::markedCornerPicture(QSize(400, 300));
    const char* corners[] = {"top-left",    "top-right", "bottom-right", "bottom-left",
                             "top-left",    "top-right", "bottom-right", "bottom-left"};
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    for (int o = 1; o <= 8; ++o) {
        const QString path = wd.file(QStringLiteral("pics/%1.jpg").arg(o));
        ASSERT_TRUE(glimora::test::writeWithOrientation(path, stored, o));
        list << path;
    }
    writePlan({{0, 1, 2, 3, 4, 5, 6, 7}});
    prepare(cache, 0, list, 96);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const QImage thumb(cache.thumbnailFile(o - 1, list[o - 1]));
        // 400 x 300 stored; turned upright 300 x 400 gives 96 x 128 in a column of 96.
        EXPECT_EQ(thumb.size(), o >= 5 ? QSize(96, 128) : QSize(96, 72));
        EXPECT_EQ(glimora::test::markedCorner(thumb).toStdString(), corners[o - 1]);
    }
}

// HEIC, AVIF and WebP pictures get thumbnails; HEIC and AVIF under the fallback name,
// which is then their own: a page that ends with one is prepared after one pass.
TEST_F(ThumbCacheTest, NewFormatsGetThumbnailsUnderTheirRulesName) {
    initPictureLibrary();
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    // 300 x 200, the left half light grey, the right half dark.
    auto half = [](double level) { return vips::VImage::black(150, 200, vips::VImage::option()->set("bands", 3)) + level; };
    const vips::VImage pic = half(200).join(half(90), VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR);
    struct Case {
        const char* file;
        const char* thumb;
    };
    const Case cases[] = {{"a.webp", "0.webp"}, {"b.avif", "1.png"}, {"c.HEIC", "2.png"}};
    for (const Case& c : cases) {
        const QString path = wd.file(QStringLiteral("pics/") + QString::fromLatin1(c.file));
        const QByteArray name = path.toUtf8();
        if (QByteArray(c.file).endsWith("webp")) pic.webpsave(name.constData());
        else pic.heifsave(name.constData(), vips::VImage::option()->set("compression", QByteArray(c.file).endsWith("avif")
                                                                          ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
                                                                          : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
        list << path;
    }
    writePlan({{0, 1, 2}});
    prepare(cache, 0, list, 150);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].file);
        const QString file = cache.thumbnailFile(i, list[i]);
        EXPECT_EQ(QFileInfo(file).fileName(), QString::fromLatin1(cases[i].thumb));
        QImageReader r(file);
        EXPECT_EQ(r.format(), QFileInfo(file).suffix().toLower().toLatin1());
        const QImage thumb = r.read();
        EXPECT_EQ(thumb.size(), QSize(150, 100));
        EXPECT_GT(qGreen(thumb.pixel(20, 50)), qGreen(thumb.pixel(130, 50)) + 50);
    }
    EXPECT_TRUE(cache.pagePrepared(0, list));
    const QDateTime made = QFileInfo(cache.thumbnailFile(2, list[2])).lastModified();
    int reports = 0;
    prepare(cache, 0, list, 150, [&](int, int) { ++reports; });
    EXPECT_EQ(reports, 1);  // nothing made again
    EXPECT_EQ(QFileInfo(cache.thumbnailFile(2, list[2])).lastModified(), made);
}

// A video's tile is its first frame, upright, with the play mark drawn in its middle; a
// motion photo's tile is its still with the motion mark in the corner; a broken video
// gets no tile, as a broken picture does. The marks are part of the cached thumbnail.
TEST_F(ThumbCacheTest, VideosAndMotionPhotosGetMarkedTiles) {
    if (!glimora::test::haveFfmpeg()) GTEST_SKIP() << "ffmpeg (a test package) makes the video fixtures";
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    glimora::test::VideoSpec spec;
    spec.stored = QSize(400, 200);
    spec.rotate = 270;  // turned a quarter clockwise when shown: 200 x 400 upright
    ASSERT_TRUE(glimora::test::writeVideo(wd.file("pics/a.mp4"), spec));
    ASSERT_FALSE(glimora::test::writeMotionPhoto(wd.file("pics/b.jpg"), wd.file("pics/a.mp4"),
                                                 glimora::test::MotionKind::Directory, QSize(400, 200))
                     .isEmpty());
    ASSERT_TRUE(glimora::test::writeWithOrientation(wd.file("pics/c.jpg"), glimora::test::markedCornerPicture({400, 200}), 1));
    const QByteArray video = glimora::test::readAll(wd.file("pics/a.mp4"));
    ASSERT_TRUE(glimora::test::writeBytes(wd.file("pics/d.mov"), video.left(video.size() / 2)));
    list = {wd.file("pics/a.mp4"), wd.file("pics/b.jpg"), wd.file("pics/c.jpg"), wd.file("pics/d.mov")};
    writePlan({{0, 1, 2, 3}});
    prepare(cache, 0, list, 100);

    const QImage videoTile(cache.thumbnailFile(0, list[0]));
    ASSERT_FALSE(videoTile.isNull());
    EXPECT_EQ(videoTile.size(), QSize(100, 200));
    EXPECT_EQ(glimora::test::markedCorner(videoTile).toStdString(), "top-right");
    const QImage motionTile(cache.thumbnailFile(1, list[1]));
    const QImage stillTile(cache.thumbnailFile(2, list[2]));
    ASSERT_EQ(motionTile.size(), QSize(100, 50));
    ASSERT_EQ(stillTile.size(), QSize(100, 50));
    auto differs = [](const QImage& a, const QImage& b, QPoint p) {
        const QRgb x = a.pixel(p), y = b.pixel(p);
        return qAbs(qRed(x) - qRed(y)) + qAbs(qGreen(x) - qGreen(y)) + qAbs(qBlue(x) - qBlue(y)) > 60;
    };
    // The motion mark in the top-right corner only; the still has neither mark.
    EXPECT_TRUE(differs(motionTile, stillTile, QPoint(92, 7)));
    EXPECT_FALSE(differs(motionTile, stillTile, QPoint(50, 25)));
    EXPECT_FALSE(differs(motionTile, stillTile, QPoint(5, 45)));
    // The play mark: a dark disc with a white triangle in the middle of grey.
    const QRgb centre = videoTile.pixel(50, 100);
    EXPECT_GT(qGray(centre), 200);
    EXPECT_LT(qGray(videoTile.pixel(50 - 10, 100)), 110);
    EXPECT_TRUE(cache.thumbnailFile(3, list[3]).isEmpty());
}

// Thumbnails made before the manifest noted its rule (sideways for turned photos), or by
// the rule before today's (tagged pictures in their stored colours, videos without marks),
// are made again, once.
TEST_F(ThumbCacheTest, ThumbnailsOfAnOlderRuleAreRemadeOnce) {
    makePictures({{"a.jpg", {400, 300}}, {"b.jpg", {400, 300}}});
    writePlan({{0, 1}});
    for (const bool noted : {false, true}) {
        SCOPED_TRACE(noted ? "the rule before today's" : "no rule noted");
        ThumbCache today(background, QStringLiteral("pictemp"));
        prepare(today, 0, list, 200);
        ASSERT_TRUE(today.pagePrepared(0, list));
        const QString manifestPath = wd.file(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest));
        QJsonObject all = QJsonDocument::fromJson(glimora::test::readAll(manifestPath)).object();
        ASSERT_EQ(all.size(), 2);
        for (const QString& key : all.keys()) {
            QJsonObject record = all.value(key).toObject();
            EXPECT_EQ(record.value(QLatin1String("rule")).toInt(), kThumbnailRule);
            if (noted)
                record.insert(QLatin1String("rule"), kThumbnailRule - 1);
            else
                record.remove(QLatin1String("rule"));  // as an older version wrote it
            all.insert(key, record);
        }
        ASSERT_TRUE(glimora::test::writeBytes(manifestPath, QJsonDocument(all).toJson()));

        ThumbCache older(background, QStringLiteral("pictemp"));
        EXPECT_FALSE(older.pagePrepared(0, list));
        EXPECT_TRUE(older.thumbnailFile(0, list[0]).isEmpty());
        prepare(older, 0, list, 200);
        EXPECT_TRUE(older.pagePrepared(0, list));
        ThumbCache later(background, QStringLiteral("pictemp"));
        EXPECT_TRUE(later.pagePrepared(0, list));
    }
}

TEST_F(ThumbCacheTest, NoHalfFilesAndTheLastPictureComesLast) {
    // The last picture is small and quick, the one before it large and slow: in parallel
    // the last would be done first, yet the page must not look prepared before the rest.
    makePictures({{"a.jpg", {400, 300}}, {"b.png", {2600, 1950}}, {"c.jpg", {300, 200}}, {"d.jpg", {300, 200}}});
    writePlan({{3}, {0, 1, 2}});
    cache.xc_pic(0, list, 200);  // t1 prepares page 1; t2 (previous of page 0 of 2) the same
    bool prematurelyPrepared = false;
    bool halfFile = false;
    ASSERT_TRUE(waitFor([&] {
        if (cache.pagePrepared(1, list) &&
            (cache.thumbnailFile(0, list[0]).isEmpty() || cache.thumbnailFile(1, list[1]).isEmpty())) {
            prematurelyPrepared = true;
        }
        for (const QString& name : cacheEntries()) {
            if (name == QLatin1String("plist") || name == QLatin1String(kThumbManifest)) continue;
            QImageReader r(QStringLiteral("pictemp/") + name);
            if (r.read().isNull()) halfFile = true;
        }
        return !cache.t1Running() && !cache.t2Running();
    }));
    EXPECT_FALSE(prematurelyPrepared);
    EXPECT_FALSE(halfFile);
    EXPECT_TRUE(cache.pagePrepared(1, list));
    EXPECT_EQ(allCacheEntries(),
              (QStringList{"0.jpg", "1.png", "2.jpg", QString::fromLatin1(kThumbManifest), "plist"}));
}

TEST_F(ThumbCacheTest, NeighbourWorkersSignalAlsoWithNothingToDo) {
    makePictures({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}});
    writePlan({{0, 1}});
    int next = 0, previous = 0;
    QObject::connect(&cache, &ThumbCache::nextReady, [&] { ++next; });
    QObject::connect(&cache, &ThumbCache::previousReady, [&] { ++previous; });
    EXPECT_FALSE(cache.t1Running());
    cache.xc_pic(0, list, 200);
    // Queued: nothing is reported before the event loop turns.
    EXPECT_TRUE(cache.t1Running());
    EXPECT_TRUE(cache.t2Running());
    ASSERT_TRUE(waitFor([&] { return next == 1 && previous == 1; }));
    EXPECT_FALSE(cache.t1Running());
    EXPECT_FALSE(cache.t2Running());
    EXPECT_EQ(cacheEntries(), QStringList{"plist"});
}

TEST_F(ThumbCacheTest, NeighbourPagesFollowTheTargets) {
    QList<std::pair<QString, QSize>> pics;
    for (int i = 0; i < 5; ++i) pics.append({QStringLiteral("%1.jpg").arg(i), QSize(320, 240)});
    makePictures(pics);
    writePlan({{0}, {1}, {2}, {3}, {4}});
    struct Case {
        int current;
        QStringList made;  // thumbnails written by this pair
    };
    const Case cases[] = {{0, {"1.jpg", "4.jpg"}}, {4, {"3.jpg"}}, {2, {"1.jpg", "3.jpg"}}, {9, {"4.jpg"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        cache.emptyCache();
        writePlan({{0}, {1}, {2}, {3}, {4}});
        cache.xc_pic(c.current, list, 100);
        ASSERT_TRUE(waitFor([&] { return !cache.t1Running() && !cache.t2Running(); }));
        QStringList made = cacheEntries();
        made.removeAll(QStringLiteral("plist"));
        made.removeAll(QString::fromLatin1(kThumbManifest));
        EXPECT_EQ(made, c.made);
    }
}

TEST_F(ThumbCacheTest, EmptyingTheCacheStopsEveryWriter) {
    QList<std::pair<QString, QSize>> pics;
    for (int i = 0; i < 12; ++i) pics.append({QStringLiteral("p%1.jpg").arg(i), QSize(2400, 1800)});
    makePictures(pics);
    writePlan({{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}});
    cache.xc_pic(0, list, 300);
    // Wait until the workers are under way, then empty the cache under their feet.
    ASSERT_TRUE(waitFor([&] { return cacheEntries().size() > 1 || !cache.t1Running(); }));
    ASSERT_TRUE(cache.t1Running() || cache.t2Running());
    cache.emptyCache();
    EXPECT_TRUE(cacheEntries().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !cache.t1Running() && !cache.t2Running(); }));
    EXPECT_TRUE(allCacheEntries().isEmpty()) << allCacheEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).isEmpty());
}

TEST_F(ThumbCacheTest, EmptyCacheRemovesEverythingAndRecreatesTheFolder) {
    makePictures({{"a.jpg", {300, 200}}});
    writePlan({{0}});
    prepare(cache, 0, list, 100);
    ASSERT_FALSE(cacheEntries().isEmpty());
    cache.emptyCache();
    EXPECT_TRUE(QFileInfo(QStringLiteral("pictemp")).isDir());
    EXPECT_TRUE(cacheEntries().isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));
    ASSERT_TRUE(QDir().rmdir(QStringLiteral("pictemp")));
    cache.emptyCache();
    EXPECT_TRUE(QFileInfo(QStringLiteral("pictemp")).isDir());
}

TEST_F(ThumbCacheTest, MissingOrGarbledPlanPreparesNothing) {
    makePictures({{"a.jpg", {300, 200}}});
    int calls = 0;
    prepare(cache, 0, list, 100, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/plist"), "[[0, 1"));
    prepare(cache, 0, list, 100);
    writePlan({{0, 5}});  // index 5 is not in the list
    prepare(cache, 0, list, 100);
    EXPECT_FALSE(cache.thumbnailFile(0, list[0]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));
    prepare(cache, 3, list, 100);  // no such page
    EXPECT_FALSE(cache.pagePrepared(3, list));
}

TEST_F(ThumbCacheTest, PictureChangedAnywhereOnThePageIsMadeAgain) {
    // Whoever prepares the page next finds the stale thumbnail: the start button's
    // preparation or a neighbour worker.
    struct Case {
        const char* name;
        std::function<void(ThumbCache&, const QStringList&)> prepare;
    };
    const Case cases[] = {
        {"start button", [](ThumbCache& c, const QStringList& l) { prepare(c, 1, l, 200); }},
        {"neighbour worker",
         [](ThumbCache& c, const QStringList& l) {
             c.xc_pic(0, l, 200);
             ASSERT_TRUE(waitFor([&] { return !c.t1Running() && !c.t2Running(); }));
         }},
    };
    makePictures({{"a.jpg", {400, 300}}, {"b.jpg", {400, 300}}, {"c.jpg", {400, 300}}, {"d.jpg", {400, 300}}});
    writePlan({{3}, {0, 1, 2}});
    int seconds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(cache, list);
        ASSERT_TRUE(cache.pagePrepared(1, list));
        const QDateTime lastMade = QFileInfo(cache.thumbnailFile(2, list[2])).lastModified();

        ASSERT_TRUE(touch(list[0], seconds += 60));  // not the page's last picture
        EXPECT_TRUE(cache.thumbnailFile(0, list[0]).isEmpty());
        EXPECT_FALSE(cache.pagePrepared(1, list));

        c.prepare(cache, list);
        EXPECT_FALSE(cache.thumbnailFile(0, list[0]).isEmpty());
        EXPECT_TRUE(cache.pagePrepared(1, list));
        // Only the stale one is made again.
        EXPECT_EQ(QFileInfo(cache.thumbnailFile(2, list[2])).lastModified(), lastMade);
    }
}

TEST_F(ThumbCacheTest, PalettePicturesAreScaledBicubicInRgb) {
    // Dithered one-pixel stripes: the nearest pixel would leave pure black and white.
    QImage stripes(301, 40, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    const auto gif = encodePicture(stripes.convertToFormat(QImage::Format_Indexed8), QStringLiteral("a.gif"));
    ASSERT_TRUE(gif);
    ASSERT_TRUE(glimora::test::writeBytes(wd.file(QStringLiteral("pics/a.gif")), *gif));
    ASSERT_TRUE(stripes.convertToFormat(QImage::Format_Indexed8).save(wd.file(QStringLiteral("pics/b.png"))));
    ASSERT_TRUE(stripes.convertToFormat(QImage::Format_Mono).save(wd.file(QStringLiteral("pics/c.bmp"))));
    list = {wd.file(QStringLiteral("pics/a.gif")), wd.file(QStringLiteral("pics/b.png")),
            wd.file(QStringLiteral("pics/c.bmp"))};
    writePlan({{0, 1, 2}});
    prepare(cache, 0, list, 100);
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].toStdString());
        const QImage thumb(cache.thumbnailFile(i, list[i]));
        ASSERT_EQ(thumb.size(), QSize(100, 13));
        // Bicubic averages the stripes into greys.
        EXPECT_GT(coloursOf(thumb).size(), 2);
        const QColor mid = thumb.pixelColor(50, 6);
        EXPECT_NEAR(mid.red(), 128, 50);
    }
}

// Thumbnails are kept in sRGB whatever the picture's profile: a tagged picture is
// converted when its thumbnail is made, an untagged one written exactly as scaled, and
// neither file carries a profile of its own.
TEST_F(ThumbCacheTest, TaggedPicturesGiveSrgbThumbnails) {
    QFile swapProfile(QStringLiteral("/usr/share/color/icc/colord/SwappedRedAndGreen.icc"));
    ASSERT_TRUE(swapProfile.open(QIODevice::ReadOnly)) << "colord-data is missing";
    const QByteArray iccp = glimora::test::pngChunk(
        "iCCP", QByteArray("swap\0\0", 6) + qCompress(swapProfile.readAll()).mid(4));
    QImage red(200, 100, QImage::Format_RGB888);
    red.fill(qRgb(255, 0, 0));
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(red.save(&buf, "PNG"));
    }
    const int afterIhdr = 8 + 8 + 13 + 4;  // the profile goes before the pixel data
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    list = {wd.file(QStringLiteral("pics/swapped.png")), wd.file(QStringLiteral("pics/plain.png"))};
    ASSERT_TRUE(glimora::test::writeBytes(list[0], png.left(afterIhdr) + iccp + png.mid(afterIhdr)));
    ASSERT_TRUE(glimora::test::writeBytes(list[1], png));
    writePlan({{0, 1}});
    prepare(cache, 0, list, 100);
    const QRgb want[] = {qRgb(0, 255, 0), qRgb(255, 0, 0)};
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].toStdString());
        QImageReader reader(cache.thumbnailFile(i, list[i]));
        const QImage thumb = reader.read();
        ASSERT_EQ(thumb.size(), QSize(100, 50));
        EXPECT_FALSE(thumb.colorSpace().isValid()) << "a thumbnail names no colour space: it is sRGB";
        // lcms2 rounds the converted picture by a step at most; the untagged one is exact.
        const int tolerance = i == 0 ? 2 : 0;
        for (QRgb c : coloursOf(thumb)) {
            EXPECT_LE(qAbs(qRed(c) - qRed(want[i])), tolerance) << std::hex << c;
            EXPECT_LE(qAbs(qGreen(c) - qGreen(want[i])), tolerance) << std::hex << c;
            EXPECT_LE(qAbs(qBlue(c) - qBlue(want[i])), tolerance) << std::hex << c;
        }
    }
}

TEST_F(ThumbCacheTest, FullDiskKeepsTheOldFilesAndCountsNothingAsMade) {
    makePictures({{"a.jpg", {600, 400}}, {"b.jpg", {600, 400}}});
    writePlan({{0, 1}});
    prepare(cache, 0, list, 300);
    ASSERT_TRUE(cache.pagePrepared(0, list));
    const QStringList before = allCacheEntries();
    QHash<QString, QByteArray> bytes;
    for (const QString& name : before) bytes.insert(name, glimora::test::readAll(QStringLiteral("pictemp/") + name));

    // Both pictures changed: their thumbnails are to be made again, on a full disk.
    ASSERT_TRUE(touch(list[0]));
    ASSERT_TRUE(touch(list[1]));
    {
        WarningLog log;
        FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        prepare(cache, 0, list, 300);
        EXPECT_TRUE(log.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << log.lines.join('\n').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Unknown error"))) << log.lines.join('\n').toStdString();
    }
    // Nothing replaced, nothing left over, nothing counted as made.
    EXPECT_EQ(allCacheEntries(), before);
    for (const QString& name : before) {
        EXPECT_EQ(glimora::test::readAll(QStringLiteral("pictemp/") + name), bytes.value(name)) << name.toStdString();
    }
    EXPECT_TRUE(cache.thumbnailFile(0, list[0]).isEmpty());
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));

    // The manifest alone on a full disk: the old file stays.
    ThumbManifest manifest;
    manifest.load(wd.file(QStringLiteral("pictemp")));
    manifest.set(7, ThumbRecord{QStringLiteral("7.jpg"), list[0], PictureStamp::of(list[0])});
    {
        WarningLog log;
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(manifest.save());
        EXPECT_TRUE(log.contains(QString::fromLocal8Bit(std::strerror(EFBIG))));
    }
    EXPECT_EQ(allCacheEntries(), before);
    EXPECT_EQ(glimora::test::readAll(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest)),
              bytes.value(QString::fromLatin1(kThumbManifest)));

    // With room again the page is made.
    prepare(cache, 0, list, 300);
    EXPECT_TRUE(cache.pagePrepared(0, list));
}

TEST_F(ThumbCacheTest, LinksInTheCacheAreReplacedNeverWrittenThrough) {
    makePictures({{"a.jpg", {600, 400}}, {"b.jpg", {600, 400}}});
    writePlan({{0, 1}});
    // A photo and a text file outside the cache, with links to them under cache names.
    ASSERT_TRUE(glimora::test::writePicture(wd.file(QStringLiteral("photo.jpg")), QSize(640, 480)));
    ASSERT_TRUE(wd.writeText(QStringLiteral("notes.json"), "my notes"));
    const QByteArray photo = glimora::test::readAll(wd.file(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(QFile::link(wd.file(QStringLiteral("photo.jpg")), QStringLiteral("pictemp/0.jpg")));
    ASSERT_TRUE(QFile::link(wd.file(QStringLiteral("notes.json")),
                            QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest)));

    prepare(cache, 0, list, 300);
    EXPECT_TRUE(cache.pagePrepared(0, list));
    EXPECT_EQ(glimora::test::readAll(wd.file(QStringLiteral("photo.jpg"))), photo);
    EXPECT_EQ(glimora::test::readAll(wd.file(QStringLiteral("notes.json"))), QByteArray("my notes"));
    for (const QString& name : {QStringLiteral("0.jpg"), QString::fromLatin1(kThumbManifest)}) {
        const QFileInfo fi(QStringLiteral("pictemp/") + name);
        EXPECT_FALSE(fi.isSymLink()) << name.toStdString();
        EXPECT_TRUE(fi.isFile()) << name.toStdString();
    }
    EXPECT_EQ(QImage(cache.thumbnailFile(0, list[0])).size(), QSize(300, 200));
}

TEST_F(ThumbCacheTest, CacheFolderThatIsALinkIsNeverWrittenIntoNorEmptied) {
    makePictures({{"a.jpg", {600, 400}}});
    // pictemp points to a folder of the user's.
    ASSERT_TRUE(QDir(QStringLiteral("pictemp")).removeRecursively());
    ASSERT_TRUE(wd.mkpath(QStringLiteral("mine/sub")));
    ASSERT_TRUE(wd.writeText(QStringLiteral("mine/keep.txt"), "keep"));
    ASSERT_TRUE(wd.writeText(QStringLiteral("mine/sub/deep.txt"), "deep"));
    ASSERT_TRUE(QFile::link(wd.file(QStringLiteral("mine")), QStringLiteral("pictemp")));
    writePlan({{0}});  // lands in mine/, through the link
    auto mine = [&] {
        return QDir(wd.file(QStringLiteral("mine"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                                QDir::Name);
    };
    const QStringList before = mine();

    WarningLog log;
    prepare(cache, 0, list, 300);
    cache.xc_pic(0, list, 300);
    cache.waitForWorkers();
    EXPECT_EQ(mine(), before);
    EXPECT_FALSE(cache.pagePrepared(0, list));
    EXPECT_FALSE(log.lines.isEmpty());

    cache.emptyCache();
    EXPECT_EQ(mine(), before);
    EXPECT_EQ(glimora::test::readAll(wd.file(QStringLiteral("mine/sub/deep.txt"))), QByteArray("deep"));
    const QFileInfo folder(QStringLiteral("pictemp"));
    EXPECT_FALSE(folder.isSymLink());
    EXPECT_TRUE(folder.isDir());
    EXPECT_TRUE(allCacheEntries().isEmpty());
}

TEST_F(ThumbCacheTest, ManifestThatIsAFifoNeitherHangsNorStays) {
    makePictures({{"a.jpg", {300, 200}}});
    writePlan({{0}});
    const QString manifestPath = wd.file(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest));
    const QByteArray fifo = QFile::encodeName(manifestPath);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    auto loaded = std::async(std::launch::async, [&] {
        ThumbManifest m;
        m.load(wd.file(QStringLiteral("pictemp")));
    });
    if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the reader go (a writer that closes at once) before failing.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        loaded.wait();
        FAIL() << "reading a FIFO named manifest.json blocked";
    }
    EXPECT_FALSE(cache.pagePrepared(0, list));
    prepare(cache, 0, list, 100);
    EXPECT_TRUE(cache.pagePrepared(0, list));
    EXPECT_TRUE(QFileInfo(manifestPath).isFile());
}

TEST_F(ThumbCacheTest, ManifestRecordsWithNumbersOutOfRangeAreDropped) {
    makePictures({{"a.jpg", {300, 200}}});
    const PictureStamp stamp = PictureStamp::of(list[0]);
    const QString path = list[0];
    auto record = [&](const QByteArray& size, const QByteArray& mtime) {
        return "{\"name\":\"0.jpg\",\"path\":\"" + path.toUtf8() + "\",\"size\":" + size + ",\"mtime\":" + mtime +
               ",\"rule\":" + QByteArray::number(kThumbnailRule) + "}";
    };
    const QByteArray good = record(QByteArray::number(stamp.size), QByteArray::number(stamp.mtime));
    const QByteArray json = "{\"0\":" + good + ",\"1\":" + record("1e300", "0") + ",\"2\":" + record("10", "-1e300") +
                            ",\"3\":" + record("1.5", "0") + ",\"4\":" + record("-1", "0") + ",\"5\":" +
                            record("\"12\"", "0") + ",\"6\":" + record("10", "9.3e18") + "}";
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest), json));

    ThumbManifest manifest;
    manifest.load(wd.file(QStringLiteral("pictemp")));
    EXPECT_EQ(manifest.validName(0, path, stamp), QStringLiteral("0.jpg"));
    // What was dropped on loading is not written back either.
    ASSERT_TRUE(manifest.save());
    const QByteArray written = glimora::test::readAll(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest));
    const QJsonObject saved = QJsonDocument::fromJson(written).object();
    EXPECT_EQ(saved.keys(), QStringList{"0"});
}

TEST_F(ThumbCacheTest, PictureTallerThanACellIsScaledToFit) {
    // 30 x 150000: narrower than the column, but taller than the wall shows.
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pics")));
    const QString tall = wd.file(QStringLiteral("pics/tall.png"));
    QImage img(30, 150000, QImage::Format_RGB888);
    img.fill(Qt::darkGreen);
    ASSERT_TRUE(img.save(tall));
    list = {tall};
    writePlan({{0}});
    prepare(cache, 0, list, 384);
    const QString file = cache.thumbnailFile(0, tall);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QImageReader(file).size(), QSize(20, kMaxThumbnailHeight));
}

// The peak memory of a page of pictures that do not shrink on load, prepared in a child
// run of this program (below): a page of two must peak near a page of one.
namespace {

const char* const kChildDir = "GLIMORA_THUMBCACHE_CHILD_DIR";

// Peak resident memory (kB) of the child preparing page 0 in `dir`; -1 when it failed.
long childPeakKb(const QString& dir) {
    QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
    QByteArray filter = "--gtest_filter=ThumbCacheChild.PreparesPageZero";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) env << QByteArray(*e);
    env << QByteArray(kChildDir) + '=' + QFile::encodeName(dir);
    QList<char*> envp;
    for (QByteArray& e : env) envp << e.data();
    envp << nullptr;
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

TEST(ThumbCacheChild, PreparesPageZero) {
    const QString dir = qEnvironmentVariable(kChildDir);
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of ThumbCacheMemory";
    ASSERT_TRUE(QDir::setCurrent(dir));
    QStringList list;
    for (const QString& name : QDir(QStringLiteral("pics")).entryList(QDir::Files, QDir::Name)) {
        list << QDir(QStringLiteral("pics")).absoluteFilePath(name);
    }
    Background background;
    ThumbCache cache(background, QStringLiteral("pictemp"));
    prepare(cache, 0, list, 384);
    EXPECT_TRUE(cache.pagePrepared(0, list));
}

TEST(ThumbCacheMemory, LargePicturesAreDecodedOneAtATime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peak memory says nothing here";
#endif
    TempWorkDir wd;
    // 72 megapixels of RGB that no decoder shrinks on load: about 290 MB once decoded,
    // more than half the decoding budget. Compresses to a small file.
    const QSize size(9000, 8000);
    ASSERT_TRUE(wd.mkpath(QStringLiteral("one/pics")));
    ASSERT_TRUE(wd.mkpath(QStringLiteral("one/pictemp")));
    ASSERT_TRUE(wd.mkpath(QStringLiteral("two/pics")));
    ASSERT_TRUE(wd.mkpath(QStringLiteral("two/pictemp")));
    const QString first = wd.file(QStringLiteral("one/pics/0.png"));
    initPictureLibrary();
    (vips::VImage::xyz(size.width(), size.height()).extract_band(0) / 40)
        .cast(VIPS_FORMAT_UCHAR)
        .bandjoin_const({90, 160})
        .pngsave(first.toUtf8().constData());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QFile::copy(first, wd.file(QStringLiteral("two/pics/%1.png").arg(i))));
    }
    ASSERT_TRUE(writePlist(wd.file(QStringLiteral("one/pictemp/plist")), PagePlan{{0}}));
    ASSERT_TRUE(writePlist(wd.file(QStringLiteral("two/pictemp/plist")), PagePlan{{0, 1}}));

    const long one = childPeakKb(wd.file(QStringLiteral("one")));
    const long two = childPeakKb(wd.file(QStringLiteral("two")));
    ASSERT_GT(one, 0);
    ASSERT_GT(two, 0);
    const long pictureKb = long(size.width()) * size.height() * 4 / 1024;
    EXPECT_GT(one, pictureKb);  // the measure sees the picture
    // Two at once would add a whole picture.
    EXPECT_LT(two, one + pictureKb / 2) << "one picture: " << one / 1024 << " MB, two: " << two / 1024 << " MB";
}

namespace {

QJsonObject manifestJson() {
    return QJsonDocument::fromJson(glimora::test::readAll(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest)))
        .object();
}

}  // namespace

// Above a ratio of 1 thumbnails are made for the column width in device pixels; a change
// of ratio remakes them, and at ratio 1 the files are the very bytes they always were.
// Records written before widths and ratios were noted count as made at ratio 1.
TEST_F(ThumbCacheTest, DevicePixelRatioSetsTheWidthAndRemakesOnAChange) {
    makePictures({{"a.jpg", {1000, 800}}, {"b.png", {1000, 800}}});
    writePlan({{0, 1}});
    EXPECT_EQ(thumbnailWidth(400, 1.0), 400);
    EXPECT_EQ(thumbnailWidth(400, 0.5), 400);
    EXPECT_EQ(thumbnailWidth(960, 2.0), 1920);
    EXPECT_EQ(thumbnailWidth(333, 1.5), 500);
    EXPECT_EQ(cache.pixelRatio(), 1.0);  // no screen

    prepare(cache, 0, list, 400);
    const QByteArray atOne = glimora::test::readAll(cache.thumbnailFile(0, list[0]));
    const QByteArray pngAtOne = glimora::test::readAll(cache.thumbnailFile(1, list[1]));
    // Made exactly as before widths were noted: the size rule at the column width.
    const std::optional<QImage> direct =
        decodeThumbnail(list[0], [](QSize s) { return sf(s, 400); }, nullptr, nullptr);
    ASSERT_TRUE(direct);
    EXPECT_EQ(atOne, encodePicture(*direct, QStringLiteral("0.jpg")).value_or(QByteArray()));
    EXPECT_FALSE(manifestJson().value(QLatin1String("0")).toObject().contains(QLatin1String("ratio")));

    // An old manifest: no width, no ratio.
    QJsonObject old = manifestJson();
    for (const QString& key : old.keys()) {
        QJsonObject o = old.value(key).toObject();
        o.remove(QLatin1String("width"));
        old.insert(key, o);
    }
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest),
                             QJsonDocument(old).toJson()));
    ThumbCache reread(background, QStringLiteral("pictemp"));
    EXPECT_TRUE(reread.pagePrepared(0, list, 400));
    EXPECT_TRUE(reread.pagePrepared(0, list, 250));  // another column width stays in use at ratio 1
    reread.setPixelRatio(2);
    EXPECT_FALSE(reread.pagePrepared(0, list, 400));
    EXPECT_TRUE(reread.thumbnailFile(0, list[0], 400).isEmpty());
    EXPECT_FALSE(reread.thumbnailFile(0, list[0]).isEmpty());  // without a width: any

    prepare(reread, 0, list, 400);
    EXPECT_TRUE(reread.pagePrepared(0, list, 400));
    EXPECT_FALSE(reread.pagePrepared(0, list, 300));  // above ratio 1 the width itself counts
    EXPECT_EQ(QImage(reread.thumbnailFile(0, list[0], 400)).size(), QSize(800, 640));
    EXPECT_EQ(QImage(reread.thumbnailFile(1, list[1], 400)).size(), QSize(800, 640));
    const QJsonObject record = manifestJson().value(QLatin1String("1")).toObject();
    EXPECT_EQ(record.value(QLatin1String("width")).toInt(), 800);
    EXPECT_EQ(record.value(QLatin1String("ratio")).toDouble(), 2.0);

    // Back on a screen of ratio 1: remade, byte for byte what ratio 1 always made.
    reread.setPixelRatio(1);
    EXPECT_FALSE(reread.pagePrepared(0, list, 400));
    prepare(reread, 0, list, 400);
    EXPECT_EQ(glimora::test::readAll(reread.thumbnailFile(0, list[0], 400)), atOne);
    EXPECT_EQ(glimora::test::readAll(reread.thumbnailFile(1, list[1], 400)), pngAtOne);

    // A ratio that cannot be one matches no request.
    QJsonObject bad = manifestJson();
    QJsonObject zero = bad.value(QLatin1String("0")).toObject();
    zero.insert(QLatin1String("ratio"), -3);
    bad.insert(QLatin1String("0"), zero);
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest),
                             QJsonDocument(bad).toJson()));
    ThumbCache garbled(background, QStringLiteral("pictemp"));
    EXPECT_TRUE(garbled.thumbnailFile(0, list[0], 400).isEmpty());
    EXPECT_FALSE(garbled.thumbnailFile(1, list[1], 400).isEmpty());
}

// A cache file being written has no name in the folder: a run killed meanwhile leaves
// nothing behind. Committed, it is there whole; dropped, nothing is.
TEST_F(ThumbCacheTest, StagedFileHasNoNameUntilCommitted) {
    const QStringList before = allCacheEntries();
    {
        StagedCacheFile file(QStringLiteral("pictemp"));
        QString error;
        ASSERT_TRUE(file.write(QByteArray(100000, 'x'), &error)) << error.toStdString();
        EXPECT_EQ(allCacheEntries(), before);
        ASSERT_TRUE(file.commit(QStringLiteral("5.jpg"), &error)) << error.toStdString();
    }
    EXPECT_EQ(glimora::test::readAll(QStringLiteral("pictemp/5.jpg")), QByteArray(100000, 'x'));
    {
        StagedCacheFile dropped(QStringLiteral("pictemp"));
        ASSERT_TRUE(dropped.write("half", nullptr));
    }
    EXPECT_EQ(allCacheEntries(), before + QStringList{QStringLiteral("5.jpg")});
}
