// Paging on the wall: the pop-up menu's entries and indicator, the stored page, the
// arrow keys each waiting for the neighbour worker of its own direction, one-page plans,
// and workers of earlier pairs outliving the latest one.
#include "widgets/session.h"
#include "library/thumbcache.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "support/uisupport.h"
#include "support/wallfixture.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace glimora;
using namespace glimora::test;
using test::WallSetup;

class WallPagingTest : public QObject, protected test::WallFixture {
    Q_OBJECT

private slots:
    void init() { initWall(); }
    void cleanup() { cleanupWall(); }

    void menuEntriesPositionsAndStates();
    void opensOnTheStoredPage_data();
    void opensOnTheStoredPage();
    void pagingWrapsOnceTheWorkerOfItsDirectionHasFinished();
    void onePagePlanOnlyDisablesTheEntries();
    void eachArrowKeyWaitsForTheWorkerOfItsDirection_data();
    void eachArrowKeyWaitsForTheWorkerOfItsDirection();
    void workersOfEarlierPairsAreWaitedFor();
};

void WallPagingTest::menuEntriesPositionsAndStates() {
    WallSetup s;
    s.count = 75;  // three pages
    prepare(s);
    // The entries as the wall opens, before anything it started has reported.
    wall_ = new Wall(session());
    Wall* w = wall_;
    QMenu* menu = w->popupMenu();
    QCOMPARE(w->findChild<QMenu*>(QStringLiteral("popup")), menu);
    QVERIFY(!menu->isTearOffEnabled());
    const QList<QAction*> a = menu->actions();
    QCOMPARE(a.size(), 9);
    const QStringList texts{"Marrowdeck", "", "【1/3】", "上一组图片", "下一组图片", "", "生成壁纸", "", "退出全屏"};
    const QList<bool> enabled{true, true, true, false, false, true, true, true, true};
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(a.at(i)->isSeparator(), i == 1 || i == 5 || i == 7);
        if (!a.at(i)->isSeparator()) QCOMPARE(a.at(i)->text(), texts.at(i));
        QCOMPARE(a.at(i)->isEnabled(), enabled.at(i));
    }

    // The workers enable and relabel the paging entries.
    waitForLatestPair();
    QTRY_VERIFY(a.at(3)->isEnabled() && a.at(4)->isEnabled());
    QCOMPARE(a.at(3)->text(), QStringLiteral("浏览上一组"));
    QCOMPARE(a.at(4)->text(), QStringLiteral("浏览下一组"));

    // Forward: the next entry is disabled until its new worker finishes, the indicator
    // follows.
    w->n_page();
    QCOMPARE(session().browsing.y_ini, 1);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【2/3】"));
    QVERIFY(!a.at(4)->isEnabled());
    QVERIFY(a.at(3)->isEnabled());
    QTRY_VERIFY(a.at(4)->isEnabled());
    // The indicator does nothing; the entries page.
    a.at(2)->trigger();
    QTest::qWait(0);
    QCOMPARE(session().browsing.y_ini, 1);
    a.at(3)->trigger();
    QTRY_COMPARE(session().browsing.y_ini, 0);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【1/3】"));
    waitForLatestPair();
    QTRY_VERIFY(a.at(4)->isEnabled());
    a.at(4)->trigger();
    QTRY_COMPARE(session().browsing.y_ini, 1);
}

void WallPagingTest::opensOnTheStoredPage_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("firstIndex");
    QTest::addColumn<QString>("indicator");
    QTest::newRow("page kept from the last visit") << 1 << 25 << QStringLiteral("【2/3】");
    QTest::newRow("last, short page") << 2 << 50 << QStringLiteral("【3/3】");
    // the plan shrank after the index was set: page 0's pictures, the stored index counts
    QTest::newRow("beyond the plan") << 5 << 0 << QStringLiteral("【6/3】");
}

void WallPagingTest::opensOnTheStoredPage() {
    QFETCH(int, page);
    QFETCH(int, firstIndex);
    QFETCH(QString, indicator);
    WallSetup s;
    s.count = 60;
    s.pnum = 25;
    s.start = 1;
    prepare(s);
    session().browsing.y_ini = page;
    Wall* w = openWall();
    QCOMPARE(session().browsing.y_ini, page);
    QCOMPARE(w->popupMenu()->actions().at(2)->text(), indicator);
    QCOMPARE(allCells().first()->path(), session().browsing.n_pics_dict.at(firstIndex));
    QCOMPARE(allCells().size(), page == 2 ? 10 : 25);
    if (page >= 3) {
        // forward goes to page 0, backward to the last page
        waitForLatestPair();
        QTest::keyClick(w, Qt::Key_Left);
        QCOMPARE(session().browsing.y_ini, 2);
        waitForLatestPair();
        session().browsing.y_ini = page;
        QTest::keyClick(w, Qt::Key_Right);
        QCOMPARE(session().browsing.y_ini, 0);
    }
}

