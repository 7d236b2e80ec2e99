// The viewers' bars on a 1920 x 1080 screen: every button text shows whole, a thin
// picture still gets its whole bar, and a right press on the wall behind a viewer acts
// as a right press on the viewer.
#include "widgets/session.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "viewer/actualviewer.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewers.h"
#include "widgets/markactions.h"

#include <QPointer>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>

using namespace glimora;
using namespace glimora::test;
using namespace glimora::viewer;

namespace {

// Stands in for the wall: counts the presses that reach it.
class FakeWall : public SessionWindow {
public:
    // Builds on the shared test session with no parent and as its own top-level window, so it can
    // be shown at full screen size behind the viewers.
    FakeWall() : SessionWindow(test::session(), nullptr, Qt::Window) {}
    int presses = 0;

protected:
    // Only counts presses. rightPressOnTheWall expects the count to stay 0, which shows the press
    // went to the viewer instead.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The open viewer as a T, once the requests made so far have settled.
template <typename T>
T* currentAs() {
    // Settles pending requests first. qobject_cast returns null when the current viewer is of
    // another type, so a caller's QVERIFY(v) also catches the wrong kind of viewer.
    test::viewerSettledOpen();
    return qobject_cast<T*>(viewer::current());
}

// The area inside the button's border and padding, where its text is drawn.
QRect contentsOf(const QPushButton* b) {
    // The button's own style computes the rectangle, so it matches the border and padding actually
    // drawn. The text is filled in for styles that size by content.
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
}

// The text's advance and its ink fit the button's contents.
bool fitsIn(const QFont& font, const QString& text, const QRect& contents) {
    const QFontMetrics fm(font);
    // Both the advance width and the tight ink height must fit. For example, text with a 56 px
    // advance fails in 50 px wide contents even if its height fits.
    return fm.horizontalAdvance(text) <= contents.width() && fm.tightBoundingRect(text).height() <= contents.height();
}

// Builds the failure message: the text, the button's object name, the text width, the font's pixel
// size, and the contents size.
QString describe(const QPushButton* b, const QString& text) {
    const QFontMetrics fm(b->font());
    return QStringLiteral("\"%1\" in %2: %3 px wide at %4 px, contents %5 x %6")
        .arg(text, b->objectName())
        .arg(fm.horizontalAdvance(text))
        .arg(QFontInfo(b->font()).pixelSize())
        .arg(contentsOf(b).width())
        .arg(contentsOf(b).height());
}

// A group of buttons shares one font size: the largest (up to the default) at which
// every text that each of its buttons may show fits.
using Group = QList<QPair<QPushButton*, QStringList>>;

// Enforces the rule above in three steps. The first button's font sets px, and every button must
// match px. Every text must fit at px. When px is below the application default, at least one text
// must fail at px + 1. Example: with a 13 px default and a group at 11 px, all texts fit at 11,
// and if all also fit at 12 the check fails. At the default size nothing larger is tried.
void checkGroup(const Group& group) {
    QVERIFY(!group.isEmpty());
    // Checked before the dereference on the next line, because a missing button arrives here as
    // null.
    QVERIFY(group.first().first);
    const QFont font = group.first().first->font();
    const int px = QFontInfo(font).pixelSize();
    QVERIFY2(px <= QFontInfo(QApplication::font()).pixelSize(), "larger than the default font");
    // Accumulates across all buttons and texts, so a single text that no longer fits at px + 1 is
    // enough to justify px.
    bool largerFits = true;
    QFont larger = font;
    larger.setPixelSize(px + 1);
    for (const auto& [b, texts] : group) {
        QVERIFY(b);
        QCOMPARE(QFontInfo(b->font()).pixelSize(), px);
        for (const QString& text : texts) {
            QVERIFY2(fitsIn(b->font(), text, contentsOf(b)), qPrintable(describe(b, text)));
            largerFits = largerFits && fitsIn(larger, text, contentsOf(b));
        }
    }
    if (px < QFontInfo(QApplication::font()).pixelSize()) QVERIFY2(!largerFits, "a larger size would fit too");
}

// Where a child widget lies in its window.
QRect inWindow(const QWidget* w) {
    // The widget's origin mapped into its top-level window, with its own size, so bar widgets can
    // be compared against the viewer's rect().
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

}  // namespace

class ViewerBarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempWorkDir> dir_;
    // Destroyed explicitly in cleanupTestCase, before the dialogs are reset and the directory is
    // removed.
    std::unique_ptr<FakeWall> wall_;

