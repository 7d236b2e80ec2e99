// The single-picture viewers on a 1920 x 1080 screen: geometry, bar, scrolling, turning,
// showcase, closing rules, one viewer at a time, marks, undecodable pictures.
#include "app/appstate.h"
#include "browser/markactions.h"
#include "library/picture.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "viewer/actualviewer.h"
#include "viewer/fittedviewer.h"
#include "viewer/picturecanvas.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewers.h"
#include "viewer/viewgeometry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace glimora;
using namespace glimora::viewer;

namespace {

// Stands in for the wall: counts the input that reaches it.
class FakeWall : public QWidget {
public:
    // Counts mouse presses that reach the wall. The tests expect zero while a viewer is open and
    // one after it has gone.
    int presses = 0;
    // Counts mouse releases that reach the wall. `pressOutsideCloses` expects zero after the press
    // that closes a viewer.
    int releases = 0;
    // Counts key presses handled by the wall itself. `wallGetsNoOtherInputButItsSixKeys` expects
    // zero while a viewer is open.
    int keys = 0;

protected:
    // The handlers only count. They neither accept nor ignore anything beyond Qt's default, so the
    // tests can read how far input got.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

// Stands in for the wall's application-wide navigation keys.
class KeyRecorder : public QObject {
public:
    // Key codes in arrival order, one entry per KeyPress delivered to any widget. Tests clear it
    // before use because the filter stays installed for the whole run.
    QList<int> keys;

protected:
    // As an application-wide filter it sees the event before the target widget does. Returning
    // false lets every event through unchanged, so recording never alters what the viewers or the
    // wall receive.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && o->isWidgetType()) keys << static_cast<QKeyEvent*>(e)->key();
        return false;
    }
};

// Gives back the open viewer as type T, or null when none is open or the open one is another kind.
// qobject_cast yields null for a null pointer or a non-matching class.
template <typename T>
T* currentAs() {
    return qobject_cast<T*>(viewer::current());
}

// Counts every top-level ViewerWindow, hidden or not. A closed viewer still counts until its
// deferred delete runs, which is why callers flush deletes first.
int viewerWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ViewerWindow*>(w)) ++n;
    return n;
}

// Runs pending deleteLater requests right away. Closed viewers are deleted on close through a
// posted DeferredDelete event, and without this flush they would still appear in `viewerWindows`.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Sends a synthetic vertical wheel event to the centre of `w`, with an empty pixel delta and
// `delta` as the angle. In Qt's units 120 is one notch, and negative values scroll down or right.
// `mods` carries Ctrl for the horizontal cases.
void wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent ev(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(w, &ev);
}

// Bitwise CRC over `data`, computed as PNG chunks need it over their type and data: it starts from
// all ones and inverts the result. Inside the loop, `0u - (crc & 1u)` is all ones when the low bit
// is set and zero otherwise, so the XOR is applied only then, without a branch.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG file whose header claims the given size and that holds almost no pixel data.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    // Writes `v` as four big-endian bytes, most significant first, as PNG length and size fields
    // require. For example, 30000 gives 00 00 75 30.
    auto be = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xff);
        return b;
    };
    // Builds one chunk: the length of `data` only, then type plus data, then the checksum over
    // type plus data.
    auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        return be(quint32(data.size())) + body + be(crc32(body));
    };
    // The signature comes first, then IHDR carrying the claimed width and height, a short IDAT and
    // an empty IEND. The file therefore parses up to its header, and the stated size is what the
    // viewer sees.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be(w) + be(h) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
           chunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00", 5)) + chunk("IEND", QByteArray());
}

// Compared against `QImage::pixel` results, which include alpha. qRgb sets alpha to 255, so only
// opaque pixels match.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlack = qRgb(0, 0, 0);

}  // namespace

class ViewersTest : public QObject {
    Q_OBJECT

private:
    // Owns the temporary folder holding every test picture. It is reset last in `cleanupTestCase`,
    // after the wall.
    std::unique_ptr<test::TempWorkDir> dir_;
    // Parent of every viewer, as `actualGeometry` checks. It must outlive all of them, hence its
    // reset before the folder but after the filter is removed.
    std::unique_ptr<FakeWall> wall_;
    // Set once in `initTestCase`; the installed scripted dialogs are not owned here.
    test::ScriptedDialogs* dialogs_ = nullptr;
    // Installed before the first viewer opens, as the wall's keys are: it sees what the
    // viewers let pass.
    KeyRecorder recorder_;

    // Full path of `name` inside the temporary folder. Names never written, such as "gone.png",
    // give paths to missing files.
    QString pic(const QString& name) const { return dir_->file(name); }