void WallPagingTest::pagingWrapsOnceTheWorkerOfItsDirectionHasFinished() {
    WallSetup s;
    s.count = 150;  // five pages
    s.preparedPages = {0};
    s.size = QSize(1600, 1200);
    prepare(s);
    Wall* w = openWall();
    QMenu* menu = w->popupMenu();

    // Nothing has reported yet: both workers count as running, the keys are dropped.
    QVERIFY(session().thumbs.t1Running());
    QVERIFY(session().thumbs.t2Running());
    QTest::keyClick(w, Qt::Key_Right);
    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(session().browsing.y_ini, 0);
    waitForLatestPair();
    QCOMPARE(session().browsing.y_ini, 0);  // dropped, not queued
    QCOMPARE(allCells().size(), 30);

    QTest::keyClick(w, Qt::Key_Left);
    QCOMPARE(session().browsing.y_ini, 4);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("【5/5】"));
    QCOMPARE(allCells().size(), 30);  // the previous-page worker had prepared page 4
    QCOMPARE(allCells().first()->path(), session().browsing.n_pics_dict.at(120));

    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 0);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("【1/5】"));
    QCOMPARE(allCells().first()->path(), session().browsing.n_pics_dict.at(0));

    // A second Right while the new next-page worker runs is ignored.
    QVERIFY(session().thumbs.t1Running());
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 0);

    // So is one straight after a turn, before the page is shown and its workers start:
    // the last pair has ended, but the page after the new one is not prepared.
    waitForLatestPair();
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 1);
    QVERIFY(w->loading());
    QVERIFY(!session().thumbs.t1Running());
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 1);
    waitForLatestPair();
    QCOMPARE(allCells().size(), 30);
}

void WallPagingTest::onePagePlanOnlyDisablesTheEntries() {
    WallSetup s;
    s.count = 20;
    prepare(s);
    Wall* w = openWall();
    const QList<QAction*> a = w->popupMenu()->actions();
    waitForLatestPair();
    QTRY_VERIFY(a.at(3)->isEnabled() && a.at(4)->isEnabled());
    WallCell* before = allCells().first();

    QTest::keyClick(w, Qt::Key_Left);
    QVERIFY(!a.at(3)->isEnabled());
    QVERIFY(a.at(4)->isEnabled());
    QTest::keyClick(w, Qt::Key_Right);
    QVERIFY(!a.at(4)->isEnabled());
    QCOMPARE(session().browsing.y_ini, 0);
    QCOMPARE(a.at(2)->text(), QStringLiteral("【1/1】"));
    QCOMPARE(allCells().first(), before);  // not redrawn
}

void WallPagingTest::eachArrowKeyWaitsForTheWorkerOfItsDirection_data() {
    QTest::addColumn<bool>("holdNext");  // which worker is held back while the other finishes
    QTest::newRow("next-page worker running, previous finished") << true;
    QTest::newRow("previous-page worker running, next finished") << false;
}

void WallPagingTest::eachArrowKeyWaitsForTheWorkerOfItsDirection() {
    QFETCH(bool, holdNext);
    WallSetup s;
    s.count = 150;  // five pages: on page 0, t1 prepares page 1 and t2 page 4
    s.preparedPages = {0};
    s.size = QSize(64, 48);
    prepare(s);
    test::WorkerGate gate(holdNext ? 1 : 4);
    Wall* w = openWall();
    QMenu* menu = w->popupMenu();

    QTRY_VERIFY(gate.holding());
    QTRY_VERIFY_WITH_TIMEOUT(holdNext ? !session().thumbs.t2Running() : !session().thumbs.t1Running(), 120000);  // a sanitizer build on a busy machine is slow
    QCOMPARE(session().thumbs.t1Running(), holdNext);
    QCOMPARE(session().thumbs.t2Running(), !holdNext);

    // The key whose worker still runs is dropped...
    QTest::keyClick(w, holdNext ? Qt::Key_Right : Qt::Key_Left);
    QCOMPARE(session().browsing.y_ini, 0);
    QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("【1/5】"));
    QVERIFY(gate.holding());

    // ...the other one pages, onto the page its finished worker prepared.
    QTest::keyClick(w, holdNext ? Qt::Key_Left : Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, holdNext ? 4 : 1);
    QCOMPARE(menu->actions().at(2)->text(), holdNext ? QStringLiteral("【5/5】") : QStringLiteral("【2/5】"));
    QCOMPARE(allCells().size(), 30);
    QCOMPARE(allCells().first()->path(), session().browsing.n_pics_dict.at(holdNext ? 120 : 30));
}

void WallPagingTest::workersOfEarlierPairsAreWaitedFor() {
    WallSetup s;
    s.count = 150;
    s.preparedPages = {0, 1};
    s.size = QSize(64, 48);
    prepare(s);
    const QStringList& list = session().browsing.n_pics_dict;
    test::WorkerGate gate(4);  // the previous-page worker of page 0
    Wall* w = openWall();
    QTRY_VERIFY(gate.holding());
    QTRY_VERIFY(!session().thumbs.t1Running());  // page 1 was prepared already

    // A new pair replaces the handles and finishes while the earlier worker is held: the
    // latest pair says nothing about it.
    QTest::keyClick(w, Qt::Key_Right);
    QCOMPARE(session().browsing.y_ini, 1);
    waitForLatestPair();
    QVERIFY(session().thumbs.pagePrepared(2, list));
    QVERIFY(gate.holding());
    QVERIFY(!session().thumbs.pagePrepared(4, list));

    // Waiting for every worker covers it.
    gate.release();
    session().thumbs.waitForWorkers();
    QVERIFY(gate.passed());
    QVERIFY(session().thumbs.pagePrepared(4, list));
}

QTEST_MAIN(WallPagingTest)
#include "wall_paging_test.moc"