    QString pic(const QString& name) const { return dir_->file(name); }

private slots:
    // Writes one full-screen picture, one middle-sized picture and two thin ones. Scripted dialogs
    // are installed so no real modal dialog blocks a test. The wall covers the whole 1920 x 1080
    // root and must be exposed before viewers are opened on it.
    void initTestCase() {
        dir_ = std::make_unique<test::TempWorkDir>();
        QVERIFY(test::writePicture(pic("1920x1080.png"), {1920, 1080}));
        QVERIFY(test::writePicture(pic("1000x700.png"), {1000, 700}));
        QVERIFY(test::writePicture(pic("300x4000.png"), {300, 4000}));
        QVERIFY(test::writePicture(pic("100x400.png"), {100, 400}));
        test::installScriptedDialogs();
        wall_ = std::make_unique<FakeWall>();
        wall_->setGeometry(0, 0, 1920, 1080);
        wall_->show();
        QVERIFY(QTest::qWaitForWindowExposed(wall_.get()));
    }

    // The session is shared across all tests, so display size, colour, start mode, fx, the delete
    // marks and the press count are reset before each one.
    void init() {
        Session& st = session();
        st.display.pw_root = 1920;
        st.display.ph_root = 1080;
        st.display.show_x = 0;
        st.settings().color = 1;  // bg2
        st.settings().start = 0;
        st.fx = 0;
        st.browsing.pic_del.clear();
        wall_->presses = 0;
    }

    // flushDeletes runs deferred deletions. QTRY_VERIFY then waits until no viewer is current, so
    // the next test starts with none open.
    void cleanup() {
        closeCurrent();
        test::flushDeletes();
        QTRY_VERIFY(viewer::current() == nullptr);
    }

    void cleanupTestCase() {
        wall_.reset();
        setDialogs(nullptr);
        dir_.reset();
    }

    // ---- button texts ----

    void actualBarTextsShowWhole_data() {
        QTest::addColumn<int>("start");
        // Start mode 0 gives the viewer its own like and mark buttons; start mode 1 has none (see
        // the early return below).
        QTest::newRow("viewer buttons") << 0;
        QTest::newRow("cell buttons") << 1;
    }

    void actualBarTextsShowWhole() {
        QFETCH(int, start);
        session().settings().start = start;
        big_img(wall_.get(), pic("1920x1080.png"));
        QVERIFY(test::viewerSettledOpen());
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        checkGroup({{v->fitButton(), {QStringLiteral("适合屏幕")}}});
        // A failing QVERIFY inside checkGroup returns only from the helper, so the test checks
        // currentTestFailed to stop here.
        if (QTest::currentTestFailed()) return;
        QVERIFY(v->showcaseButton());
        checkGroup({{v->folderButton(), {QStringLiteral("打开图片所在目录")}}, {v->showcaseButton(), {QStringLiteral("展示")}}});
        if (QTest::currentTestFailed()) return;
        if (start == 1) {
            QVERIFY(!v->likeButton() && !v->markButton());
            return;
        }
        // "收藏保存" turns into "复制已完成" after a copy.
        const Group pair = {{v->likeButton(), {QStringLiteral("收藏保存"), QStringLiteral("复制已完成")}},
                            {v->markButton(), {QStringLiteral("标记删除")}}};
        checkGroup(pair);
        if (QTest::currentTestFailed()) return;

        QTest::mouseClick(v->likeButton(), Qt::LeftButton);
        // The favourite copy runs asynchronously. The test waits up to 30 s for it to finish
        // before reading the button's changed text.
        QVERIFY(QTest::qWaitFor([] { return !favouriteCopiesPending(test::session()); }, 30000));
        QCOMPARE(v->likeButton()->text(), QStringLiteral("复制已完成"));
        // X marks the picture for deletion, which adds its path to pic_del. The pair is then
        // checked again with the like button showing its second text.
        QTest::keyClick(v, Qt::Key_X);
        QVERIFY(session().browsing.pic_del.contains(pic("1920x1080.png")));
        checkGroup(pair);
        if (QTest::currentTestFailed()) return;
    }

    void fittedBarTextsShowWhole() {
        big_img_full(wall_.get(), pic("1000x700.png"));
        QVERIFY(test::viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        checkGroup({{v->originalButton(), {QStringLiteral("查看原图")}}});
        if (QTest::currentTestFailed()) return;
        const QStringList texts = {QStringLiteral("正常"), QStringLiteral("左90"), QStringLiteral("右90"),
                                   QStringLiteral("垂直"), QStringLiteral("水平")};
        Group turns;
        // Turn buttons 0 to 4 are paired in order with the five texts, all in one size group.
        for (int i = 0; i < 5; ++i) turns.append({v->turnButton(i), {texts[i]}});
        checkGroup(turns);
        if (QTest::currentTestFailed()) return;
    }

    // ---- thin pictures ----

    void thinPictureKeepsItsWholeBar_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("fitted");
        // 4000 high is scaled to 930 high, so the width becomes 300 × 930 / 4000 = 69.75,
        // truncated to 69. The 100 x 400 picture fits without scaling.
        QTest::newRow("300 x 4000") << "300x4000.png" << QSize(69, 930);
        QTest::newRow("100 x 400") << "100x400.png" << QSize(100, 400);
    }