    // Writes every picture once for the whole run. The sizes sit around the 1920 x 1080 screen:
    // one exactly that size, one a pixel narrower but taller, some far larger and some smaller.
    void writeAll() {
        QVERIFY(test::writePicture(pic("5000x4000.jpg"), {5000, 4000}, "jpg", 60));
        QVERIFY(test::writePicture(pic("4000x3000.jpg"), {4000, 3000}, "jpg", 60));
        QVERIFY(test::writePicture(pic("3000x1100.png"), {3000, 1100}));
        QVERIFY(test::writePicture(pic("1000x700.png"), {1000, 700}));
        QVERIFY(test::writePicture(pic("1920x1080.png"), {1920, 1080}));
        QVERIFY(test::writePicture(pic("1919x2000.png"), {1919, 2000}));
        QVERIFY(test::writePicture(pic("100x400.png"), {100, 400}));

        // 200 x 100 with a transparent right half.
        QImage alpha(200, 100, QImage::Format_ARGB32);
        // The whole image starts fully transparent, so only the left half painted next stays
        // opaque.
        alpha.fill(qRgba(0, 0, 0, 0));
        // The temporary QPainter ends at the end of the statement, so painting is finished before
        // `save` runs on the next line.
        QPainter(&alpha).fillRect(0, 0, 100, 100, QColor(10, 20, 200));
        QVERIFY(alpha.save(pic("200x100.png")));

        // 60 x 40, grey with a red 10 x 10 block centred at (15, 10).
        QImage turn(60, 40, QImage::Format_RGB32);
        turn.fill(qRgb(128, 128, 128));
        // Paints columns 10 to 19 and rows 5 to 14, so the block's centre pixel is (15, 10), the
        // point `turning` follows through each turn.
        QPainter(&turn).fillRect(10, 5, 10, 10, Qt::red);
        QVERIFY(turn.save(pic("turn.png")));

        // Plain text with a picture extension, so the name alone cannot make it decodable.
        QVERIFY(dir_->writeText("broken.jpg", QByteArray("not a picture at all")));
        // `truncated.png` becomes the first 200 bytes of a valid PNG: it starts like a picture but
        // ends early.
        QFile png(pic("1000x700.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(dir_->writeText("truncated.png", png.read(200)));
        QVERIFY(dir_->writeText("huge.png", pngHeaderOnly(30000, 30000)));
        QVERIFY(dir_->writeText("just-over.png", pngHeaderOnly(15000, 13334)));  // 200 010 000 pixels
    }

private slots:
    // The order matters. Pictures exist before anything opens, scripted dialogs are in place
    // before any viewer can ask, and the key recorder is installed last but before the first test
    // slot.
    void initTestCase() {
        dir_ = std::make_unique<test::TempWorkDir>();
        writeAll();
        dialogs_ = test::installScriptedDialogs();
        wall_ = std::make_unique<FakeWall>();
        wall_->setGeometry(0, 0, 1920, 1080);
        wall_->show();
        qApp->installEventFilter(&recorder_);
    }

    // Resets the shared AppState before every test: a 1920 x 1080 root at x 0, no bar buttons
    // turned off, no turn and no marks. The background is set to `bg2`, and later tests compare
    // colours against `bgcolor`, so this line sets their reference.
    void init() {
        AppState& st = state();
        st.pw_root = 1920;
        st.ph_root = 1080;
        st.show_x = 0;
        st.bgcolor = st.bg2;
        st.start = 0;
        st.fx = 0;
        st.pic_del.clear();
        // The wall's counters start at zero for each test because several tests assert exact
        // counts.
        wall_->presses = wall_->releases = wall_->keys = 0;
    }

    void cleanup() {
        // Closes whatever viewer a test left open and runs the deferred deletes. Each test must
        // then end with no viewer windows at all, so a leftover viewer fails the test that left
        // it.
        closeCurrent();
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    void cleanupTestCase() {
        // The filter is removed before the wall goes, so no event can reach the recorder during
        // teardown.
        qApp->removeEventFilter(&recorder_);
        wall_.reset();
        dir_.reset();
    }

    // ---- actual size ----

    void actualGeometry_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("showX");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("canvas");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("showcase");
        // 1820 x 960 is the screen less 100 and 120. For the 1000 x 700 row, the window is
        // centred: (1920 - 1000) / 2 = 460.
        QTest::newRow("5000x4000") << "5000x4000.jpg" << 0 << QRect(50, 50, 1820, 960) << QRect(0, 50, 1820, 960)
                                   << QRect(0, 0, 5000, 4070) << true;
        // With `show_x` at 1920 the window shifts by exactly that much, 50 + 1920 = 1970, while
        // positions inside the window stay the same.
        QTest::newRow("second display") << "5000x4000.jpg" << 1920 << QRect(1970, 50, 1820, 960)
                                        << QRect(0, 50, 1820, 960) << QRect(0, 0, 5000, 4070) << true;
        QTest::newRow("1000x700") << "1000x700.png" << 0 << QRect(460, 50, 1000, 700) << QRect(0, 50, 1000, 700)
                                  << QRect(0, 0, 1000, 700) << false;
        QTest::newRow("200x100") << "200x100.png" << 0 << QRect(740, 50, 440, 370) << QRect(0, 50, 440, 300)
                                 << QRect(0, 0, 200, 100) << false;
        QTest::newRow("1920x1080") << "1920x1080.png" << 0 << QRect(50, 50, 1820, 960) << QRect(0, 50, 1820, 960)
                                   << QRect(0, 0, 1920, 1150) << true;
        QTest::newRow("1919x2000") << "1919x2000.png" << 0 << QRect(0, 50, 1919, 960) << QRect(0, 50, 1919, 960)
                                   << QRect(0, 0, 1919, 2070) << false;
    }

    void actualGeometry() {
        QFETCH(QString, file);
        QFETCH(int, showX);
        QFETCH(QRect, window);
        QFETCH(QRect, canvas);
        QFETCH(QRect, region);
        QFETCH(bool, showcase);
        // `show_x` is set before opening because the viewer reads it when placing its window.
        state().show_x = showX;
        QVERIFY(big_img(wall_.get(), pic(file)));
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        QVERIFY(v->isVisible());
        QCOMPARE(QRect(v->pos(), v->size()), window);
        QCOMPARE(v->canvas()->geometry(), canvas);
        QCOMPARE(v->canvas()->scrollRegion(), region);
        QCOMPARE(v->showcaseButton() != nullptr, showcase);
        // Equal minimum and maximum sizes make the window fixed-size.
        QCOMPARE(v->minimumSize(), v->maximumSize());  // not resizable
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(v->testAttribute(Qt::WA_DeleteOnClose));
        // The wall is the parent, so the viewer is tied to the wall rather than being a free
        // window.
        QCOMPARE(v->parentWidget(), wall_.get());
        QCOMPARE(v->windowTitle(),
                 QStringLiteral("Glimora - 浏览(原始大小) - 【空格键】关闭当前窗口。 鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));
        // Scrollbars along the window's right and bottom edges, over the canvas.
        QCOMPARE(v->verticalBar()->geometry().right(), window.width() - 1);
        QCOMPARE(v->verticalBar()->height(), window.height());
        QCOMPARE(v->horizontalBar()->geometry().bottom(), window.height() - 1);
        QCOMPARE(v->horizontalBar()->width(), window.width());
    }

    void actualBar_data() {
        // With `start` set to 1 the like and mark buttons are dropped. Both labels then gain the
        // room they used, 60 pixels in each case (740 against 680, and 910 against 850).
        QTest::addColumn<int>("start");
        QTest::newRow("own buttons") << 0;
        QTest::newRow("cell buttons") << 1;
    }

    void actualBar() {
        QFETCH(int, start);
        AppState& st = state();
        st.start = start;
        const QString path = pic("1000x700.png");
        QVERIFY(big_img(wall_.get(), path));
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        // The size text uses `get_FileSize` for the byte count, so the test does not hard-code how
        // the size is formatted.
        QCOMPARE(v->sizeLabel()->text(), QStringLiteral("尺寸: 1000 X 700  大小: %1").arg(get_FileSize(path)));
        QCOMPARE(v->pathLabel()->text(), QStringLiteral("位置: ") + path);
        QCOMPARE(v->sizeLabel()->width(), start ? 1000 - 260 : 1000 - 320);
        QCOMPARE(v->pathLabel()->width(), start ? 1000 - 90 : 1000 - 150);
        QCOMPARE(v->fitButton()->size(), QSize(50, 44));
        QCOMPARE(v->fitButton()->text(), QStringLiteral("适合屏幕"));
        QCOMPARE(v->folderButton()->size(), QSize(120, 16));
        QCOMPARE(v->folderButton()->text(), QStringLiteral("打开图片所在目录"));
        QCOMPARE(buttonColours(v->fitButton()).background, st.bgcolor);
        // The folder button is borderless: its corner shows its background.
        const QColor folderBg = v->folderButton()->grab().toImage().pixelColor(0, 0);
        QCOMPARE(folderBg, QColor(start ? st.hibgw : st.bgcolor));
        if (start) {
            QVERIFY(!v->likeButton());
            QVERIFY(!v->markButton());
        } else {
            QCOMPARE(v->likeButton()->text(), QStringLiteral("收藏保存"));
            QCOMPARE(v->likeButton()->size(), QSize(50, 16));
            QCOMPARE(v->markButton()->text(), QStringLiteral("标记删除"));
            QCOMPARE(v->markButton()->size(), QSize(50, 16));
        }
        // Bar widgets stay inside the window and clear of the vertical scrollbar.
        for (QWidget* w : {static_cast<QWidget*>(v->folderButton()), static_cast<QWidget*>(v->pathLabel()),
                           static_cast<QWidget*>(v->sizeLabel())}) {
            // Maps each widget's origin into viewer coordinates. Staying left of the vertical bar
            // and above row 50 keeps it inside the bar strip above the canvas.
            const QRect r(w->mapTo(v, QPoint(0, 0)), w->size());
            QVERIFY2(r.right() < v->verticalBar()->x(), qPrintable(w->objectName()));
            QVERIFY(r.bottom() < 50);
        }
    }

    void showcaseButtonOnBigPictures() {
        QVERIFY(big_img(wall_.get(), pic("5000x4000.jpg")));
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v && v->showcaseButton());
        QCOMPARE(v->showcaseButton()->text(), QStringLiteral("展示"));
        QCOMPARE(v->showcaseButton()->size(), QSize(40, 16));
        // The showcase button's right edge plus a 5-pixel gap must not reach the folder button.
        QVERIFY(v->showcaseButton()->x() + 40 + 5 <= v->folderButton()->x());
    }

    void actualShowsPictureAndTransparency() {
        QVERIFY(big_img(wall_.get(), pic("200x100.png")));
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        // The 200 x 100 picture sits in a 440 x 300 canvas. (150, 50) falls in its transparent
        // half, and (300, 200) lies outside the picture entirely; both must show the background
        // colour.
        const QImage shot = v->canvas()->grab().toImage();
        QCOMPARE(shot.pixelColor(50, 50), QColor(10, 20, 200));   // the picture at the top-left
        QCOMPARE(shot.pixelColor(150, 50), QColor(state().bgcolor));  // its transparent half
        QCOMPARE(shot.pixelColor(300, 200), QColor(state().bgcolor)); // beside and below it
        // A picture smaller than its canvas leaves nothing to scroll on either axis.
        QCOMPARE(v->canvas()->maxScrollX(), 0);
        QCOMPARE(v->canvas()->maxScrollY(), 0);
    }

    void actualDecodesTheFileNotAThumbnail() {
        // A cached thumbnail of the same name must not matter: the viewer reads the file.
        QVERIFY(dir_->mkpath("pictemp"));
        // A 20 x 20 file stands where a cached thumbnail would be. The canvas still holding 1000 x
        // 700 shows the full file was decoded.
        QVERIFY(test::writePicture(dir_->file("pictemp/0.png"), {20, 20}));
        QVERIFY(big_img(wall_.get(), pic("1000x700.png")));
        QCOMPARE(currentAs<ActualViewer>()->canvas()->picture().size(), QSize(1000, 700));
    }

    void wheelScrolling() {
        QVERIFY(big_img(wall_.get(), pic("5000x4000.jpg")));
        auto* v = currentAs<ActualViewer>();
        PictureCanvas* c = v->canvas();
        // One unit is a tenth of the visible canvas: 960 / 10 = 96 vertically and 1820 / 10 = 182
        // horizontally. One notch of 120 moves two units, so -240 gives 4 × 96.
        QCOMPARE(c->unitY(), 96);
        QCOMPARE(c->unitX(), 182);
        wheel(c, -240);
        QCOMPARE(c->scrollPosition(), QPoint(0, 4 * 96));
        wheel(c, 120);
        QCOMPARE(c->scrollPosition(), QPoint(0, 2 * 96));
        // A delta of 50 is less than a notch and moves nothing; a partial notch is not carried
        // over.
        wheel(c, 50);
        QCOMPARE(c->scrollPosition(), QPoint(0, 2 * 96));
        wheel(c, -120, Qt::ControlModifier);  // horizontal only
        QCOMPARE(c->scrollPosition(), QPoint(2 * 182, 2 * 96));
        QCOMPARE(v->verticalBar()->value(), 2 * 96);
        QCOMPARE(v->horizontalBar()->value(), 2 * 182);
        // 600 is five notches, or ten units: 1820 pixels to the left from 364. The position stops
        // at 0.
        wheel(c, 600, Qt::ControlModifier);
        QCOMPARE(c->scrollPosition().x(), 0);  // never past the region

        // Scrolled to the end, the picture's last rows and columns are in view above and
        // left of the scrollbars.
        for (int i = 0; i < 30; ++i) {
            wheel(c, -1200);
            wheel(c, -1200, Qt::ControlModifier);
        }
        const QPoint end = c->scrollPosition();
        QCOMPARE(end, QPoint(c->maxScrollX(), c->maxScrollY()));
        QVERIFY(end.y() + c->visibleSize().height() >= 4000);
        QVERIFY(end.x() + c->visibleSize().width() >= 5000);
        // Horizontally the view ends exactly at 5000 because no extra width is added. Vertically
        // only `>=` holds, because of the 70 extra rows.
        QCOMPARE(end.x() + c->visibleSize().width(), 5000);
        const QRect shown(c->mapTo(v, QPoint(0, 0)), c->visibleSize());
        QVERIFY(shown.right() < v->verticalBar()->x());
        QVERIFY(shown.bottom() < v->horizontalBar()->y());

        // The scrollbar moves the view too.
        v->verticalBar()->setValue(100);
        QCOMPARE(c->scrollPosition().y(), 100);
    }

    void middleSizedPictureReachesItsEdges() {
        QVERIFY(big_img(wall_.get(), pic("1000x700.png")));
        PictureCanvas* c = currentAs<ActualViewer>()->canvas();
        QCOMPARE(c->scrollRegion(), QRect(0, 0, 1000, 700));  // no extra height
        QVERIFY(c->maxScrollY() + c->visibleSize().height() >= 700);
        QVERIFY(c->maxScrollX() + c->visibleSize().width() >= 1000);
    }

    // ---- fit to screen ----

    void fittedGeometry() {
        // 4000 x 3000 scaled to 930 rows uses a factor of 0.31, which gives 1240 columns. The
        // window adds the 50-pixel bar above the canvas (930 + 50 = 980) and is centred: (1920 -
        // 1240) / 2 = 340.
        QVERIFY(big_img_full(wall_.get(), pic("4000x3000.jpg")));
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(QRect(v->pos(), v->size()), QRect(340, 40, 1240, 980));
        QCOMPARE(v->canvas()->geometry(), QRect(0, 50, 1240, 930));
        QCOMPARE(v->canvas()->picture().size(), QSize(1240, 930));
        QCOMPARE(v->sizeLabel()->text(), QStringLiteral("调整后尺寸: 1240 X 930"));
        QCOMPARE(v->sizeLabel()->size(), QSize(960, 28));
        QCOMPARE(v->originalButton()->text(), QStringLiteral("查看原图"));
        QCOMPARE(v->windowTitle(), QStringLiteral("Glimora - 浏览(适应屏幕) - 【空格键】关闭当前窗口"));
        QCOMPARE(v->windowType(), Qt::Tool);
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(v->minimumSize(), v->maximumSize());
        // The five turn buttons are in turn order 0 to 4, and only the current turn, 0 here, is
        // checked.
        const QStringList texts = {"正常", "左90", "右90", "垂直", "水平"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(v->turnButton(i)->text(), texts[i]);
            QCOMPARE(v->turnButton(i)->size(), QSize(28, 24));
            QCOMPARE(v->turnButton(i)->isChecked(), i == 0);
        }
        QVERIFY(v->turnButton(0)->x() > v->sizeLabel()->geometry().right());
        // No wheel scrolling: the picture fits its canvas.
        wheel(v->canvas(), -240);
        QCOMPARE(v->canvas()->scrollPosition(), QPoint(0, 0));
    }

    void fittedNarrowPictureLabelTakesItsNaturalWidth() {
        QVERIFY(big_img_full(wall_.get(), pic("100x400.png")));
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        // The 100 x 400 picture is shown unscaled, with the 50-pixel bar added. The window is
        // centred: (1920 - 100) / 2 = 910.
        QCOMPARE(v->size(), QSize(100, 450));
        QCOMPARE(v->pos(), QPoint(910, 40));
        QCOMPARE(v->sizeLabel()->width(), v->sizeLabel()->sizeHint().width());
    }

    // The flips keep 60 x 40 and mirror the block's centre: vertically, row 10 becomes 39 - 10 =
    // 29; horizontally, column 15 becomes 59 - 15 = 44. The quarter turns stand the picture on end
    // inside the same 60 x 40 frame, so black appears at columns 5 and 55. Column 10 is expected
    // never to be black.
    void turning_data() {
        QTest::addColumn<int>("rd");
        QTest::addColumn<QPoint>("red");    // where the red block lands
        QTest::addColumn<bool>("strips");   // black strips at the left and right
        QTest::newRow("正常") << 0 << QPoint(15, 10) << false;
        QTest::newRow("左90") << 1 << QPoint(20, 35) << true;
        QTest::newRow("右90") << 2 << QPoint(40, 5) << true;
        QTest::newRow("垂直") << 3 << QPoint(15, 29) << false;
        QTest::newRow("水平") << 4 << QPoint(44, 10) << false;
    }

    void turning() {
        QFETCH(int, rd);
        QFETCH(QPoint, red);
        QFETCH(bool, strips);
        // The turn is passed as the last argument and must also be written to `state().fx`.
        QVERIFY(big_img_full(wall_.get(), pic("turn.png"), rd));
        auto* v = currentAs<FittedViewer>();
        QVERIFY(v);
        QCOMPARE(state().fx, rd);
        // The picture stays 60 x 40 with the 50-pixel bar above it, so the window is 60 x 90 for
        // every turn.
        QCOMPARE(v->size(), QSize(60, 90));
        QVERIFY(v->turnButton(rd)->isChecked());
        const QImage img = v->canvas()->picture();
        QCOMPARE(img.size(), QSize(60, 40));
        QCOMPARE(img.pixel(red), kRed);
        // For each non-zero turn, the block must have left its upright place.
        if (rd != 0) QVERIFY(img.pixel(15, 10) != kRed);
        QCOMPARE(img.pixel(5, 20) == kBlack, strips);
        QCOMPARE(img.pixel(55, 20) == kBlack, strips);
        QCOMPARE(img.pixel(10, 20) == kBlack, false);
    }

    void turnButtonsReplaceTheViewer() {
        const QString path = pic("turn.png");
        QVERIFY(big_img_full(wall_.get(), path));
        QPointer<FittedViewer> first = currentAs<FittedViewer>();
        QVERIFY(first);

        // Clicking the button of the current turn keeps the same viewer. Any other turn replaces
        // it with a new one.
        QTest::mouseClick(first->turnButton(0), Qt::LeftButton);  // already selected
        QCOMPARE(currentAs<FittedViewer>(), first.data());

        QTest::mouseClick(first->turnButton(1), Qt::LeftButton);
        QPointer<FittedViewer> second = currentAs<FittedViewer>();
        QVERIFY(second && second != first);
        QCOMPARE(second->turn(), 1);
        QCOMPARE(state().fx, 1);

        QTest::mouseClick(second->turnButton(2), Qt::LeftButton);
        auto* third = currentAs<FittedViewer>();
        QVERIFY(third && third != second);
        QCOMPARE(state().fx, 2);
        // Turns do not add up: a clockwise turn of the upright picture.
        std::optional<QImage> upright = decodePicture(path);
        QVERIFY(upright);
        QCOMPARE(third->canvas()->picture(), round_fx(*upright, 2).convertToFormat(QImage::Format_RGB32));
        flushDeletes();
        // After the deferred deletes run, only the third viewer is left.
        QCOMPARE(viewerWindows(), 1);

        // Closing resets `fx` to 0, so reopening without a turn argument shows the picture
        // upright.
        QTest::keyClick(third, Qt::Key_Space);
        QVERIFY(!viewer::current());
        QCOMPARE(state().fx, 0);

        QVERIFY(big_img_full(wall_.get(), path));
        QVERIFY(currentAs<FittedViewer>()->turnButton(0)->isChecked());
        QCOMPARE(state().fx, 0);
    }

    // ---- showcase ----

    void showcaseFromTheActualViewer() {
        QVERIFY(big_img(wall_.get(), pic("4000x3000.jpg")));
        auto* actual = currentAs<ActualViewer>();
        QVERIFY(actual && actual->showcaseButton());
        QTest::mouseClick(actual->showcaseButton(), Qt::LeftButton);
        auto* v = currentAs<ShowcaseViewer>();
        QVERIFY(v);
        QVERIFY(!v->fitted());
        // The actual-size viewer must be hidden once showcase opens.
        QVERIFY(!actual->isVisible());
        QCOMPARE(QRect(v->pos(), v->size()), QRect(0, 0, 1920, 1080));
        QVERIFY(v->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(v->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(v->canvas()->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(v->canvas()->scrollRegion(), QRect(0, 0, 4000, 3000));
        QCOMPARE(v->windowTitle(),
                 QStringLiteral("Glimora - 展示【原图】 - 【空格键】关闭当前窗口。 鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));

        // The wheel and Ctrl+wheel reach every edge; one notch is two tenths of the display.
        PictureCanvas* c = v->canvas();
        // On the 1080-tall display one notch moves 216 pixels, twice 108.
        wheel(c, -120);
        QCOMPARE(c->scrollPosition(), QPoint(0, 216));
        for (int i = 0; i < 20; ++i) {
            wheel(c, -1200);
            wheel(c, -1200, Qt::ControlModifier);
        }
        // Showcase adds no extra rows, so the maxima are exactly picture minus screen: 2080 and
        // 1920.
        QCOMPARE(c->scrollPosition(), QPoint(4000 - 1920, 3000 - 1080));

        // The menu: three entries between two separators.
        QMenu* menu = v->menu();
        QStringList entries;
        // Separators are listed as "-", so the comparison checks entries and their order together.
        for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries, (QStringList{"展示模式(原图) 切换至:适应屏幕", "-", "鼠标滚轮移动图片,按住Ctrl键移动X轴", "-",
                                       "退出展示模式"}));
        QVERIFY(!menu->isTearOffEnabled());

        // Right press posts the menu; the hint entry changes nothing.
        QTest::mousePress(c, Qt::RightButton, {}, QPoint(300, 300));
        QTRY_VERIFY(menu->isVisible());
        // Index 2 is the hint entry, between the two separators.
        menu->actions().at(2)->trigger();
        menu->hide();
        QCOMPARE(currentAs<ShowcaseViewer>(), v);

        // Switch to the fitted variant: 1920 x 1440, only vertical scrolling.
        menu->actions().at(0)->trigger();
        auto* fitted = currentAs<ShowcaseViewer>();
        QVERIFY(fitted && fitted != v && fitted->fitted());
        QCOMPARE(fitted->canvas()->scrollRegion(), QRect(0, 0, 1920, 1440));
        QCOMPARE(fitted->canvas()->maxScrollX(), 0);
        QCOMPARE(fitted->canvas()->maxScrollY(), 360);
        QCOMPARE(fitted->menu()->actions().at(0)->text(), QStringLiteral("展示模式(适应屏幕) 切换至:原始大小"));

        // Leaving goes back to the wall, not to the actual-size viewer.
        fitted->menu()->actions().at(4)->trigger();
        QVERIFY(!viewer::current());
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    void showcaseFittedShortPicture() {
        QVERIFY(big_img_no_full(wall_.get(), pic("3000x1100.png")));
        auto* v = currentAs<ShowcaseViewer>();
        QVERIFY(v);
        // 1100 × 1920 / 3000 = 704 rows, shorter than the 1080 screen, so nothing scrolls. Row 900
        // lies below the picture and shows the background.
        QCOMPARE(v->canvas()->picture().size(), QSize(1920, 704));
        QCOMPARE(v->canvas()->maxScrollY(), 0);
        QCOMPARE(v->canvas()->grab().toImage().pixelColor(960, 900), QColor(state().bgcolor));
        // A left press, even on the wall, does nothing here; space leaves.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(currentAs<ShowcaseViewer>(), v);
        QCOMPARE(wall_->presses, 0);
        QTest::keyClick(v, Qt::Key_Space);
        QVERIFY(!viewer::current());
    }

    // ---- shared rules ----

    void spaceCloses_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("actual") << 0;
        QTest::newRow("fitted") << 1;
        QTest::newRow("showcase") << 2;
        QTest::newRow("showcase fitted") << 3;
    }

    void spaceCloses() {
        QFETCH(int, which);
        // The 1920 x 1080 picture is wide enough for showcase, so all four openers succeed with
        // it.
        const QString path = pic("1920x1080.png");
        // The `which` values 0 to 3 pick actual, fitted with turn 3, showcase, and fitted
        // showcase. The fitted row also shows that closing clears the turn.
        const bool opened = which == 0   ? big_img(wall_.get(), path)
                            : which == 1 ? big_img_full(wall_.get(), path, 3)
                            : which == 2 ? big_img_no(wall_.get(), path)
                                         : big_img_no_full(wall_.get(), path);
        QVERIFY(opened);
        QWidget* v = viewer::current();
        QVERIFY(v);
        QTest::keyClick(v, Qt::Key_Space);
        QVERIFY(!viewer::current());
        QCOMPARE(state().fx, 0);
        flushDeletes();
        QCOMPARE(viewerWindows(), 0);
    }

    void pressOutsideCloses_data() {
        QTest::addColumn<bool>("fitted");
        QTest::newRow("actual") << false;
        QTest::newRow("fitted") << true;
    }

    void pressOutsideCloses() {
        QFETCH(bool, fitted);
        const QString path = pic("1000x700.png");
        QVERIFY(fitted ? big_img_full(wall_.get(), path, 4) : big_img(wall_.get(), path));
        auto* v = qobject_cast<ViewerWindow*>(viewer::current());
        QVERIFY(v);

        // Presses on the viewer's own widgets keep it open.
        QLabel* label = v->findChild<QLabel*>(QStringLiteral("size"));
        QVERIFY(label);
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseClick(v->canvas(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(viewer::current(), v);

        // A press on the wall closes it and goes no further.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!viewer::current());
        QCOMPARE(wall_->presses, 0);
        QCOMPARE(wall_->releases, 0);
        QCOMPARE(state().fx, 0);

        // With no viewer the wall receives its input again.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(wall_->presses, 1);
    }

    void pressRoutedFromBeyondTheWindowCloses() {
        // Under a pointer grab the viewer receives presses with positions outside itself.
        QVERIFY(big_img(wall_.get(), pic("1000x700.png")));
        QWidget* v = viewer::current();
        QVERIFY(v);
        // (-20, 30) is left of the window, so the position alone must decide that the press is
        // outside, even though the event is sent to the viewer.
        const QPointF outside(-20, 30);
        QMouseEvent press(QEvent::MouseButtonPress, outside, v->mapToGlobal(outside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v, &press);
        QVERIFY(!viewer::current());
    }

    void wallGetsNoOtherInputButItsSixKeys() {
        recorder_.keys.clear();
        QVERIFY(big_img(wall_.get(), pic("5000x4000.jpg")));
        auto* v = currentAs<ActualViewer>();
        QVERIFY(v);
        const QList<int> six = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp,
                                Qt::Key_PageDown};
        // Sent directly, each arrow or page key comes back unaccepted, so the wall's
        // application-wide handling can still act on it.
        for (int k : six) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(v, &press);
            QVERIFY(!press.isAccepted());  // left for the wall
        }
        // Each key is sent once directly and once as a click. The recorder therefore sees all six
        // twice, in order, and the canvas must not move.
        for (int k : six) QTest::keyClick(v, Qt::Key(k));
        QCOMPARE(recorder_.keys, six + six);
        QCOMPARE(v->canvas()->scrollPosition(), QPoint(0, 0));  // the viewer does not act on them
        QCOMPARE(viewer::current(), v);

        // Other keys and the wheel meant for the wall stay away from it.
        QTest::keyClick(wall_.get(), Qt::Key_A);
        QCOMPARE(wall_->keys, 0);
    }

    void rightPressSwitchesViewers() {
        const QString path = pic("1000x700.png");
        QVERIFY(big_img(wall_.get(), path));
        auto* actual = currentAs<ActualViewer>();
        // A right press anywhere in the viewer, here on the path label, swaps the actual-size
        // viewer for the fitted one on the same file, unturned.
        QTest::mousePress(actual->pathLabel(), Qt::RightButton, {}, QPoint(5, 5));
        auto* fitted = currentAs<FittedViewer>();
        QVERIFY(fitted);
        QCOMPARE(fitted->turn(), 0);
        QCOMPARE(fitted->path(), path);

        // Turn 3 first, so the right press back to actual size is shown to reset `fx` to 0.
        QTest::mouseClick(fitted->turnButton(3), Qt::LeftButton);
        fitted = currentAs<FittedViewer>();
        QCOMPARE(state().fx, 3);
        QTest::mousePress(fitted->canvas(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(currentAs<ActualViewer>());
        QCOMPARE(state().fx, 0);

        // "适合屏幕" and "查看原图" go the same ways.
        QTest::mouseClick(currentAs<ActualViewer>()->fitButton(), Qt::LeftButton);
        QVERIFY(currentAs<FittedViewer>());
        QTest::mouseClick(currentAs<FittedViewer>()->originalButton(), Qt::LeftButton);
        QVERIFY(currentAs<ActualViewer>());
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    void oneViewerAtATime() {
        const QString path = pic("1920x1080.png");
        // Each of the four openers is called in turn without closing anything. Only the last one
        // may remain visible, and after flushing deletes only it may remain at all.
        QVERIFY(big_img(wall_.get(), path));
        QVERIFY(big_img(wall_.get(), pic("1000x700.png")));
        QVERIFY(big_img_full(wall_.get(), path));
        QVERIFY(big_img_no(wall_.get(), path));
        QVERIFY(big_img_no_full(wall_.get(), path));
        int visible = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ViewerWindow*>(w) && w->isVisible()) ++visible;
        QCOMPARE(visible, 1);
        flushDeletes();
        QCOMPARE(viewerWindows(), 1);
    }

    void markButtonAndKeys() {
        AppState& st = state();
        const QString path = pic("1000x700.png");
        // The path is marked before opening, so the viewer opens in the marked state: `bg0`
        // background with red text.
        st.pic_del = {path};
        QVERIFY(big_img(wall_.get(), path));
        auto* v = currentAs<ActualViewer>();
        QCOMPARE(buttonColours(v->markButton()).background, st.bg0);
        QCOMPARE(buttonColours(v->markButton()).text, QStringLiteral("red"));

        // Clicking unmarks: the path leaves `pic_del` and the button switches to the accent
        // background with `hifg` text.
        QTest::mouseClick(v->markButton(), Qt::LeftButton);
        QVERIFY(st.pic_del.isEmpty());
        QCOMPARE(buttonColours(v->markButton()).background, st.bgcolor);
        QCOMPARE(buttonColours(v->markButton()).text, st.hifg);

        // Lower-case x marks again and turns the text red. The next line sends 'X' and expects no
        // change.
        QTest::keyClick(v, Qt::Key_X);
        QCOMPARE(st.pic_del, QStringList{path});
        QCOMPARE(buttonColours(v->markButton()).text, QStringLiteral("red"));
        QTest::keyClick(v, 'X');  // upper case does nothing
        QCOMPARE(st.pic_del, QStringList{path});

        // Freshly opened and unmarked: accent colour with white text.
        QTest::keyClick(v, Qt::Key_Space);
        st.pic_del.clear();
        QVERIFY(big_img(wall_.get(), path));
        v = currentAs<ActualViewer>();
        QCOMPARE(buttonColours(v->markButton()).background, st.bgcolor);
        QCOMPARE(buttonColours(v->markButton()).text, st.bg0);

        // f copies to the favourites folder.
        QTest::keyClick(v, Qt::Key_F);
        QVERIFY(QFile::exists(dir_->file("mylike/1000x700.png")));
        QCOMPARE(v->likeButton()->text(), QStringLiteral("复制已完成"));
        QVERIFY(!v->likeButton()->isEnabled());
    }

    void keysWithoutBarButtons() {
        AppState& st = state();
        // `start` set to 1 removes the mark button, yet x still toggles the mark both ways.
        st.start = 1;
        const QString path = pic("1000x700.png");
        QVERIFY(big_img(wall_.get(), path));
        auto* v = currentAs<ActualViewer>();
        QTest::keyClick(v, Qt::Key_X);
        QCOMPARE(st.pic_del, QStringList{path});
        QTest::keyClick(v, Qt::Key_X);
        QVERIFY(st.pic_del.isEmpty());
    }

    void undecodablePicturesOpenNothing_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("garbage") << "broken.jpg";
        QTest::newRow("truncated") << "truncated.png";
        QTest::newRow("missing") << "gone.png";
        // The header-only files decode no further than their size fields. The claimed sizes, 900
        // 000 000 and 200 010 000 pixels, are expected to be refused.
        QTest::newRow("30000 x 30000 header") << "huge.png";
        QTest::newRow("just over 200 megapixels") << "just-over.png";
    }

    void undecodablePicturesOpenNothing() {
        QFETCH(QString, file);
        const QString path = pic(file);
        // All four openers must report failure. `big_img_full` is given turn 2, and `fx` must
        // still read 0 afterwards.
        QVERIFY(!big_img(wall_.get(), path));
        QVERIFY(!big_img_full(wall_.get(), path, 2));
        QCOMPARE(state().fx, 0);
        QVERIFY(!big_img_no(wall_.get(), path));
        QVERIFY(!big_img_no_full(wall_.get(), path));
        QVERIFY(!viewer::current());
        QCOMPARE(viewerWindows(), 0);
        // The wall receiving this click shows that no failed opener left a grab or filter behind.
        QTest::mouseClick(wall_.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(wall_->presses, 1);
    }

    // Screenshots for the documentation, written when GLIMORA_SCREENSHOTS names a folder.
    void screenshots() {
        const QString out = qEnvironmentVariable("GLIMORA_SCREENSHOTS");
        // Without the variable the test is skipped, not failed, so normal runs write no files.
        if (out.isEmpty()) QSKIP("GLIMORA_SCREENSHOTS not set");
        QVERIFY(QDir().mkpath(out));
        // One screenshot per viewer: actual size, fitted with turn 1, and fitted showcase. Each
        // opener closes the previous viewer, so `viewer::current()` is the one just opened.
        QVERIFY(big_img(wall_.get(), pic("1000x700.png")));
        QVERIFY(viewer::current()->grab().save(out + "/viewer-actual.png"));
        QVERIFY(big_img_full(wall_.get(), pic("4000x3000.jpg"), 1));
        QVERIFY(viewer::current()->grab().save(out + "/viewer-fitted.png"));
        QVERIFY(big_img_no_full(wall_.get(), pic("3000x1100.png")));
        QVERIFY(viewer::current()->grab().save(out + "/viewer-showcase.png"));
    }
};

// QTEST_MAIN supplies `main`, which creates the application and runs the slots. The class is
// declared in this file, so its moc output is included here.
QTEST_MAIN(ViewersTest)
#include "viewers_test.moc"
