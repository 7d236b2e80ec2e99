// Input on the wall: the right button's menu, the scrolling keys from any window of the
// program, the wheel modes, the cells opening viewers, marks drawn again, and leaving by
// Escape through the deletion flow.
#include "widgets/session.h"
#include "widgets/kit.h"
#include "app/cycle.h"
#include "widgets/markactions.h"
#include "library/thumbcache.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "support/uisupport.h"
#include "support/wallfixture.h"
#include "viewer/viewers.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

using namespace glimora;
using namespace glimora::test;
using test::WallSetup;

// Each slot below runs on a wall built by the fixture; the tests drive it only through Qt events
// and the shared session state.
class WallInputTest : public QObject, protected test::WallFixture {
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after every test function and every data row, so each
    // case starts from a freshly prepared fixture.
    void init() { initWall(); }
    void cleanup() { cleanupWall(); }

    void rightPressPostsTheMenuAtThePointer();
    void keysScrollAllColumnsFromAnyWindow();
    void wheelModes_data();
    void wheelModes();
    void noViewerWithoutCountLabelsOrPictureClicks();
    void countLabelAndPictureOpenTheirViewers();
    void markedPictureIsDrawnMarkedWhenShownAgain();
    void escapeLeavesThroughTheDeletionFlow();
};

// The menu position is compared in global coordinates: the press point (300, 200) is local to the
// cell, so mapToGlobal turns it into the screen point where the pointer was.
void WallInputTest::rightPressPostsTheMenuAtThePointer() {
    WallSetup s;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    WallCell* c = cells(w->column(1)).first();
    QTest::mousePress(c, Qt::RightButton, {}, QPoint(300, 200));
    // QTRY_VERIFY polls, because the menu is shown after the press has been handled, not inside
    // it.
    QTRY_VERIFY(w->popupMenu()->isVisible());
    QCOMPARE(w->popupMenu()->pos(), c->mapToGlobal(QPoint(300, 200)));
    w->popupMenu()->close();

    // also over a cell's button and over the empty part of a column
    QTest::mousePress(cells(w->column(0)).first()->markButton(), Qt::RightButton, {}, QPoint(5, 5));
    QTRY_VERIFY(w->popupMenu()->isVisible());
    w->popupMenu()->close();
    // This press went to the mark button, which a left press would toggle; the empty list shows
    // that the right button only raises the menu.
    QVERIFY(session().browsing.pic_del.isEmpty());  // the right button does not mark
}

// With 60 pictures of 800 x 600 on two columns, the scroll steps traced below are one Down = 108
// and one PageDown = 972, nine Down steps.
void WallInputTest::keysScrollAllColumnsFromAnyWindow() {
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
    // Both columns move by the same amount, so the key scrolls every column, not only the focused
    // one.
    QCOMPARE(c1->verticalScrollBar()->value(), 108);
    QCOMPARE(c2->verticalScrollBar()->value(), 108);
    QTest::keyClick(w, Qt::Key_PageDown);
    QCOMPARE(c1->verticalScrollBar()->value(), 108 + 972);
    QTest::keyClick(w, Qt::Key_Up);
    // 108 + 972 - 108 = 972.
    QCOMPARE(c2->verticalScrollBar()->value(), 972);
    QTest::keyClick(w, Qt::Key_PageUp);
    // 972 - 972 = 0, exactly the top.
    QCOMPARE(c2->verticalScrollBar()->value(), 0);
    QTest::keyClick(w, Qt::Key_Up);  // at the top already
    // The scroll bar clamps at its minimum, so the extra Up leaves 0 rather than going negative.
    QCOMPARE(c1->verticalScrollBar()->value(), 0);

    // From a viewer opened on the wall: the keys still act on the wall behind it.
    viewer::big_img(w, session().browsing.n_pics_dict.at(0));
    // The key is sent only once the viewer has finished opening; otherwise it could reach the wall
    // directly and prove nothing.
    QVERIFY(test::viewerSettledOpen());
    QWidget* v = viewer::current();
    QVERIFY(v);
    QTest::keyClick(v, Qt::Key_PageDown);
    // 0 + 972: the viewer passed PageDown on to the wall's columns.
    QCOMPARE(c1->verticalScrollBar()->value(), 972);
    QTest::keyClick(v, Qt::Key_Escape);  // not the wall's Escape
    // Waiting one turn of the event loop lets a deferred close run; the wall must still exist and
    // be shown afterwards.
    QTest::qWait(0);
    QVERIFY(wall_);
    QVERIFY(w->isVisible());
    viewer::closeCurrent();

    // From any other window of the program.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Down);
    // 972 + 108, both columns again, from a plain window with no link to the wall.
    QCOMPARE(c1->verticalScrollBar()->value(), 972 + 108);
    QCOMPARE(c2->verticalScrollBar()->value(), 972 + 108);

    // Each page starts at the top.
    waitForLatestPair();
    // Paging is done only after waitForLatestPair, since a Right pressed while the neighbour
    // workers run is dropped.
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 1);
    waitForPage();
    // The new page resets both scroll bars, even though they were at 1080 before the turn.
    QCOMPARE(c1->verticalScrollBar()->value(), 0);
    QCOMPARE(c2->verticalScrollBar()->value(), 0);
}

