// The wall's layout: the window over the display, its five columns, the cells with their
// thumbnails and buttons, gaps for skipped pictures, the running column count across
// pages, and the page order (reversed, shuffled).
#include "widgets/session.h"
#include "widgets/kit.h"
#include "base/seams.h"
#include "widgets/markactions.h"
#include "widgets/screenprofile.h"
#include "library/thumbcache.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "library/imagelist.h"
#include "support/uisupport.h"
#include "support/wallfixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

using namespace glimora;
using namespace glimora::test;
using test::WallSetup;

class WallLayoutTest : public QObject, protected test::WallFixture {
    Q_OBJECT

private slots:
    void init() { initWall(); }
    void cleanup() { cleanupWall(); }

    void windowCoversTheDisplayWithFiveColumns_data();
    void windowCoversTheDisplayWithFiveColumns();
    void cellsCarryThumbnailButtonsAndColours();
    void skippedPictureLeavesAGapInTheCountLabels();
    void sidewaysPhotoShowsUprightAtTheSizeRule();
    void fourColumnsShiftTheSecondPageByOneColumn();
    void reversedOrderChangesThePlanInPlace();
    void shuffledOrderShowsThePlanAsShuffled();
    void thumbnailsFollowTheScreensColours();
    void screenshots();
};

void WallLayoutTest::windowCoversTheDisplayWithFiveColumns_data() {
    QTest::addColumn<int>("lie");
    QTest::addColumn<int>("ck");
    QTest::addColumn<int>("sliew");
    QTest::newRow("one column, no ring") << 1 << 0 << 1920;
    QTest::newRow("two columns, ring 2") << 2 << 2 << 960;
    QTest::newRow("four columns, ring 3") << 4 << 3 << 480;
    QTest::newRow("five columns, ring 1") << 5 << 1 << 384;
}

void WallLayoutTest::windowCoversTheDisplayWithFiveColumns() {
    QFETCH(int, lie);
    QFETCH(int, ck);
    QFETCH(int, sliew);
    WallSetup s;
    s.lie = lie;
    s.ck = ck;
    s.pnum = lie == 1 ? 15 : 30;
    s.count = s.pnum;
    prepare(s);
    Wall* w = openWall();

    QCOMPARE(wall_->sliew(), sliew);
    QCOMPARE(w->geometry(), QRect(0, 0, 1920, 1080));
    QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(w->windowTitle(), QStringLiteral("Glimora"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->palette().color(QPalette::Window), QColor(accentColour(session().settings().color)));

    for (int i = 0; i < 5; ++i) {
        WallColumn* col = w->column(i);
        QCOMPARE(col->objectName(), QStringLiteral("cv%1").arg(i + 1));
        QCOMPARE(col->isVisible(), i < lie);
        QCOMPARE(col->geometry(), QRect(i * (sliew + 2 * ck), 0, sliew + 2 * ck, 1080));
        if (i < lie)
            QCOMPARE(col->viewport()->geometry(), QRect(ck, ck, sliew, 1080 - 2 * ck));
        else
            QVERIFY(cells(col).isEmpty());
    }
    // A grab shows the ring in the accent colour and the thumbnail right inside it.
    const QImage shot = w->grab().toImage();
    const QColor accent(accentColour(session().settings().color));
    if (ck > 0) QCOMPARE(shot.pixelColor(ck - 1, 500), accent);
    const WallCell* firstCell = cells(w->column(0)).value(0);
    QVERIFY(firstCell);
    // 400 x 300 pictures (scaled down to narrower columns), centred in the cell, start
    // ck + ck down (ring and cell border).
    const int thumbWidth = qMin(400, sliew);
    const QPoint thumbTopLeft(ck + (sliew - thumbWidth) / 2, 2 * ck);
    QVERIFY(shot.pixelColor(thumbTopLeft + QPoint(5, 5)) != accent);
    if (thumbTopLeft.x() >= 2) QCOMPARE(shot.pixelColor(thumbTopLeft + QPoint(-2, 5)), accent);
    if (ck > 0) QCOMPARE(shot.pixelColor(thumbTopLeft + QPoint(5, -1)), accent);
}

void WallLayoutTest::cellsCarryThumbnailButtonsAndColours() {
    WallSetup s;
    s.lie = 2;
    s.ck = 2;
    s.start = 1;
    s.size = QSize(2000, 1000);  // wider than the column: scaled to 960 x 480
    prepare(s);
    Wall* w = openWall();

    const QList<WallCell*> first = cells(w->column(0));
    QCOMPARE(first.size(), 15);
    WallCell* c = first.at(1);
    QCOMPARE(c->size(), QSize(960, 480 + 2 * 2));
    QCOMPARE(c->y(), 484);  // stacked without gaps
    QCOMPARE(c->pixmap().size(), QSize(960, 480));
    QCOMPARE(c->path(), session().browsing.n_pics_dict.at(2));
    QCOMPARE(c->palette().color(QPalette::Window), QColor(accentColour(session().settings().color)));
    // the scroll region is exactly the stacked cells
    QCOMPARE(w->column(0)->frame()->height(), 15 * 484);
    QCOMPARE(w->column(0)->verticalScrollBar()->maximum(), 15 * 484 - (1080 - 4));

    QCOMPARE(c->countLabel()->text(), QStringLiteral("3"));
    QCOMPARE(c->countLabel()->geometry(), QRect(10, 10, 20, 20));
    QVERIFY(c->countLabel()->font().bold());
    QCOMPARE(c->countLabel()->font().families().value(0), QStringLiteral("黑体"));
    QCOMPARE(c->countLabel()->font().pointSize(), 12);
    QCOMPARE(c->favouriteButton()->text(), QStringLiteral("收藏保存"));
    QCOMPARE(c->favouriteButton()->geometry(), QRect(40, 12, 55, 16));
    QCOMPARE(c->markButton()->text(), QStringLiteral("标记删除"));
    QCOMPARE(c->markButton()->geometry(), QRect(99, 12, 60, 16));
    QCOMPARE(c->folderButton()->text(), QStringLiteral("打开目录"));
    QCOMPARE(c->folderButton()->geometry(), QRect(163, 12, 60, 16));
    for (QPushButton* b : {c->countLabel(), c->favouriteButton(), c->markButton(), c->folderButton()}) {
        QCOMPARE(buttonColours(b).background, accentColour(session().settings().color));
        QCOMPARE(buttonColours(b).text, colours::bg0);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    }

    // The favourite button copies on the press and takes its pressed colours.
    QTest::mousePress(c->favouriteButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return !favouriteCopiesPending(test::session()); }, 30000));
    QVERIFY(QFile::exists(QDir(likepath).absoluteFilePath(QStringLiteral("002.jpg"))));
    QCOMPARE(buttonColours(c->favouriteButton()).background, colours::bg0);
    QTest::mouseRelease(c->favouriteButton(), Qt::LeftButton);
}

