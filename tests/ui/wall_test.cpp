// The wall: window and columns, cells and their buttons, the pop-up menu, paging with the
// worker gate, keys from any window, the wheel modes, page order and leaving.
#include "app/appstate.h"
#include "app/cycle.h"
#include "app/seams.h"
#include "browser/markactions.h"
#include "browser/thumbcache.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "library/imagelist.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "viewer/viewers.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace glimora;

namespace {

// Per-test settings that prepare copies into same-named AppState fields. The defaults give two
// columns, 30 per page, 30 pictures, no ring and 400 x 300 pictures.
struct WallSetup {
    int lie = 2;
    int pnum = 30;
    int count = 30;
    int ck = 0;
    int order = 0;
    int start = 0;
    int bigon = 0;
    int onepic_set = 0;
    int damouse = 0;
    QSize size{400, 300};
    QList<int> broken;          // picture indices whose files are not pictures
    QList<int> preparedPages;   // pages put into the cache before the wall opens; empty = all
};

// A photo-like picture: sky gradient, sun, hills, with colours chosen by `seed`.
QImage photoLike(QSize size, int seed) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    // The hue steps 47 degrees per seed, so seed 3 gives 141. The sky's lower stop is 40 degrees
    // past it and the sun 180 degrees past it, so neighbouring pictures differ clearly.
    const int hue = (seed * 47) % 360;
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 200));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 255));
    // The sun's radius is a sixth of the height. Its centre sits a quarter of the way down and (2
    // + seed mod 5) eighths across, so seed 7 puts it at 4/8, the middle.
    const int r = size.height() / 6;
    p.drawEllipse(QPoint(size.width() * (2 + seed % 5) / 8, size.height() / 4), r, r);
    // Three hill layers, each with a lower baseline (50, 60 and 70 percent of the height) and a
    // darker value (170, 130, 90), are drawn back to front, so each later layer covers the one
    // before.
    for (int layer = 0; layer < 3; ++layer) {
        QPolygon hill;
        hill << QPoint(0, size.height());
        // The outline starts and ends at the bottom corners, so the polygon fills down to the
        // bottom edge between its sampled x steps of width/8.
        for (int x = 0; x <= size.width(); x += size.width() / 8) {
            // Baseline row plus a sine ripple of amplitude height/8, whose phase is shifted by
            // both the seed and the layer.
            const int y = size.height() * (50 + 10 * layer) / 100 +
                          int(size.height() / 8.0 * std::sin((x + seed * 37 + layer * 90) / 70.0));
            hill << QPoint(x, y);
        }
        hill << QPoint(size.width(), size.height());
        p.setBrush(QColor::fromHsv((hue + 90 + layer * 25) % 360, 150 + layer * 30, 170 - layer * 40));
        p.drawPolygon(hill);
    }
    return img;
}

}  // namespace

// Qt Test runs each private slot as a test, calling init before it and cleanup after it. All the
// state lives in the shared AppState and thumbnail cache, so each test rebuilds it through
// prepare.
class WallTest : public QObject {
    Q_OBJECT

private:
    // A fresh work folder per test. It is dropped in cleanup only after both cache workers have
    // stopped.
    std::unique_ptr<test::TempWorkDir> dir_;
    // The scripted dialogs installed by init. The escape test reads the questions they recorded.
    test::ScriptedDialogs* dialogs_ = nullptr;
    // A QPointer, so a test can watch the wall delete itself and cleanup does not delete it a
    // second time.
    QPointer<Wall> wall_;

    // Pictures in <work>/pics, the plan, plist and the cache; the state as the start
    // window leaves it before gogm.
    void prepare(const WallSetup& s, bool photos = false);
    // Builds the wall on whatever state prepare left and keeps it in wall_ so cleanup removes it.
    // prepare must run first.
    Wall* openWall();
    // Paging keys are dropped while the worker of their direction runs, so tests call this before
    // every page change they expect to happen.
    void waitForWorkers();
    // Direct WallCell children of a column's frame, sorted by y so the list follows the stacking
    // on screen.
    static QList<WallCell*> cells(const WallColumn* col);
    // Cells of all five columns in the order of their running position on the page.
    QList<WallCell*> allCells() const;
    QStringList labels() const;  // count labels of the page in the order shown

private slots:
    void init();
    void cleanup();

    void windowCoversTheDisplayWithFiveColumns_data();
    void windowCoversTheDisplayWithFiveColumns();
    void cellsCarryThumbnailButtonsAndColours();
    void skippedPictureLeavesAGapInTheCountLabels();
    void fourColumnsShiftTheSecondPageByOneColumn();
    void menuEntriesPositionsAndStates();
    void opensOnTheStoredPage_data();
    void opensOnTheStoredPage();
    void rightPressPostsTheMenuAtThePointer();
    void pagingWrapsOnceTheWorkerOfItsDirectionHasFinished();
    void onePagePlanOnlyDisablesTheEntries();
    void reversedOrderChangesThePlanInPlace();
    void shuffledOrderShowsThePlanAsShuffled();
    void keysScrollAllColumnsFromAnyWindow();
    void wheelModes_data();
    void wheelModes();
    void noViewerWithoutCountLabelsOrPictureClicks();
    void countLabelAndPictureOpenTheirViewers();
    void markedPictureIsDrawnMarkedWhenShownAgain();
    void escapeLeavesThroughTheDeletionFlow();
    void screenshots();
};