// Every row starts at 324 (three Down steps of 108). In mode 0 a notch of 120 moves 108, to 432 or
// 216; Ctrl widens it to every column. Mode 1 swaps the two: plain scrolls all, Ctrl only the own
// column, and 240 moves 324, to 0 or 648.
void WallInputTest::wheelModes_data() {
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
    QTest::newRow("mode 1, ctrl: own column") << 1 << true << -240 << false << 648 << 324;
    // A delta of 40 is under one notch of 120 and leaves both columns at 324.
    QTest::newRow("small delta: nothing") << 0 << false << -40 << false << 324 << 324;
    QTest::newRow("over a button: nothing") << 1 << false << -120 << true << 324 << 324;
}

void WallInputTest::wheelModes() {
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
    // Three Down clicks bring every column to 324 before the wheel is used.
    for (int i = 0; i < 3; ++i) QTest::keyClick(w, Qt::Key_Down);

    WallCell* c = cells(w->column(1)).at(3);
    QWidget* target = overButton ? static_cast<QWidget*>(c->markButton()) : c;
    const QPointF pos(overButton ? QPointF(5, 5) : QPointF(400, 300));
    // Negative y in the angle delta is the wheel turned toward the user, which scrolls down, so
    // -120 gives 432 in the first row.
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                   ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers synchronously, so the scroll values can be compared right after.
    QApplication::sendEvent(target, &ev);
    QCOMPARE(w->column(1)->verticalScrollBar()->value(), expectOwn);
    QCOMPARE(w->column(0)->verticalScrollBar()->value(), expectOther);

    // The empty part of a column does not scroll.
    QWheelEvent empty(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The own column is then expected to stay at the value the row already checked.
    QApplication::sendEvent(w->column(1)->viewport(), &empty);
    QCOMPARE(w->column(1)->verticalScrollBar()->value(), expectOwn);
}

// With bigon 0 a cell has no count label and no push buttons at all, so neither click has anything
// to open.
void WallInputTest::noViewerWithoutCountLabelsOrPictureClicks() {
    WallSetup s;
    s.start = 0;
    s.bigon = 0;
    prepare(s);
    Wall* w = openWall();
    WallCell* c = cells(w->column(0)).first();
    QVERIFY(!c->countLabel());
    QVERIFY(c->findChildren<QPushButton*>().isEmpty());
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(200, 150));
    // The wall asks for a viewer from its event loop, right after the click: once what
    // the click posted has run, no request is decoding, so no viewer can come.
    QCoreApplication::sendPostedEvents();
    // All three viewer states must be empty: nothing queued, nothing decoding, nothing shown.
    QVERIFY(!viewer::pending());
    QVERIFY(!viewer::underWay());
    QVERIFY(!viewer::current());
}