void WallLayoutTest::skippedPictureLeavesAGapInTheCountLabels() {
    WallSetup s;
    s.lie = 2;
    s.pnum = 30;
    s.count = 6;
    s.start = 1;
    s.broken = {2};  // the third picture
    prepare(s);
    openWall();
    QCOMPARE(labels(), (QStringList{"1", "2", "4", "5", "6"}));
    QCOMPARE(wall_->aa(), 5);
    // the cell after the gap goes to the next column in turn
    QCOMPARE(cells(wall_->column(0)).value(1)->position(), 4);
}

// A photo stored 2000 x 1500 and tagged to be turned a quarter clockwise is 1500 x 2000:
// on a two-column wall its cell is 960 x 1280, beside an untagged one of 960 x 720.
void WallLayoutTest::sidewaysPhotoShowsUprightAtTheSizeRule() {
    WallSetup s;
    s.lie = 2;
    s.count = 2;
    s.size = QSize(2000, 1500);
    s.sideways = {0};
    prepare(s);
    Wall* w = openWall();
    QCOMPARE(wall_->sliew(), 960);
    WallCell* sideways = cells(w->column(0)).value(0);
    WallCell* upright = cells(w->column(1)).value(0);
    QVERIFY(sideways && upright);
    QCOMPARE(sideways->size(), QSize(960, 1280));
    QCOMPARE(upright->size(), QSize(960, 720));
    const QImage thumb(session().thumbs.thumbnailFile(0, session().browsing.n_pics_dict.at(0)));
    QCOMPARE(thumb.size(), QSize(960, 1280));
}

void WallLayoutTest::fourColumnsShiftTheSecondPageByOneColumn() {
    WallSetup s;
    s.lie = 4;
    s.pnum = 45;
    s.count = 90;
    s.start = 1;
    s.size = QSize(120, 90);
    prepare(s);
    Wall* w = openWall();

    QCOMPARE(cells(w->column(0)).size(), 12);
    for (int i = 1; i < 4; ++i) QCOMPARE(cells(w->column(i)).size(), 11);
    QCOMPARE(cells(w->column(0)).first()->position(), 1);
    QCOMPARE(cells(w->column(0)).last()->position(), 45);

    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 1);
    waitForPage();
    // the running count carries on: picture 1 of the second page is in column 2
    QCOMPARE(cells(w->column(1)).first()->position(), 1);
    QCOMPARE(cells(w->column(1)).size(), 12);
    QCOMPARE(cells(w->column(0)).first()->position(), 4);
    QCOMPARE(cells(w->column(0)).size(), 11);
    QCOMPARE(wall_->aa(), 90);
}