// Each test gets its own folder and a fresh set of scripted dialogs.
void WallTest::init() {
    dir_ = std::make_unique<test::TempWorkDir>();
    dialogs_ = test::installScriptedDialogs();
}

void WallTest::cleanup() {
    // The windows go first, then the wait for both workers, and only then is the folder removed.
    if (wall_) delete wall_.data();
    viewer::closeCurrent();
    if (QWidget* s = startWindow()) s->close();
    // No worker may still write into this test's folder once it is gone.
    QTRY_VERIFY(!thumbCache().t1Running() && !thumbCache().t2Running());
    // Lets pending events, including deferred deletions, run before the folder disappears.
    QTest::qWait(0);
    dir_.reset();
    // Uninstalls the scripted dialogs so no later test sees them.
    setDialogs(nullptr);
}

void WallTest::prepare(const WallSetup& s, bool photos) {
    AppState& st = state();
    // Copies the setup into the state as the start window leaves it, so the wall reads the same
    // fields it would in the program.
    st.lie = s.lie;
    st.pnum = s.pnum;
    st.ck = s.ck;
    st.order = s.order;
    st.start = s.start;
    st.bigon = s.bigon;
    st.onepic_set = s.onepic_set;
    st.damouse = s.damouse;
    st.del_ts = 0;
    st.color = 2;
    st.bgcolor = accentColour(2);
    // The display is fixed at 1920 x 1080, whatever the real screen is, so geometry checks have
    // exact numbers.
    st.pw_root = 1920;
    st.ph_root = 1080;
    st.show_x = 0;
    // Column width is the display width over the column count, e.g. 1920 / 4 = 480.
    st.sliew = st.pw_root / st.lie;
    st.aa = 0;
    st.num = {0, 0, 0, 0, 0};
    st.y_ini = 0;
    st.pic_del.clear();
    st.clear_pic = 0;
    st.tz_pic.clear();
    // The pictures live in <work>/pics.
    st.pic_dir = dir_->file(QStringLiteral("pics"));

    QVERIFY(dir_->mkpath(QStringLiteral("pics")));
    QVERIFY(dir_->mkpath(st.mkpath));
    // Emptying the cache keeps thumbnails from an earlier test out of this one.
    thumbCache().emptyCache();
    const QString first = dir_->file(QStringLiteral("pics/first.jpg"));
    // Without photos, one picture is written once and every numbered file is a copy of it.
    if (!photos) QVERIFY(test::writePicture(first, s.size));
    QStringList list;
    for (int i = 0; i < s.count; ++i) {
        // Names are zero-padded to three digits, so index 2 becomes 002.jpg, the name the
        // favourite check looks for.
        const QString path = dir_->file(QStringLiteral("pics/%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (s.broken.contains(i)) {
            // A broken entry keeps its .jpg name and its place in the list; only its contents are
            // text, so only loading it fails.
            QVERIFY(dir_->writeText(QStringLiteral("pics/%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "not a picture"));
        } else if (photos) {
            // In photo mode every third picture (i mod 3 == 1) is portrait: 1200 x 800 becomes 800
            // x 1200.
            const QSize size = (i % 3 == 1) ? QSize(s.size.height(), s.size.width()) : s.size;
            QVERIFY(photoLike(size, i).save(path, "JPG", 90));
        } else {
            QVERIFY(QFile::copy(first, path));
        }
        list.append(path);
    }
    st.n_pics_dict = list;
    // The plan splits the list into pages of pnum. The tests expect 75 pictures at 30 per page to
    // give three pages, and 60 at 25 to end on a short page of 10.
    st.pics = ini_list(s.count, s.pnum);
    QVERIFY(writePlist(plistPath(st), st.pics));

    // An empty preparedPages means every page of the plan. The lambda builds 0 to size-1 so the
    // list can stay const.
    const QList<int> pages = s.preparedPages.isEmpty() ? [&] {
        QList<int> all;
        for (int p = 0; p < st.pics.size(); ++p) all.append(p);
        return all;
    }()
                                                       : s.preparedPages;
    // Prepares thumbnails at the column width before the wall opens. The paging test prepares only
    // page 0 and leaves the rest to the workers.
    for (int p : pages) thumbCache().changepic(p, st.n_pics_dict, st.sliew);
}

Wall* WallTest::openWall() {
    wall_ = new Wall();
    return wall_;
}

void WallTest::waitForWorkers() {
    // The long timeout covers the 1600 x 1200 pictures the paging test makes the workers scale.
    QTRY_VERIFY_WITH_TIMEOUT(!thumbCache().t1Running() && !thumbCache().t2Running(), 20000);
}

QList<WallCell*> WallTest::cells(const WallColumn* col) {
    QList<WallCell*> found = col->frame()->findChildren<WallCell*>(Qt::FindDirectChildrenOnly);
    std::sort(found.begin(), found.end(), [](WallCell* a, WallCell* b) { return a->y() < b->y(); });
    return found;
}

QList<WallCell*> WallTest::allCells() const {
    QList<WallCell*> all;
    // All five columns are scanned. Hidden ones hold no cells, so they add nothing.
    for (int i = 0; i < 5; ++i) all += cells(wall_->column(i));
    std::sort(all.begin(), all.end(), [](WallCell* a, WallCell* b) { return a->position() < b->position(); });
    return all;
}

QStringList WallTest::labels() const {
    QStringList out;
    for (WallCell* c : allCells()) {
        // A cell without a count label (start 0) makes the whole result empty rather than partial.
        if (!c->countLabel()) return {};
        out.append(c->countLabel()->text());
    }
    return out;
}

void WallTest::windowCoversTheDisplayWithFiveColumns_data() {
    QTest::addColumn<int>("lie");
    QTest::addColumn<int>("ck");
    QTest::addColumn<int>("sliew");
    // Each row gives the expected column width, 1920 divided by the column count.
    QTest::newRow("one column, no ring") << 1 << 0 << 1920;
    QTest::newRow("two columns, ring 2") << 2 << 2 << 960;
    QTest::newRow("four columns, ring 3") << 4 << 3 << 480;
    QTest::newRow("five columns, ring 1") << 5 << 1 << 384;
}

void WallTest::windowCoversTheDisplayWithFiveColumns() {
    QFETCH(int, lie);
    QFETCH(int, ck);
    QFETCH(int, sliew);
    WallSetup s;
    s.lie = lie;
    s.ck = ck;
    // One column shows 15 per page; the others show 30.
    s.pnum = lie == 1 ? 15 : 30;
    s.count = s.pnum;
    prepare(s);
    Wall* w = openWall();

    QCOMPARE(state().sliew, sliew);
    QCOMPARE(w->geometry(), QRect(0, 0, 1920, 1080));
    QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(w->windowTitle(), QStringLiteral("Glimora"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->palette().color(QPalette::Window), QColor(state().bgcolor));

    for (int i = 0; i < 5; ++i) {
        WallColumn* col = w->column(i);
        QCOMPARE(col->objectName(), QStringLiteral("cv%1").arg(i + 1));
        QCOMPARE(col->isVisible(), i < lie);
        // Columns sit side by side, each sliew + 2ck wide. With four columns and ck 3, column 1
        // starts at x 486 and is 486 wide.
        QCOMPARE(col->geometry(), QRect(i * (sliew + 2 * ck), 0, sliew + 2 * ck, 1080));
        // The viewport is inset by ck on every side, leaving a ring ck wide around it.
        if (i < lie)
            QCOMPARE(col->viewport()->geometry(), QRect(ck, ck, sliew, 1080 - 2 * ck));
        else
            QVERIFY(cells(col).isEmpty());
    }
    // A grab shows the ring in the accent colour and the thumbnail right inside it.
    const QImage shot = w->grab().toImage();
    const QColor accent(state().bgcolor);
    // Pixel ck - 1 is the last ring pixel of column 0.
    if (ck > 0) QCOMPARE(shot.pixelColor(ck - 1, 500), accent);
    const WallCell* firstCell = cells(w->column(0)).value(0);
    QVERIFY(firstCell);
    // 400 x 300 pictures (scaled down to narrower columns), centred in the cell, start
    // ck + ck down (ring and cell border).
    const int thumbWidth = qMin(400, sliew);
    const QPoint thumbTopLeft(ck + (sliew - thumbWidth) / 2, 2 * ck);
    // Five pixels in is picture. Two pixels left (checked only when there is room) and one pixel
    // up are the accent.
    QVERIFY(shot.pixelColor(thumbTopLeft + QPoint(5, 5)) != accent);
    if (thumbTopLeft.x() >= 2) QCOMPARE(shot.pixelColor(thumbTopLeft + QPoint(-2, 5)), accent);
    if (ck > 0) QCOMPARE(shot.pixelColor(thumbTopLeft + QPoint(5, -1)), accent);
}

void WallTest::cellsCarryThumbnailButtonsAndColours() {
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
    // Cell height is the scaled picture plus a ck border top and bottom, so with ck 2 cells are
    // 484 high and the second one starts at y 484.
    QCOMPARE(c->size(), QSize(960, 480 + 2 * 2));
    QCOMPARE(c->y(), 484);  // stacked without gaps
    QCOMPARE(c->pixmap().size(), QSize(960, 480));
    // Cells go to the columns in turn, so column 0 holds positions 1, 3, 5 and so on. Its second
    // cell is position 3, picture index 2, label "3".
    QCOMPARE(c->path(), state().n_pics_dict.at(2));
    QCOMPARE(c->palette().color(QPalette::Window), QColor(state().bgcolor));
    // the scroll region is exactly the stacked cells
    QCOMPARE(w->column(0)->frame()->height(), 15 * 484);
    // The maximum is the frame height minus the viewport height 1080 - 2ck: 7260 - 1076 = 6184.
    QCOMPARE(w->column(0)->verticalScrollBar()->maximum(), 15 * 484 - (1080 - 4));

    QCOMPARE(c->countLabel()->text(), QStringLiteral("3"));
    // The buttons follow the label in a row with 4 px gaps: 40 + 55 + 4 = 99, and 99 + 60 + 4 =
    // 163.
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
        // All four share the accent background and bg0 text, and take no focus so keys keep going
        // to the wall.
        QCOMPARE(buttonColours(b).background, state().bgcolor);
        QCOMPARE(buttonColours(b).text, state().bg0);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    }

    // The favourite button copies on the press and takes its pressed colours.
    QTest::mousePress(c->favouriteButton(), Qt::LeftButton);
    // The copy has already happened on the press, before any release, and it keeps the file's own
    // name.
    QVERIFY(QFile::exists(QDir(state().likepath).absoluteFilePath(QStringLiteral("002.jpg"))));
    QCOMPARE(buttonColours(c->favouriteButton()).background, state().bg0);
    QTest::mouseRelease(c->favouriteButton(), Qt::LeftButton);
}

void WallTest::skippedPictureLeavesAGapInTheCountLabels() {
    WallSetup s;
    s.lie = 2;
    s.pnum = 30;
    s.count = 6;
    s.start = 1;
    s.broken = {2};  // the third picture
    prepare(s);
    openWall();
    // Picture index 2 fails to load, so label "3" never appears. The labels count plan positions,
    // not shown cells.
    QCOMPARE(labels(), (QStringList{"1", "2", "4", "5", "6"}));
    // aa ends at 5, the number of cells placed, not the 6 in the plan.
    QCOMPARE(state().aa, 5);
    // the cell after the gap goes to the next column in turn
    QCOMPARE(cells(wall_->column(0)).value(1)->position(), 4);
}

void WallTest::fourColumnsShiftTheSecondPageByOneColumn() {
    WallSetup s;
    s.lie = 4;
    s.pnum = 45;
    s.count = 90;
    s.start = 1;
    s.size = QSize(120, 90);
    prepare(s);
    Wall* w = openWall();

    // 45 cells on four columns are 12 + 11 + 11 + 11. Column 0 holds 1, 5 and so on up to 45.
    QCOMPARE(cells(w->column(0)).size(), 12);
    for (int i = 1; i < 4; ++i) QCOMPARE(cells(w->column(i)).size(), 11);
    QCOMPARE(cells(w->column(0)).first()->position(), 1);
    QCOMPARE(cells(w->column(0)).last()->position(), 45);

    // Without this wait the Right key below would be dropped while the next-page worker runs.
    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(state().y_ini, 1);
    // the running count carries on: picture 1 of the second page is in column 2
    QCOMPARE(cells(w->column(1)).first()->position(), 1);
    QCOMPARE(cells(w->column(1)).size(), 12);
    // Column 0 now starts with position 4 and gets only 11 cells.
    QCOMPARE(cells(w->column(0)).first()->position(), 4);
    QCOMPARE(cells(w->column(0)).size(), 11);
    // aa has counted the cells of both pages, 45 + 45.
    QCOMPARE(state().aa, 90);
}

void WallTest::menuEntriesPositionsAndStates() {
    WallSetup s;
    s.count = 75;  // three pages
    prepare(s);
    Wall* w = openWall();
    QMenu* menu = w->popupMenu();
    QCOMPARE(w->findChild<QMenu*>(QStringLiteral("popup")), menu);
    QVERIFY(!menu->isTearOffEnabled());
    const QList<QAction*> a = menu->actions();
    // Nine entries: title, separator, page indicator, previous, next, separator, an action,
    // separator, leave. Previous and next start disabled until the workers report.
    QCOMPARE(a.size(), 9);
    const QStringList texts{"Marrowdeck", "", "【1/3】", "上一组图片", "下一组图片", "", "生成壁纸", "", "退出全屏"};
    const QList<bool> enabled{true, true, true, false, false, true, true, true, true};
    for (int i = 0; i < 9; ++i) {
        // Separators sit at indices 1, 5 and 7.
        QCOMPARE(a.at(i)->isSeparator(), i == 1 || i == 5 || i == 7);
        if (!a.at(i)->isSeparator()) QCOMPARE(a.at(i)->text(), texts.at(i));
        QCOMPARE(a.at(i)->isEnabled(), enabled.at(i));
    }

    // The workers enable and relabel the paging entries.
    waitForWorkers();
    QTRY_VERIFY(a.at(3)->isEnabled() && a.at(4)->isEnabled());
    QCOMPARE(a.at(3)->text(), QStringLiteral("浏览上一组"));
    QCOMPARE(a.at(4)->text(), QStringLiteral("浏览下一组"));

    // Forward: the next entry is disabled until its new worker finishes, the indicator
    // follows.
    w->n_page();
    // n_page changes the page before it returns, so no wait is needed here.
    QCOMPARE(state().y_ini, 1);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【2/3】"));
    QVERIFY(!a.at(4)->isEnabled());
    QVERIFY(a.at(3)->isEnabled());
    QTRY_VERIFY(a.at(4)->isEnabled());
    // The indicator does nothing; the entries page.
    a.at(2)->trigger();
    // Gives any queued handling of the indicator a chance to run before checking that the page did
    // not change.
    QTest::qWait(0);
    QCOMPARE(state().y_ini, 1);
    a.at(3)->trigger();
    // QTRY lets the page change arrive after trigger returns.
    QTRY_COMPARE(state().y_ini, 0);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【1/3】"));
    waitForWorkers();
    QTRY_VERIFY(a.at(4)->isEnabled());
    a.at(4)->trigger();
    QTRY_COMPARE(state().y_ini, 1);
}

void WallTest::opensOnTheStoredPage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("firstIndex");
    QTest::addColumn<QString>("indicator");
    // 60 pictures at 25 per page give pages starting at 0, 25 and 50. Page 2 is short, with 10
    // cells.
    QTest::newRow("page kept from the last visit") << 1 << 25 << QStringLiteral("【2/3】");
    QTest::newRow("last, short page") << 2 << 50 << QStringLiteral("【3/3】");
    // the plan shrank after the index was set: page 0's pictures, the stored index counts
    QTest::newRow("beyond the plan") << 5 << 0 << QStringLiteral("【6/3】");
}

void WallTest::opensOnTheStoredPage() {
    QFETCH(int, page);
    QFETCH(int, firstIndex);
    QFETCH(QString, indicator);
    WallSetup s;
    s.count = 60;
    s.pnum = 25;
    s.start = 1;
    prepare(s);
    // The stored page is set after prepare and before the wall opens, as a page kept from an
    // earlier visit.
    state().y_ini = page;
    Wall* w = openWall();
    QCOMPARE(state().y_ini, page);
    QCOMPARE(w->popupMenu()->actions().at(2)->text(), indicator);
    QCOMPARE(allCells().first()->path(), state().n_pics_dict.at(firstIndex));
    // Page 2 has 10 cells. The beyond-plan page shows page 0's 25.
    QCOMPARE(allCells().size(), page == 2 ? 10 : 25);
    if (page >= 3) {
        // forward goes to page 0, backward to the last page
        waitForWorkers();
        QTest::keyClick(w, Qt::Key_Left);
        // Left from the out-of-range page lands on the last real page.
        QCOMPARE(state().y_ini, 2);
        waitForWorkers();
        // Puts the stored page back so Right is also tried from the out-of-range index.
        state().y_ini = page;
        QTest::keyClick(w, Qt::Key_Right);
        QCOMPARE(state().y_ini, 0);
    }
}

void WallTest::rightPressPostsTheMenuAtThePointer() {
    WallSetup s;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    WallCell* c = cells(w->column(1)).first();
    // Pressed at (300, 200) inside a column-1 cell; the menu must appear at that point in global
    // coordinates.
    QTest::mousePress(c, Qt::RightButton, {}, QPoint(300, 200));
    QTRY_VERIFY(w->popupMenu()->isVisible());
    QCOMPARE(w->popupMenu()->pos(), c->mapToGlobal(QPoint(300, 200)));
    w->popupMenu()->close();

    // also over a cell's button and over the empty part of a column
    QTest::mousePress(cells(w->column(0)).first()->markButton(), Qt::RightButton, {}, QPoint(5, 5));
    QTRY_VERIFY(w->popupMenu()->isVisible());
    w->popupMenu()->close();
    QVERIFY(state().pic_del.isEmpty());  // the right button does not mark
}

void WallTest::pagingWrapsOnceTheWorkerOfItsDirectionHasFinished() {
    WallSetup s;
    // Five pages of large pictures with only page 0 cached, so the workers take long enough to be
    // seen running.
    s.count = 150;  // five pages
    s.preparedPages = {0};
    s.size = QSize(1600, 1200);
    prepare(s);
    Wall* w = openWall();
    QMenu* menu = w->popupMenu();

    // Nothing has reported yet: both workers count as running, the keys are dropped.
    QVERIFY(thumbCache().t1Running());
    QVERIFY(thumbCache().t2Running());
    QTest::keyClick(w, Qt::Key_Right);
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(state().y_ini, 0);
    waitForWorkers();
    QCOMPARE(state().y_ini, 0);  // dropped, not queued
    QCOMPARE(allCells().size(), 30);

    // Left from page 0 wraps to the last page, 4.
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(state().y_ini, 4);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("【5/5】"));
    QCOMPARE(allCells().size(), 30);  // the previous-page worker had prepared page 4
    // Page 4 starts at plan index 4 x 30 = 120.
    QCOMPARE(allCells().first()->path(), state().n_pics_dict.at(120));

    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Right);
    // Right from the last page wraps to page 0.
    QCOMPARE(state().y_ini, 0);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("【1/5】"));
    QCOMPARE(allCells().first()->path(), state().n_pics_dict.at(0));

    // A second Right while the new next-page worker runs is ignored.
    QVERIFY(thumbCache().t1Running());
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(state().y_ini, 0);
}