// bigon 1 brings the count labels back; onepic_set 1 picks the fitted viewer for a press on the
// picture.
void WallInputTest::countLabelAndPictureOpenTheirViewers() {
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
    // The viewer is a child of the wall, not a window of its own.
    QCOMPARE(viewer::current()->parentWidget(), w);
    viewer::closeCurrent();
    // The test waits until the viewer is gone, so the next current() is a new viewer and not the
    // old one.
    QTRY_VERIFY(!viewer::current());

    // The picture opens the viewer of onepic_set: fitted to the screen.
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(300, 200));
    QTRY_VERIFY(viewer::current());
    QVERIFY(viewer::current()->inherits("glimora::viewer::FittedViewer"));
    viewer::closeCurrent();
    QTRY_VERIFY(!viewer::current());

    // The setting is read again at each press; the open wall needs no rebuild to pick up 0.
    session().settings().onepic_set = 0;
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(300, 200));
    QTRY_VERIFY(viewer::current());
    QVERIFY(viewer::current()->inherits("glimora::viewer::ActualViewer"));
}

void WallInputTest::markedPictureIsDrawnMarkedWhenShownAgain() {
    WallSetup s;
    s.count = 60;
    s.start = 1;
    prepare(s);
    Wall* w = openWall();
    const QString path = session().browsing.n_pics_dict.at(4);
    // Cells are rebuilt on each page turn, so the cell is looked up again by path; the lambda
    // gives nullptr when no shown cell has it.
    auto cellOf = [this](const QString& p) -> WallCell* {
        for (WallCell* c : allCells())
            if (c->path() == p) return c;
        return nullptr;
    };
    QTest::mousePress(cellOf(path)->markButton(), Qt::LeftButton);
    QCOMPARE(session().browsing.pic_del, QStringList{path});

    waitForLatestPair();
    // Going forward and back again redraws page 0, and the mark must survive that from the
    // session's list alone.
    QTest::keyClick(w, Qt::Key_Right);
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Left);
    WallCell* again = cellOf(path);
    QVERIFY(again);
    // A marked button swaps its colours, bg0 behind accent text, while the unmarked neighbour
    // keeps the accent background.
    QCOMPARE(buttonColours(again->markButton()).background, colours::bg0);
    QCOMPARE(buttonColours(again->markButton()).text, accentColour(session().settings().color));
    QCOMPARE(buttonColours(cellOf(session().browsing.n_pics_dict.at(5))->markButton()).background, accentColour(session().settings().color));

    // pressing it removes the mark
    QTest::mousePress(again->markButton(), Qt::LeftButton);
    QVERIFY(session().browsing.pic_del.isEmpty());
    // Unmarking restores the accent background on the same cell.
    QCOMPARE(buttonColours(again->markButton()).background, accentColour(session().settings().color));
}

void WallInputTest::escapeLeavesThroughTheDeletionFlow() {
    WallSetup s;
    s.start = 1;
    prepare(s);
    // The wall is opened through the program cycle rather than openWall, so that leaving it can
    // hand over to the start window.
    cycle().gm();
    auto* w = qobject_cast<Wall*>(cycle().wallWindow());
    QVERIFY(w);
    wall_ = w;
    waitForPage();
    const QString path = session().browsing.n_pics_dict.at(0);
    QTest::mousePress(cells(w->column(0)).first()->markButton(), Qt::LeftButton);
    QCOMPARE(session().browsing.pic_del.size(), 1);
    session().browsing.y_ini = 0;

    // Escape from another window does not leave.
    QWidget other;
    other.show();
    // Escape in an unrelated window must not start the deletion flow; after one event-loop turn
    // the wall is still there.
    QTest::keyClick(&other, Qt::Key_Escape);
    QTest::qWait(0);
    QVERIFY(wall_);

    QTest::keyClick(w, Qt::Key_Escape);
    // wall_ becomes null once the wall has been destroyed, which QTRY_VERIFY waits for.
    QTRY_VERIFY(!wall_);
    // One question, counting the one marked picture, is all that the leave flow asked.
    QCOMPARE(dialogs_->questions,
             QStringList{QStringLiteral("重要提示|当前有【1】张图片被标记删除。您确定要删除被标记的原图么？")});
    // The fixture's dialog answers no, so the marked original is kept on disk.
    QVERIFY(QFile::exists(path));  // answered "no"
    QVERIFY(!cycle().wallWindow());
    QVERIFY(cycle().startWindow());
    // Leaving keeps the page index that was stored before Escape.
    QCOMPARE(session().browsing.y_ini, 0);
}

QTEST_MAIN(WallInputTest)
#include "wall_input_test.moc"