void WallLayoutTest::reversedOrderChangesThePlanInPlace() {
    WallSetup s;
    s.count = 60;
    s.order = 1;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    const QStringList& list = session().browsing.n_pics_dict;

    // first showing of page 0: reversed
    QCOMPARE(allCells().first()->path(), list.at(29));
    QCOMPARE(session().browsing.pics.at(0).first(), 29);
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(allCells().first()->path(), list.at(59));
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Left);
    // second showing: back in plan order
    QCOMPARE(allCells().first()->path(), list.at(0));
    QCOMPARE(allCells().last()->path(), list.at(29));
    QCOMPARE(session().browsing.pics.at(0), ini_list(60, 30).at(0));
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Right);
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(allCells().first()->path(), list.at(29));  // reversed again
}

void WallLayoutTest::shuffledOrderShowsThePlanAsShuffled() {
    WallSetup s;
    s.count = 30;
    s.order = 2;
    s.start = 1;
    prepare(s);
    rng().seed(2024);
    openWall();
    const QList<int> shown = session().browsing.pics.at(0);
    QVERIFY(shown != ini_list(30, 30).at(0));
    QList<int> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, ini_list(30, 30).at(0));
    const QList<WallCell*> all = allCells();
    QCOMPARE(all.size(), 30);
    for (WallCell* c : all) QCOMPARE(c->path(), session().browsing.n_pics_dict.at(shown.at(c->position() - 1)));
}

void WallLayoutTest::screenshots() {
    // The wall as the user sees it, with photo-like pictures and the count labels on.
    // GLIMORA_SCREENSHOTS=<folder> keeps the pictures (docs/wall-*.png).
    const QString keep = qEnvironmentVariable("GLIMORA_SCREENSHOTS");
    for (int lie : {2, 5}) {
        WallSetup s;
        s.lie = lie;
        s.pnum = lie == 2 ? 30 : 45;
        s.count = s.pnum;
        s.ck = 2;
        s.start = 1;
        s.size = QSize(1200, 800);
        prepare(s, true);
        if (QTest::currentTestFailed()) return;
        Wall* w = openWall();
        const QImage shot = w->grab().toImage();
        QCOMPARE(shot.size(), QSize(1920, 1080));
        // the count label of the first cell sits at (10, 10) inside the ring, white on accent
        const WallCell* first = cells(w->column(0)).first();
        QCOMPARE(first->countLabel()->text(), QStringLiteral("1"));
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            QVERIFY(shot.save(QDir(keep).filePath(QStringLiteral("wall-%1-columns.png").arg(lie))));
        }
        delete w;
        waitForLatestPair();
    }
}

// Thumbnails are kept in sRGB and shown in the colours of the wall's screen: as stored on
// an sRGB screen, converted on one with a profile of its own, and shown again in the new
// colours, where the columns were scrolled to, when the screen's profile changes.
void WallLayoutTest::thumbnailsFollowTheScreensColours() {
    QFile swappedFile(QStringLiteral("/usr/share/color/icc/colord/SwappedRedAndGreen.icc"));
    if (!swappedFile.open(QIODevice::ReadOnly)) QSKIP("colord-data is missing");
    const colour::ColourTarget swapped = colour::ColourTarget::fromProfile(swappedFile.readAll());
    QVERIFY(!swapped.isSrgb());
    ScreenProfile* profiles = session().screenProfile;
    QVERIFY(profiles);

    WallSetup s;
    s.lie = 2;
    s.count = 12;
    s.size = QSize(800, 600);
    prepare(s, true);
    Wall* w = openWall();
    const QString path = session().browsing.n_pics_dict.at(0);
    const QImage stored(session().thumbs.thumbnailFile(0, path, w->sliew()));
    QVERIFY(!stored.isNull());
    // A point where red and green differ clearly.
    QPoint probe(-1, -1);
    for (int y = 0; y < stored.height() && probe.x() < 0; y += 7)
        for (int x = 0; x < stored.width(); x += 7)
            if (qAbs(qRed(stored.pixel(x, y)) - qGreen(stored.pixel(x, y))) > 60) {
                probe = QPoint(x, y);
                break;
            }
    QVERIFY(probe.x() >= 0);
    auto shownAt = [&] {
        for (WallCell* c : allCells())
            if (c->path() == path) return c->pixmap().toImage().pixel(probe);
        return QRgb(0);
    };
    const QRgb want = stored.pixel(probe);
    QCOMPARE(shownAt(), want);

    w->column(0)->verticalScrollBar()->setValue(200);
    QSignalSpy shown(w, &Wall::pageShown);
    profiles->setTargets({swapped});
    QVERIFY(shown.wait(60000));
    const QRgb now = shownAt();
    QVERIFY2(qAbs(qRed(now) - qGreen(want)) <= 3 && qAbs(qGreen(now) - qRed(want)) <= 3,
             qPrintable(QStringLiteral("%1 shown as %2").arg(want, 0, 16).arg(now, 0, 16)));
    QCOMPARE(w->column(0)->verticalScrollBar()->value(), 200);
    QCOMPARE(allCells().first()->position(), 1);

    profiles->reload();  // back to what the screen publishes: sRGB
    QVERIFY(shown.wait(60000));
    QCOMPARE(shownAt(), want);
}

QTEST_MAIN(WallLayoutTest)
#include "wall_layout_test.moc"