void WallTest::onePagePlanOnlyDisablesTheEntries() {
    WallSetup s;
    s.count = 20;
    prepare(s);
    Wall* w = openWall();
    const QList<QAction*> a = w->popupMenu()->actions();
    waitForWorkers();
    QTRY_VERIFY(a.at(3)->isEnabled() && a.at(4)->isEnabled());
    WallCell* before = allCells().first();

    // On a one-page plan Left only disables the previous entry. The page and its cells stay as
    // they are.
    QTest::keyClick(w, Qt::Key_Left);
    QVERIFY(!a.at(3)->isEnabled());
    QVERIFY(a.at(4)->isEnabled());
    QTest::keyClick(w, Qt::Key_Right);
    // Right likewise disables only the next entry.
    QVERIFY(!a.at(4)->isEnabled());
    QCOMPARE(state().y_ini, 0);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【1/1】"));
    QCOMPARE(allCells().first(), before);  // not redrawn
}

void WallTest::reversedOrderChangesThePlanInPlace() {
    WallSetup s;
    s.count = 60;
    s.order = 1;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    const QStringList& list = state().n_pics_dict;

    // first showing of page 0: reversed
    QCOMPARE(allCells().first()->path(), list.at(29));
    // The plan itself is reversed in the state, so page 0's first entry becomes 29.
    QCOMPARE(state().pics.at(0).first(), 29);
    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Right);
    // Page 1 is also reversed on its first showing: its first cell is picture 59.
    QCOMPARE(allCells().first()->path(), list.at(59));
    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Left);
    // second showing: back in plan order
    QCOMPARE(allCells().first()->path(), list.at(0));
    QCOMPARE(allCells().last()->path(), list.at(29));
    // The second showing writes plan order back into the state.
    QCOMPARE(state().pics.at(0), ini_list(60, 30).at(0));
    waitForWorkers();
    // A third showing of page 0 follows, so the order alternates each time the page is shown.
    QTest::keyClick(w, Qt::Key_Right);
    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(allCells().first()->path(), list.at(29));  // reversed again
}

