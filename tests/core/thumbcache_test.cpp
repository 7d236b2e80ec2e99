// The thumbnail cache: sizes, names, the prepared test, the manifest, the neighbour
// workers and their cancellation.
#include "browser/thumbcache.h"
#include "library/imagelist.h"
#include "library/picture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QTimer>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace glimora;
using glimora::test::TempWorkDir;

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "thumbcache_test";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const appEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Turns the event loop until pred holds or the time is up.
bool waitFor(const std::function<bool()>& pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(10);  // wakes the loop so the predicate is looked at again
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QStringList cacheEntries() {
    return QDir(QStringLiteral("pictemp")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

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
    ThumbCache cache{QStringLiteral("pictemp")};
};

TEST_F(ThumbCacheTest, PreparingAPageWritesEveryThumbnailAndFillsTheBar) {
    makePictures({{"a.JPG", {1000, 750}}, {"b.png", {1000, 333}}, {"c.gif", {300, 900}},
                  {"d.bmp", {384, 200}}, {"e.tif", {800, 600}}, {"f.jpeg", {1366, 768}},
                  {"g.jpg", {500, 500}}});
    writePlan({{0, 1, 2, 3, 4, 5}, {6}});
    EXPECT_FALSE(cache.pagePrepared(0, list));

    QList<std::pair<int, int>> calls;
    bool onCallerThread = true;
    cache.changepic(0, list, 384, [&](int done, int total) {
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
    EXPECT_EQ(cacheEntries().size(), 8) << cacheEntries().join(QLatin1Char(' ')).toStdString();

    // An already prepared page is immediate and still fills the bar.
    calls.clear();
    cache.changepic(0, list, 384, [&](int done, int total) { calls.append({done, total}); });
    EXPECT_EQ(calls, (QList<std::pair<int, int>>{{6, 6}}));
}

TEST_F(ThumbCacheTest, UndecodableLastPictureLeavesThePageUnprepared) {
    makePictures({{"a.jpg", {600, 400}}, {"b.jpg", {600, 400}}, {"broken.jpg", {}}});
    writePlan({{0, 1, 2}});
    int last = -1;
    cache.changepic(0, list, 300, [&](int done, int) { last = done; });
    EXPECT_EQ(last, 3);
    EXPECT_FALSE(cache.thumbnailFile(0, list[0]).isEmpty());
    EXPECT_FALSE(cache.thumbnailFile(1, list[1]).isEmpty());
    EXPECT_TRUE(cache.thumbnailFile(2, list[2]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));

    // The next request tries again and succeeds once the picture is readable.
    ASSERT_TRUE(QFile::remove(list[2]));
    ASSERT_TRUE(glimora::test::writePicture(list[2], QSize(600, 400)));
    cache.changepic(0, list, 300);
    EXPECT_TRUE(cache.pagePrepared(0, list));
}

TEST_F(ThumbCacheTest, FallbackNameWhenTheOwnNameCannotBeWritten) {
    makePictures({{"a.jpg", {600, 400}}, {"b.JPG", {600, 400}}});
    writePlan({{0, 1}});
    // A folder in the way of "1.JPG": the thumbnail goes to "1.png" instead.
    ASSERT_TRUE(wd.mkpath(QStringLiteral("pictemp/1.JPG")));
    cache.changepic(0, list, 300);
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).endsWith(QLatin1String("/pictemp/1.png")));
    EXPECT_EQ(QImageReader(cache.thumbnailFile(1, list[1])).format(), QByteArray("png"));
    // Prepared means the last picture under its own name.
    EXPECT_FALSE(cache.pagePrepared(0, list));
}

TEST_F(ThumbCacheTest, ThumbnailOfAReplacedPictureIsMadeAnew) {
    makePictures({{"a.jpg", {800, 600}}, {"b.jpg", {800, 600}}});
    writePlan({{0, 1}});
    cache.changepic(0, list, 400);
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

    cache.changepic(0, list, 400);
    EXPECT_TRUE(cache.pagePrepared(0, list));
    const QImage thumb(cache.thumbnailFile(1, list[1]));
    EXPECT_EQ(thumb.size(), QSize(400, 200));
    EXPECT_GT(qBlue(thumb.pixel(200, 100)), 200);

    // The records outlive the service object; thumbnails for another width stay in use.
    ThumbCache again(QStringLiteral("pictemp"));
    EXPECT_TRUE(again.pagePrepared(0, list));
    again.changepic(0, list, 250);
    EXPECT_EQ(QImage(again.thumbnailFile(0, list[0])).size(), QSize(400, 300));

    // A garbled manifest only costs the thumbnails.
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/") + QString::fromLatin1(kThumbManifest), "{\"0\": [garbage"));
    ThumbCache garbled(QStringLiteral("pictemp"));
    EXPECT_FALSE(garbled.pagePrepared(0, list));
    garbled.changepic(0, list, 250);
    EXPECT_TRUE(garbled.pagePrepared(0, list));
    EXPECT_EQ(QImage(garbled.thumbnailFile(0, list[0])).size(), QSize(250, 187));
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
    EXPECT_EQ(cacheEntries(), (QStringList{"0.jpg", "1.png", "2.jpg", QString::fromLatin1(kThumbManifest), "plist"}));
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
    EXPECT_TRUE(cacheEntries().isEmpty()) << cacheEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(cache.thumbnailFile(1, list[1]).isEmpty());
}

TEST_F(ThumbCacheTest, EmptyCacheRemovesEverythingAndRecreatesTheFolder) {
    makePictures({{"a.jpg", {300, 200}}});
    writePlan({{0}});
    cache.changepic(0, list, 100);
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
    cache.changepic(0, list, 100, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(wd.writeText(QStringLiteral("pictemp/plist"), "[[0, 1"));
    cache.changepic(0, list, 100);
    writePlan({{0, 5}});  // index 5 is not in the list
    cache.changepic(0, list, 100);
    EXPECT_FALSE(cache.thumbnailFile(0, list[0]).isEmpty());
    EXPECT_FALSE(cache.pagePrepared(0, list));
    cache.changepic(3, list, 100);  // no such page
    EXPECT_FALSE(cache.pagePrepared(3, list));
}