    void thinPictureKeepsItsWholeBar() {
        QFETCH(QString, file);
        QFETCH(QSize, fitted);
        big_img_full(wall_.get(), pic(file));
        QVERIFY(test::viewerSettledOpen());
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(v->canvas()->size(), fitted);
        // The window is the picture plus the 50 px bar above it.
        QCOMPARE(v->height(), fitted.height() + 50);

        // Every widget of the bar lies inside the window, the size label at its natural width.
        QList<QWidget*> bar = {v->originalButton(), v->sizeLabel()};
        for (int i = 0; i < 5; ++i) bar << v->turnButton(i);
        for (QWidget* w : bar) QVERIFY2(v->rect().contains(inWindow(w)), qPrintable(w->objectName()));
        QCOMPARE(v->sizeLabel()->width(), v->sizeLabel()->sizeHint().width());
        // A thin picture is narrower than its bar, so the window takes the bar's width rather than
        // the picture's.
        QVERIFY(v->width() > fitted.width());
        // The width ends 5 px past the last turn button. Since right() is inclusive, the width is
        // right + 1 + 5.
        QCOMPARE(v->width(), inWindow(v->turnButton(4)).right() + 1 + 5);

        // The picture centred under the bar; the window centred on the display.
        QCOMPARE(v->canvas()->geometry(), QRect((v->width() - fitted.width()) / 2, 50, fitted.width(), fitted.height()));
        // Horizontally centred on the 1920 px display, at a fixed y of 40.
        QCOMPARE(v->pos(), QPoint((1920 - v->width()) / 2, 40));

        // And it can be turned (the turned picture gets a new viewer: keep what we compare).
        const QRect geometry = v->geometry();
        // Turning replaces the viewer. The QPointer becomes null once the old one is deleted,
        // which the check after flushDeletes relies on.
        QPointer<FittedViewer> old(v);
        QTest::mouseClick(v->turnButton(1), Qt::LeftButton);
        auto* turned = currentAs<FittedViewer>();
        // The old viewer's deletion is deferred, so it must be flushed before old.isNull() can
        // hold.
        test::flushDeletes();
        QVERIFY(old.isNull());
        QVERIFY(turned);
        QCOMPARE(turned->turn(), 1);
        QCOMPARE(turned->geometry(), geometry);
    }

    // ---- the right button on the wall ----

    void rightPressOnTheWall_data() {
        QTest::addColumn<int>("from");  // 0 actual size, 1 fitted, 2 showcase
        QTest::newRow("actual size opens the fitted viewer") << 0;
        QTest::newRow("fitted opens the actual size") << 1;
        QTest::newRow("showcase shows its menu") << 2;
    }

    void rightPressOnTheWall() {
        QFETCH(int, from);
        const QString file = pic("1920x1080.png");
        if (from == 0)
            big_img(wall_.get(), file);
        else if (from == 1)
            big_img_full(wall_.get(), file, 2);
        else
            big_img_no(wall_.get(), file);
        QVERIFY(test::viewerSettledOpen());
        QWidget* before = viewer::current();
        QVERIFY(before);

        // Presses near the wall's bottom-left corner, outside the viewer, and releases at the same
        // point.
        QTest::mousePress(wall_.get(), Qt::RightButton, Qt::NoModifier, QPoint(5, 1070));
        QTest::mouseRelease(wall_.get(), Qt::RightButton, Qt::NoModifier, QPoint(5, 1070));
        test::flushDeletes();
        // A count of 0 means the wall's own press handler never ran.
        QCOMPARE(wall_->presses, 0);
        switch (from) {
        case 0: {
            // From actual size, the press opens the fitted viewer on the same file, unturned.
            auto* v = currentAs<FittedViewer>();
            QVERIFY(v);
            QCOMPARE(v->path(), file);
            QCOMPARE(v->turn(), 0);
            break;
        }
        case 1: {
            auto* v = currentAs<ActualViewer>();
            QVERIFY(v);
            QCOMPARE(v->path(), file);
            // Going back to actual size from the fitted viewer leaves fx at 0.
            QCOMPARE(session().fx, 0);
            break;
        }
        default: {
            // The showcase viewer stays the same window and shows its menu instead. QTRY_VERIFY
            // waits for the menu to appear, and the menu is closed so it does not outlive the
            // test.
            auto* v = currentAs<ShowcaseViewer>();
            QCOMPARE(v, before);
            QTRY_VERIFY(v->menu()->isVisible());
            v->menu()->close();
            break;
        }
        }
    }
};

QTEST_MAIN(ViewerBarTest)
#include "viewerbar_test.moc"