void WallTest::shuffledOrderShowsThePlanAsShuffled() {
    WallSetup s;
    s.count = 30;
    s.order = 2;
    s.start = 1;
    prepare(s);
    // A fixed seed makes the shuffle repeatable.
    rng().seed(2024);
    openWall();
    const QList<int> shown = state().pics.at(0);
    // The shown order differs from the plan but, once sorted, is the same set of indices.
    QVERIFY(shown != ini_list(30, 30).at(0));
    QList<int> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, ini_list(30, 30).at(0));
    const QList<WallCell*> all = allCells();
    QCOMPARE(all.size(), 30);
    // Each cell shows entry position - 1 of the shuffled page, so the shuffle lives in
    // state().pics and the cells follow it.
    for (WallCell* c : all) QCOMPARE(c->path(), state().n_pics_dict.at(shown.at(c->position() - 1)));
}

void WallTest::keysScrollAllColumnsFromAnyWindow() {
    WallSetup s;
    s.lie = 2;
    s.count = 60;
    s.size = QSize(800, 600);
    prepare(s);
    Wall* w = openWall();
    WallColumn* c1 = w->column(0);
    WallColumn* c2 = w->column(1);
    QCOMPARE(c1->verticalScrollBar()->value(), 0);

    QTest::keyClick(w, Qt::Key_Down);
    // Down moves every shown column 108 px together; PageDown moves 972 px.
    QCOMPARE(c1->verticalScrollBar()->value(), 108);
    QCOMPARE(c2->verticalScrollBar()->value(), 108);
    QTest::keyClick(w, Qt::Key_PageDown);
    QCOMPARE(c1->verticalScrollBar()->value(), 108 + 972);
    QTest::keyClick(w, Qt::Key_Up);
    // Up from 1080 gives 972 in both columns.
    QCOMPARE(c2->verticalScrollBar()->value(), 972);
    QTest::keyClick(w, Qt::Key_PageUp);
    QCOMPARE(c2->verticalScrollBar()->value(), 0);
    QTest::keyClick(w, Qt::Key_Up);  // at the top already
    QCOMPARE(c1->verticalScrollBar()->value(), 0);

    // From a viewer opened on the wall: the keys still act on the wall behind it.
    QVERIFY(viewer::big_img(w, state().n_pics_dict.at(0)));
    QWidget* v = viewer::current();
    QVERIFY(v);
    // PageDown pressed in the viewer scrolls the wall from 0 to 972.
    QTest::keyClick(v, Qt::Key_PageDown);
    QCOMPARE(c1->verticalScrollBar()->value(), 972);
    QTest::keyClick(v, Qt::Key_Escape);  // not the wall's Escape
    QTest::qWait(0);
    // The viewer's Escape closed only the viewer. The wall is still alive and shown.
    QVERIFY(wall_);
    QVERIFY(w->isVisible());
    viewer::closeCurrent();

    // From any other window of the program.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Down);
    // A key pressed in an unrelated window moves both columns 108 px further.
    QCOMPARE(c1->verticalScrollBar()->value(), 972 + 108);
    QCOMPARE(c2->verticalScrollBar()->value(), 972 + 108);

    // Each page starts at the top.
    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(state().y_ini, 1);
    // After paging, both scroll bars are back at 0.
    QCOMPARE(c1->verticalScrollBar()->value(), 0);
    QCOMPARE(c2->verticalScrollBar()->value(), 0);
}

void WallTest::wheelModes_data() {
    QTest::addColumn<int>("damouse");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("overButton");
    QTest::addColumn<int>("expectOwn");    // column 2 (under the pointer)
    QTest::addColumn<int>("expectOther");  // column 1
    // starting from 3 units down (324 px) in every column
    QTest::newRow("mode 0, plain: own column down") << 0 << false << -120 << false << 432 << 324;
    QTest::newRow("mode 0, plain: own column up") << 0 << false << 120 << false << 216 << 324;
    QTest::newRow("mode 0, ctrl: all columns") << 0 << true << -120 << false << 432 << 432;
    QTest::newRow("mode 1, plain: all columns") << 1 << false << 240 << false << 0 << 0;
    // Here -240 moves the own column 324 px to 648, and +240 in the row above moves every column
    // from 324 to 0.
    QTest::newRow("mode 1, ctrl: own column") << 1 << true << -240 << false << 648 << 324;
    QTest::newRow("small delta: nothing") << 0 << false << -40 << false << 324 << 324;
    QTest::newRow("over a button: nothing") << 1 << false << -120 << true << 324 << 324;
}

void WallTest::wheelModes() {
    QFETCH(int, damouse);
    QFETCH(bool, ctrl);
    QFETCH(int, delta);
    QFETCH(bool, overButton);
    QFETCH(int, expectOwn);
    QFETCH(int, expectOther);
    WallSetup s;
    s.lie = 2;
    s.damouse = damouse;
    s.start = 1;
    s.size = QSize(800, 600);
    prepare(s);
    Wall* w = openWall();
    // Three Down presses put every column at 324 px before the wheel event.
    for (int i = 0; i < 3; ++i) QTest::keyClick(w, Qt::Key_Down);

    WallCell* c = cells(w->column(1)).at(3);
    // The target is the fourth cell of the second column, or that cell's mark button when
    // overButton is set.
    QWidget* target = overButton ? static_cast<QWidget*>(c->markButton()) : c;
    const QPointF pos(overButton ? QPointF(5, 5) : QPointF(400, 300));
    // The wheel event goes straight to the target with a vertical angle delta; Ctrl is added only
    // in the Ctrl rows.
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                   ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
    QCOMPARE(w->column(1)->verticalScrollBar()->value(), expectOwn);
    QCOMPARE(w->column(0)->verticalScrollBar()->value(), expectOther);

    // The empty part of a column does not scroll.
    QWheelEvent empty(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Sent to the viewport itself rather than to a cell, so the own column keeps the value the
    // first event gave it.
    QApplication::sendEvent(w->column(1)->viewport(), &empty);
    QCOMPARE(w->column(1)->verticalScrollBar()->value(), expectOwn);
}

void WallTest::noViewerWithoutCountLabelsOrPictureClicks() {
    WallSetup s;
    s.start = 0;
    s.bigon = 0;
    prepare(s);
    Wall* w = openWall();
    WallCell* c = cells(w->column(0)).first();
    // With start 0 a cell has no count label and no buttons at all.
    QVERIFY(!c->countLabel());
    QVERIFY(c->findChildren<QPushButton*>().isEmpty());
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(200, 150));
    // Leaves time for a viewer that might open late before checking that none did.
    QTest::qWait(50);
    QVERIFY(!viewer::current());
}

void WallTest::countLabelAndPictureOpenTheirViewers() {
    WallSetup s;
    s.start = 1;
    s.bigon = 1;
    s.onepic_set = 1;
    prepare(s);
    Wall* w = openWall();
    WallCell* c = cells(w->column(0)).at(1);

    // The count label opens the actual-size viewer whatever onepic_set says.
    QTest::mouseClick(c->countLabel(), Qt::LeftButton);
    QTRY_VERIFY(viewer::current());
    QVERIFY(viewer::current()->inherits("glimora::viewer::ActualViewer"));
    // The viewer is a child of the wall.
    QCOMPARE(viewer::current()->parentWidget(), w);
    viewer::closeCurrent();
    QTRY_VERIFY(!viewer::current());

    // The picture opens the viewer of onepic_set: fitted to the screen.
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(300, 200));
    QTRY_VERIFY(viewer::current());
    QVERIFY(viewer::current()->inherits("glimora::viewer::FittedViewer"));
    viewer::closeCurrent();
    QTRY_VERIFY(!viewer::current());

    // onepic_set is read at press time, so changing it on an open wall switches the picture's
    // viewer.
    state().onepic_set = 0;
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(300, 200));
    QTRY_VERIFY(viewer::current());
    QVERIFY(viewer::current()->inherits("glimora::viewer::ActualViewer"));
}

void WallTest::markedPictureIsDrawnMarkedWhenShownAgain() {
    WallSetup s;
    s.count = 60;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    const QString path = state().n_pics_dict.at(4);
    // Finds the cell showing a path anywhere on the current page; returns null when it is not
    // shown.
    auto cellOf = [this](const QString& p) -> WallCell* {
        for (WallCell* c : allCells())
            if (c->path() == p) return c;
        return nullptr;
    };
    // A left press on the mark button adds the path to pic_del.
    QTest::mousePress(cellOf(path)->markButton(), Qt::LeftButton);
    QCOMPARE(state().pic_del, QStringList{path});

    waitForWorkers();
    QTest::keyClick(w, Qt::Key_Right);
    waitForWorkers();
    // Right then Left rebuilds page 0 with new cells, which must pick up the mark from pic_del.
    QTest::keyClick(w, Qt::Key_Left);
    WallCell* again = cellOf(path);
    QVERIFY(again);
    // A marked button swaps its colours: bg0 background, accent text. The unmarked neighbour keeps
    // the accent background.
    QCOMPARE(buttonColours(again->markButton()).background, state().bg0);
    QCOMPARE(buttonColours(again->markButton()).text, state().bgcolor);
    QCOMPARE(buttonColours(cellOf(state().n_pics_dict.at(5))->markButton()).background, state().bgcolor);

    // pressing it removes the mark
    QTest::mousePress(again->markButton(), Qt::LeftButton);
    QVERIFY(state().pic_del.isEmpty());
    QCOMPARE(buttonColours(again->markButton()).background, state().bgcolor);
}

void WallTest::escapeLeavesThroughTheDeletionFlow() {
    WallSetup s;
    s.start = 1;
    prepare(s);
    // gm opens the wall as the program does, so Escape takes the real leaving path. wall_ lets
    // cleanup delete it if the test fails first.
    gm();
    auto* w = qobject_cast<Wall*>(wallWindow());
    QVERIFY(w);
    wall_ = w;
    const QString path = state().n_pics_dict.at(0);
    QTest::mousePress(cells(w->column(0)).first()->markButton(), Qt::LeftButton);
    QCOMPARE(state().pic_del.size(), 1);
    // The page index is checked again after leaving.
    state().y_ini = 0;

    // Escape from another window does not leave.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Escape);
    QTest::qWait(0);
    // Escape pressed in another window leaves the wall open.
    QVERIFY(wall_);

    QTest::keyClick(w, Qt::Key_Escape);
    // Escape on the wall itself deletes it, which turns the QPointer null.
    QTRY_VERIFY(!wall_);
    QCOMPARE(dialogs_->questions,
             QStringList{QStringLiteral("重要提示|当前有【1】张图片被标记删除。您确定要删除被标记的原图么？")});
    QVERIFY(QFile::exists(path));  // answered "no"
    QVERIFY(!wallWindow());
    // Leaving brings back the start window and clears the wall window.
    QVERIFY(startWindow());
    QCOMPARE(state().y_ini, 0);
}

void WallTest::screenshots() {
    // The wall as the user sees it, with photo-like pictures and the count labels on.
    // GLIMORA_SCREENSHOTS=<folder> keeps the pictures (docs/wall-*.png).
    const QString keep = qEnvironmentVariable("GLIMORA_SCREENSHOTS");
    for (int lie : {2, 5}) {
        WallSetup s;
        s.lie = lie;
        // Five columns show 45 per page; two show 30.
        s.pnum = lie == 2 ? 30 : 45;
        s.count = s.pnum;
        s.ck = 2;
        s.start = 1;
        s.size = QSize(1200, 800);
        // Photo mode encodes every picture separately, with portrait ones mixed in.
        prepare(s, true);
        // A failed QVERIFY inside prepare returns only from prepare, so the test stops here
        // itself.
        if (QTest::currentTestFailed()) return;
        Wall* w = openWall();
        const QImage shot = w->grab().toImage();
        // The grab covers the whole 1920 x 1080 display.
        QCOMPARE(shot.size(), QSize(1920, 1080));
        // the count label of the first cell sits at (10, 10) inside the ring, white on accent
        const WallCell* first = cells(w->column(0)).first();
        QCOMPARE(first->countLabel()->text(), QStringLiteral("1"));
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            QVERIFY(shot.save(QDir(keep).filePath(QStringLiteral("wall-%1-columns.png").arg(lie))));
        }
        // The wall is deleted and the workers waited for before the next prepare empties the
        // cache. The QPointer then keeps cleanup from deleting it again.
        delete w;
        waitForWorkers();
    }
}

// QTEST_MAIN builds the application and runs every private slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WallTest)
#include "wall_test.moc"
