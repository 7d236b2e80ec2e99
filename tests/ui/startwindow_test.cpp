// The start window: geometry and texts, the start button rules, the start button's
// preparation and its guard, drops, the subfolder toggle, the folder dialog, placement
// and dragging, the banner and the doors to the other windows.
#include "widgets/session.h"
#include "library/wallpaging.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "base/resources.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "library/imagelist.h"
#include "settings/settingswindow.h"
#include "start/settingssummary.h"
#include "widgets/kit.h"
#include "start/startwindow.h"
#include "start/tipspanel.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "tools/toolswindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <memory>

using namespace glimora;
using namespace glimora::test;

namespace {

// Creates the folder rel under the work directory and fills it with count pictures of 48x32 named
// 1.png up to count.png, so a count of 3 gives 1.png, 2.png and 3.png. A count of 0 still creates
// the empty folder. Returns the folder's absolute path, which the tests store as pic_dir and later
// compare against the folder label.
QString makePictures(const TempWorkDir& wd, const QString& rel, int count) {
    wd.mkpath(rel);
    for (int i = 1; i <= count; ++i) writePicture(wd.file(rel + QStringLiteral("/%1.png").arg(i)), QSize(48, 32));
    return wd.file(rel);
}

// QVERIFY inside a helper returns only from this helper: a failed write is recorded as a failure,
// but the calling test goes on and builds its window without the config.
void writeConfig(const TempWorkDir& wd, const Settings& s) {
    QVERIFY(wd.writeText(QStringLiteral("config.ini"), serializeSettings(s)));
}

// Every field except pic_dir keeps the default from Settings, so a test changes only the fields it
// needs before writing the config.
Settings withFolder(const QString& dir) {
    Settings s;
    s.pic_dir = dir;
    return s;
}

// Reads config.ini from the current directory and splits it on CRLF. An unreadable or missing file
// gives an empty list, and value() then yields an empty string for any index. The tests read index
// 0 as the folder and index 12 as the subfolder toggle.
QStringList configLines() {
    QFile f(QStringLiteral("config.ini"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
}

// Looks a child up by its object name. A null window gives nullptr instead of crashing.
template <typename T>
T* part(QWidget* w, const char* name) {
    return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Maps the widget's origin into window coordinates, so the expected rects hold however deeply the
// widget is nested.
QRect rectIn(QWidget* window, QWidget* w) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

QColor textColour(QLabel* l) {
    return l->palette().color(QPalette::WindowText);
}

// Renders the widget and samples its middle pixel. For the 18x18 toggle this is the pixel at (9,
// 9), which shows the toggle's face colour.
QColor centreColour(QWidget* w) {
    const QImage img = w->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

// True when the window took the drop.
bool sendDrop(QWidget* target, const QStringList& paths) {
    // The mime data is created on the heap and outlives both events, which only point to it. It is
    // deleted once the drop has been handled.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    // As a real drag: the enter makes the window the drop target, then the drop.
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter means no drop is ever sent, as with a real drag. The result is then false
    // without the window seeing a drop.
    bool accepted = enter.isAccepted();
    if (accepted) {
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        accepted = drop.isAccepted();
    }
    delete mime;
    return accepted;
}

// Both the local and the global position are given explicitly. Drag code that reads the global
// position therefore sees the chosen screen coordinates, whatever the window's real position on
// screen is.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Collects every message of the program's log category while it lives.
class LogCapture {
public:
    // The handler is a captureless lambda converted to a plain function pointer, so it reaches the
    // capture through the static current. Messages of other categories are dropped, not passed on
    // to the previous handler. Only one capture works at a time.
    LogCapture() {
        current = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& msg) {
            if (current && context.category && QLatin1String(context.category) == QLatin1String("glimora"))
                current->lines << msg;
        });
    }
    // Restores the handler that was active before and clears current, so messages arriving later
    // are no longer collected.
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current = nullptr;
    }
    // Counts the lines that contain text as a substring. A line that contains the text twice still
    // counts once.
    int count(const QString& text) const {
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); }));
    }
    QStringList lines;

private:
    static inline LogCapture* current = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// The log line the start window writes when it is closed during the first page's preparation. It
// is expected 0 times after a normal hand-over to the wall and once after a close.
const QString kClosedWhilePreparing = QStringLiteral("closed while the first page was prepared");

// Looks through all the settings window's buttons for the trimmed cancel caption. If several
// match, the last one found wins; if none match, the result is nullptr and the caller's QVERIFY
// fails.
QAbstractButton* cancelButton(SettingsWindow* settings) {
    QAbstractButton* cancel = nullptr;
    for (auto* b : settings->findChildren<QAbstractButton*>())
        if (b->text().trimmed() == QStringLiteral("取消")) cancel = b;
    return cancel;
}

}  // namespace

class StartWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> wd_;
    ScriptedDialogs* dialogs_ = nullptr;
    // Each call to the desktop opener, as the target and whether it was a URL.
    QList<QPair<QString, bool>> opened_;

    // hello_s creates the start window. The helper then waits until the window is exposed and its
    // first folder scan has ended. Either wait timing out gives nullptr, which the caller's
    // QVERIFY(w) reports.
    StartWindow* build() {
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        if (w && !QTest::qWaitForWindowExposed(w)) return nullptr;
        // The folder's scan runs beside the window: the count follows when it ends.
        if (w && !QTest::qWaitFor([w] { return !w->scanning(); }, 30000)) return nullptr;
        return w;
    }

private slots:
    // Each test starts from a reset cycle and a fresh work directory, with scripted dialogs and an
    // opener that only records its calls and reports success, so no browser or file manager is
    // started.
    void init() {
        resetCycle();
        wd_ = std::make_unique<TempWorkDir>();
        dialogs_ = installScriptedDialogs();
        opened_.clear();
        setDesktopOpener([this](const QString& target, bool isUrl) {
            opened_ << qMakePair(target, isUrl);
            return true;
        });
    }

    // endProgram only schedules deletions. flushDeletes runs them, and the QTRY waits until both
    // windows are gone before the workers and the directory are dealt with.
    void cleanup() {
        cycle().endProgram();
        flushDeletes();
        QTRY_VERIFY(cycle().startWindow() == nullptr && cycle().wallWindow() == nullptr);
        flushDeletes();
        // The wall's neighbour-page workers write into the working directory: every one of
        // them, of earlier pairs too, ends before the folder goes.
        session().thumbs.waitForWorkers();
        // Both thumbnail threads must have stopped before the work directory is removed, since
        // they write into it.
        QTRY_VERIFY_WITH_TIMEOUT(!session().thumbs.t1Running() && !session().thumbs.t2Running(), 30000);
        // The hooks are removed before wd_ is reset, so the directory is deleted last, after
        // nothing can touch it any more.
        setDesktopOpener({});
        setDialogs(nullptr);
        wd_.reset();
    }

    // The expected rects are in window coordinates. greyFrame marks the widgets that have a
    // 1-pixel line around them.
    void widgetGeometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("greyFrame");
        QTest::newRow("logo") << "logo" << QRect(10, 8, 170, 70) << false;
        QTest::newRow("close") << "close" << QRect(335, 8, 32, 32) << false;
        QTest::newRow("tips") << "tips_button" << QRect(315, 47, 60, 18) << false;
        QTest::newRow("settings") << "settings_button" << QRect(11, 74, 88, 30) << true;
        QTest::newRow("summary") << "summary" << QRect(111, 74, 270, 30) << true;
        QTest::newRow("tools") << "tools_button" << QRect(11, 114, 90, 57) << true;
        QTest::newRow("banner") << "banner" << QRect(111, 114, 265, 125) << true;
        QTest::newRow("folder") << "folder_button" << QRect(11, 181, 90, 90) << true;
        QTest::newRow("toggle") << "ml_bt" << QRect(114, 250, 18, 18) << false;
        QTest::newRow("toggle caption") << "ml_s" << QRect(141, 246, 78, 24) << true;
        QTest::newRow("count caption") << "count_caption" << QRect(231, 246, 91, 22) << true;
        QTest::newRow("count") << "img_num" << QRect(322, 246, 42, 22) << false;
        QTest::newRow("folder caption") << "folder_caption" << QRect(11, 281, 90, 30) << true;
        QTest::newRow("folder label") << "hello_lahiml" << QRect(111, 281, 255, 30) << true;
        QTest::newRow("progress") << "play_bar" << QRect(10, 317, 366, 20) << false;
        QTest::newRow("start") << "la_start1" << QRect(10, 343, 362, 50) << false;
    }

    void widgetGeometry() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(bool, greyFrame);
        StartWindow* w = build();
        QVERIFY(w);
        auto* widget = w->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY(widget->isVisible());
        QCOMPARE(rectIn(w, widget), rect);
        if (greyFrame) {
            // A 1-pixel #e5e5e5 line runs around the widget.
            const QImage img = w->grab().toImage();
            // The frame lies 1 pixel outside the widget. For settings_button (11, 74, 88, 30) the
            // frame is (10, 73, 90, 32), so the points checked are (10, 73), (99, 104), (54, 73)
            // and (10, 88). Only these four points are sampled, not the whole line.
            const QRect frame = rect.adjusted(-1, -1, 1, 1);
            for (const QPoint p : {frame.topLeft(), frame.bottomRight(), QPoint(frame.center().x(), frame.top()),
                                   QPoint(frame.left(), frame.center().y())})
                QCOMPARE(img.pixelColor(p), QColor(QStringLiteral("#e5e5e5")));
        }
    }

    // No config exists, so this is the first start: the window shows its defaults, a zero count
    // and a disabled start button.
    void firstStartInEmptyDirectory() {
        StartWindow* w = build();
        QVERIFY(w);
        QCOMPARE(w->size(), QSize(394, 410));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w->windowTitle(), QStringLiteral("Glimora"));

        auto* logo = part<QLabel>(w, "logo");
        QCOMPARE(logo->text(), QStringLiteral("Glimora"));
        // The text's advance plus the label's indent must fit in the label's width, so the logo is
        // shown unclipped.
        QVERIFY(logo->fontMetrics().horizontalAdvance(logo->text()) + logo->indent() <= logo->width());
        QVERIFY(logo->font().families().contains(QStringLiteral("微软雅黑")));
        QVERIFY(logo->font().families().contains(QStringLiteral("Noto Sans CJK SC")));
        QCOMPARE(logo->font().pointSize(), 28);
        QCOMPARE(textColour(logo), QColor(colours::hifgw));
        QCOMPARE(part<QLabel>(w, "version")->text(), QStringLiteral("v " GLIMORA_VERSION));
        QCOMPARE(part<QLabel>(w, "version")->font().pointSize(), 18);
        QCOMPARE(textColour(part<QLabel>(w, "version")), QColor(colours::bg1));
        QCOMPARE(part<QPushButton>(w, "tips_button")->text(), QStringLiteral("使用技巧"));
        QCOMPARE(part<QPushButton>(w, "settings_button")->text(), QStringLiteral("浏览设置"));
        QCOMPARE(part<QLabel>(w, "ml_s")->text(), QStringLiteral("包括子目录"));
        QCOMPARE(part<QLabel>(w, "count_caption")->text(), QStringLiteral("图片数量"));
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QStringLiteral("0"));
        QCOMPARE(part<QLabel>(w, "folder_caption")->text(), QStringLiteral("当前目录"));
        QCOMPARE(part<QLabel>(w, "hello_lahiml")->text(), QStringLiteral("请选择图片目录"));

        auto* start = part<QPushButton>(w, "la_start1");
        QCOMPARE(start->text(), QStringLiteral(" 进入Glimora，右键调出菜单"));
        QVERIFY(start->font().families().contains(QStringLiteral("黑体")));
        QVERIFY(start->font().bold());
        QCOMPARE(start->font().pointSize(), 13);
        QVERIFY(!start->isEnabled());

        // Toggle off: white face, light grey caption.
        QCOMPARE(centreColour(part<QWidget>(w, "ml_bt")), QColor(Qt::white));
        QCOMPARE(textColour(part<QLabel>(w, "ml_s")), QColor(colours::hifgw));

        // The summary of the default settings.
        auto* summary = part<SettingsSummary>(w, "summary");
        QVERIFY(summary);
        // The summary's pictures for the default settings, in the order the window shows them.
        QCOMPARE(summary->shownFiles(), QStringList({"o1.png", "m2.png", "b01.png", "biao0.png", "ssc0.png"}));
        const QImage o1(resourcePath(QStringLiteral("gmimg/o1.png")));
        QVERIFY(!o1.isNull());
        // Both images are converted to ARGB32, so a difference in pixel format alone cannot make
        // the comparison fail.
        QCOMPARE(part<QLabel>(w, "summary_order")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                 o1.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(part<QLabel>(w, "summary_pnum")->text(), QStringLiteral("30"));
        QCOMPARE(centreColour(part<QWidget>(w, "summary_accent")), QColor(colours::bg1));

        // The first start writes config.ini, but it creates the thumbnail folder only when one is
        // needed.
        QVERIFY(QFileInfo(QStringLiteral("config.ini")).isFile());
        QVERIFY(!QFileInfo::exists(QStringLiteral("pictemp")));
    }

    void startButtonRules_data() {
        // pictures: -1 writes no config, so no folder is set; 0 or more creates a folder with that
        // many pictures. clearPic non-zero marks pictures deleted in an earlier session.
        QTest::addColumn<int>("pictures");  // -1: no folder configured
        QTest::addColumn<int>("clearPic");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("countColour");
        QTest::newRow("no folder") << -1 << 0 << false << "#646464";
        QTest::newRow("no folder after deletions: not red") << -1 << 1 << false << "#646464";
        QTest::newRow("count 0: created enabled") << 0 << 0 << true << "#646464";
        // The count turns red only when a folder is set and deletions are marked. With no folder,
        // deletions leave it grey.
        QTest::newRow("count 0 after deletions") << 0 << 1 << false << "red";
        QTest::newRow("count > 0") << 3 << 0 << true << "#646464";
        QTest::newRow("count > 0 after deletions") << 3 << 1 << false << "red";
    }

    void startButtonRules() {
        QFETCH(int, pictures);
        QFETCH(int, clearPic);
        QFETCH(bool, enabled);
        QFETCH(QString, countColour);
        // The config is written only for rows that have a folder.
        if (pictures >= 0) writeConfig(*wd_, withFolder(makePictures(*wd_, QStringLiteral("pics"), pictures)));
        // clear_pic is set before the build because the window applies its rules when it is
        // created.
        session().browsing.clear_pic = clearPic;
        StartWindow* w = build();
        QVERIFY(w);
        QCOMPARE(part<QPushButton>(w, "la_start1")->isEnabled(), enabled);
        // qMax maps the no-folder row's -1 to an expected count of "0".
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QString::number(qMax(0, pictures)));
        QCOMPARE(textColour(part<QLabel>(w, "img_num")), QColor(countColour));
    }

    void startButtonStops_data() {
        QTest::addColumn<int>("pictures");
        // "keep" leaves the plan the scan wrote, "remove" deletes it, and any other value is
        // written into it as its bytes.
        QTest::addColumn<QByteArray>("plist");  // "keep", "remove" or garbage bytes
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("info");
        QTest::newRow("no plan") << 3 << QByteArray("remove") << "  图片列表不存在，请重新选择图片目录" << false << "";
        QTest::newRow("broken plan") << 3 << QByteArray("\x01garbage") << "  图片列表不存在，请重新选择图片目录" << false
                                     << "";
        QTest::newRow("count 0") << 0 << QByteArray("keep") << "  图片初始化，请稍等" << true
                                 << "提示|当前目录没有图片，请重新选择目录";
    }

    void startButtonStops() {
        QFETCH(int, pictures);
        QFETCH(QByteArray, plist);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, info);
        writeConfig(*wd_, withFolder(makePictures(*wd_, QStringLiteral("pics"), pictures)));
        StartWindow* w = build();
        QVERIFY(w);
        // The scan in build() has written the picture plan, so the row can then remove it or
        // overwrite it.
        const QString plan = plistPath();
        QVERIFY(QFileInfo::exists(plan));
        if (plist == "remove") QVERIFY(QFile::remove(plan));
        else if (plist != "keep") QVERIFY(wd_->writeText(QStringLiteral("pictemp/plist"), plist));

        auto* start = part<QPushButton>(w, "la_start1");
        // Each row starts from an enabled button, so any stop seen afterwards comes from the
        // click.
        QVERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        // The plan is read off the window thread.
        const QStringList infos = info.isEmpty() ? QStringList() : QStringList{info};
        QTRY_VERIFY_WITH_TIMEOUT(start->text() == text && start->isEnabled() == enabled && dialogs_->infos == infos, 10000);
        QCOMPARE(start->text(), text);
        QCOMPARE(start->isEnabled(), enabled);
        QCOMPARE(dialogs_->infos, infos);
        // Whatever stops the start, the start window stays and no wall is created.
        QCOMPARE(cycle().startWindow(), static_cast<QWidget*>(w));
        QVERIFY(cycle().wallWindow() == nullptr);
    }

    void startButtonPreparesFirstPageAndOpensWall() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 35);
        writeConfig(*wd_, withFolder(dir));
        StartWindow* w = build();
        QVERIFY(w);
        auto* bar = part<QProgressBar>(w, "play_bar");
        // Each progress step is stored as (value, maximum), so the test can check both the final
        // value and the maximum at every step.
        QList<QPair<int, int>> steps;  // value, maximum
        connect(bar, &QProgressBar::valueChanged, this, [&steps, bar](int v) { steps << qMakePair(v, bar->maximum()); });
        // The QPointer becomes null once the start window is deleted, which happens when the wall
        // takes over.
        QPointer<StartWindow> guard(w);
        // The capture is created before the click, so any close logged during the preparation is
        // counted.
        LogCapture log;

        QTest::mouseClick(part<QPushButton>(w, "la_start1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 60000);  // the preparation runs on the workers
        // The hand-over to the wall is no close during the preparation.
        QVERIFY(cycle().wallWindow() != nullptr);
        QCOMPARE(log.count(kClosedWhilePreparing), 0);

        QVERIFY(!steps.isEmpty());
        // The 35 pictures make a first page of 30. The bar's maximum is that page's size, and the
        // last step is (30, 30).
        QCOMPARE(steps.last(), qMakePair(30, 30));  // the bar ends full, at the page's size
        for (const auto& s : steps) QCOMPARE(s.second, 30);
        // The 35 pictures are split into pages of 30 and 5.
        QCOMPARE(session().browsing.pics.size(), 2);
        QCOMPARE(session().browsing.pics.at(1).size(), 5);
        QVERIFY(session().thumbs.pagePrepared(0, session().browsing.n_pics_dict));
        QTRY_VERIFY(guard.isNull());
        QVERIFY(cycle().wallWindow() != nullptr);
    }

    // The wall opens on the page it was left on: a picture of that page changed since its
    // thumbnail was made must be made again before the wall shows the page, or its cell
    // would be missing (no neighbour worker prepares the page shown).
    void startButtonAlsoRefreshesThePageTheWallOpensOn() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 35);
        writeConfig(*wd_, withFolder(dir));
        StartWindow* w = build();
        QVERIFY(w);
        // The scan's list of all 35 pictures, in page order. Index 30 is the first picture of page
        // 1.
        const QStringList list = session().browsing.n_pics_dict;
        QCOMPARE(list.size(), 35);
        QSignalSpy done(&session().thumbs, &ThumbCache::pageDone);
        // Prepares page 1 directly, with the column width the wall would use, so that the page is
        // cached before the start button is clicked.
        session().thumbs.changepic(1, list, columnWidth(session().display.pw_root, session().settings().lie));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 60000);
        QVERIFY(session().thumbs.pagePrepared(1, list));
        // The first picture of page 1 is replaced by another of a different size.
        QVERIFY(test::writePicture(list.at(30), QSize(61, 47)));
        QVERIFY(!session().thumbs.pagePrepared(1, list));
        // y_ini set to 1 makes the wall open on page 1 instead of page 0.
        session().browsing.y_ini = 1;
        auto* bar = part<QProgressBar>(w, "play_bar");
        QPointer<StartWindow> guard(w);

        int lastValue = -1, lastMaximum = -2;
        connect(bar, &QProgressBar::valueChanged, this, [&, bar](int v) {
            lastValue = v;
            lastMaximum = bar->maximum();
        });
        QTest::mouseClick(part<QPushButton>(w, "la_start1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 60000);

        QVERIFY(session().thumbs.pagePrepared(0, list));
        QVERIFY(session().thumbs.pagePrepared(1, list));
        // The replaced picture has a fresh thumbnail again.
        QVERIFY(!session().thumbs.thumbnailFile(30, list.at(30)).isEmpty());
        QCOMPARE(lastValue, lastMaximum);  // the bar still ends full
        QVERIFY(cycle().wallWindow() != nullptr);
    }

    // While the first page is prepared the folder cannot change; a close ends the window
    // at once, without waiting for the page, and the wall never opens.
    void preparationRefusesFolderChangesAndStopsOnClose() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 12);
        const QString other = makePictures(*wd_, QStringLiteral("other"), 2);
        writeConfig(*wd_, withFolder(dir));
        // If the folder dialog were consulted, it would answer with other. The entry staying
        // queued shows that it never was.
        dialogs_->folders << other;
        StartWindow* w = build();
        QVERIFY(w);
        auto* bar = part<QProgressBar>(w, "play_bar");
        auto gate = std::make_unique<WorkerGate>(0);  // one picture of the page waits
        bool probed = false;
        // Each flag starts at the opposite of what the probe should find, so a probe that never
        // ran cannot pass. probed is checked as well.
        bool folderEnabled = true, closeEnabled = false, dropsAccepted = true, dropTaken = true;
        // Runs at the first step of 1 or more, that is while the preparation is under way. Later
        // steps are ignored.
        connect(bar, &QProgressBar::valueChanged, this, [&, w](int v) {
            if (probed || v < 1) return;
            probed = true;
            folderEnabled = part<QWidget>(w, "folder_button")->isEnabled();
            closeEnabled = part<QWidget>(w, "close")->isEnabled();
            dropsAccepted = w->acceptDrops();
            // What a user could still throw at the window meanwhile.
            dropTaken = sendDrop(w, {other});
            w->changelist();
            // The close is clicked from within the progress slot, so it lands in the middle of the
            // preparation.
            QTest::mouseClick(part<QAbstractButton>(w, "close"), Qt::LeftButton);
        });
        QPointer<StartWindow> guard(w);
        LogCapture log;

        QTest::mouseClick(part<QPushButton>(w, "la_start1"), Qt::LeftButton);
        // Gone while a picture of the page is still held back.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 60000);
        // The gate is still holding a picture back, so the window was gone before the page was
        // finished.
        QVERIFY(gate->holding());
        QCOMPARE(log.count(kClosedWhilePreparing), 1);

        QVERIFY(probed);
        QVERIFY(!folderEnabled);
        QVERIFY(closeEnabled);
        QVERIFY(!dropsAccepted);
        QVERIFY(!dropTaken);
        QCOMPARE(session().settings().pic_dir, dir);  // neither the drop nor the folder choice went through
        QCOMPARE(dialogs_->folders, QStringList{other});
        // The plan still lists the 12 pictures of the original folder.
        QCOMPARE(readPlist(plistPath())->first().size(), 12);
        // The held picture goes on and is written whole; the wall does not open for it.
        gate.reset();
        session().thumbs.waitForWorkers();
        QCoreApplication::processEvents();
        QVERIFY(cycle().wallWindow() == nullptr);
        // The interrupted page was still written completely, although the wall never opened for
        // it.
        QVERIFY(session().thumbs.pagePrepared(0, session().browsing.n_pics_dict));
    }

    // A window manager's close (the title bar's button, a key of the desktop) reaches the
    // window as a close event, not as a click on its own close button. During the first
    // page's preparation it closes the window as that button does: at once, without
    // waiting for the page, and the wall never opens.
    void preparationEndsOnAWindowManagersClose() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 12);
        writeConfig(*wd_, withFolder(dir));
        StartWindow* w = build();
        QVERIFY(w);
        auto* bar = part<QProgressBar>(w, "play_bar");
        auto gate = std::make_unique<WorkerGate>(0);  // one picture of the page waits
        bool sent = false, accepted = false, hidden = false, wasPreparing = false;
        connect(bar, &QProgressBar::valueChanged, this, [&, w](int v) {
            if (sent || v < 1) return;
            sent = true;
            // Records that the first step was indeed reached during the preparation.
            wasPreparing = w->preparing();
            // As the platform delivers it: to the window's native window, from outside.
            QCloseEvent close;
            // The event goes to the native window, not to the widget, so it takes the same path as
            // a close sent by the platform.
            QCoreApplication::sendEvent(w->windowHandle(), &close);
            accepted = close.isAccepted();
            hidden = !w->isVisible();
        });
        QPointer<StartWindow> guard(w);
        LogCapture log;

        QTest::mouseClick(part<QPushButton>(w, "la_start1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sent, 60000);
        QVERIFY(wasPreparing);
        QVERIFY(accepted);
        QVERIFY(hidden);
        QTRY_VERIFY(guard.isNull());
        QVERIFY(gate->holding());  // gone while a picture of the page is still held back
        QCOMPARE(log.count(kClosedWhilePreparing), 1);
        // The cycle no longer knows a start window, so nothing can hand it over to a wall.
        QVERIFY(cycle().startWindow() == nullptr);

        gate.reset();
        session().thumbs.waitForWorkers();
        QCoreApplication::processEvents();
        QVERIFY(cycle().wallWindow() == nullptr);
    }

    // A drop is worked out beside the window. A folder chosen before its outcome came in
    // supersedes it, and a later drop is not worked out together with it: the chosen
    // folder stays.
    void aFolderChosenDuringADropWins() {
        makePictures(*wd_, QStringLiteral("a"), 3);
        makePictures(*wd_, QStringLiteral("b"), 2);
        wd_->mkpath(QStringLiteral("loose"));
        QVERIFY(writePicture(wd_->file(QStringLiteral("loose/z.jpg")), QSize(20, 20)));
        StartWindow* w = build();
        QVERIFY(w);
        // No event is handled between the two: the drop's outcome cannot be in yet.
        w->tz_file({wd_->file(QStringLiteral("a"))});
        w->changelist(wd_->file(QStringLiteral("b")));
        QTRY_VERIFY(!w->scanning());
        QCOMPARE(session().settings().pic_dir, wd_->file(QStringLiteral("b")));

        // A single picture dropped after the folder choice is added to b's list, and the folder
        // stays b.
        w->tz_file({wd_->file(QStringLiteral("loose/z.jpg"))});
        QTRY_VERIFY(!w->scanning());
        QCOMPARE(session().settings().pic_dir, wd_->file(QStringLiteral("b")));
        // The count is b's 2 pictures plus the dropped one, which is appended last.
        QCOMPARE(session().browsing.n_pics_dict.size(), 3);  // b's two and the picture dropped
        QCOMPARE(session().browsing.n_pics_dict.last(), wd_->file(QStringLiteral("loose/z.jpg")));
    }

    void drops_data() {
        QTest::addColumn<QStringList>("dropped");  // relative to the working directory
        QTest::addColumn<QString>("label");        // "@x": the absolute path of x
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("blue");
        QTest::addColumn<bool>("enabled");
        // Each row gives the paths dropped, the folder label expected, the count, whether the
        // label is blue and whether the start button is enabled.
        QTest::newRow("folder") << QStringList{"a"} << "@a" << "3" << false << true;
        QTest::newRow("unicode folder") << QStringList{"图片 目录"} << "@图片 目录" << "2" << false << true;
        // deep holds its only picture in deep/sub. With the subfolder toggle off, the dropped
        // folder counts 0.
        QTest::newRow("pictures only in subfolders") << QStringList{"deep"} << "您拖拽的目录下没图片(不扫描子目录)"
                                                     << "0" << false << false;
        QTest::newRow("single picture") << QStringList{"loose/z.jpg"} << "当前列表中包括自选图片" << "0" << true
                                        << false;
        QTest::newRow("other file") << QStringList{"note.txt"} << "不支持该文件，请重新选择" << "0" << false << false;
        QTest::newRow("two folders: the second wins") << QStringList{"a", "图片 目录"} << "@图片 目录" << "2" << false
                                                      << true;
        // A folder and a picture give a's 3 pictures plus the one picture, so 4. The picture makes
        // the label blue.
        QTest::newRow("folder and picture") << QStringList{"a", "loose/z.jpg"} << "当前列表中包括自选图片" << "4"
                                            << true << true;
        // With the picture dropped first, the folder's path becomes the label, but the label keeps
        // the blue of the picture.
        QTest::newRow("picture and folder: label stays blue") << QStringList{"loose/z.jpg", "a"} << "@a" << "4"
                                                              << true << true;
    }

    void drops() {
        QFETCH(QStringList, dropped);
        QFETCH(QString, label);
        QFETCH(QString, count);
        QFETCH(bool, blue);
        QFETCH(bool, enabled);
        makePictures(*wd_, QStringLiteral("a"), 3);
        makePictures(*wd_, QStringLiteral("图片 目录"), 2);
        makePictures(*wd_, QStringLiteral("deep/sub"), 1);
        wd_->mkpath(QStringLiteral("loose"));
        QVERIFY(writePicture(wd_->file(QStringLiteral("loose/z.jpg")), QSize(20, 20)));
        QVERIFY(wd_->writeText(QStringLiteral("note.txt"), "text"));

        StartWindow* w = build();
        QVERIFY(w);
        QVERIFY(w->acceptDrops());
        QStringList paths;
        for (const QString& rel : dropped) paths << wd_->file(rel);
        QVERIFY(sendDrop(w, paths));
        QTRY_VERIFY(!w->scanning());

        // Resolves the "@" rows to the absolute path of the folder within the work directory.
        if (label.startsWith(QLatin1Char('@'))) label = wd_->file(label.mid(1));
        auto* folderLabel = part<QLabel>(w, "hello_lahiml");
        QCOMPARE(labelText(folderLabel), label);
        QCOMPARE(part<QLabel>(w, "img_num")->text(), count);
        // Blue marks a list that includes a picture chosen on its own. Otherwise the label has the
        // normal text colour.
        QCOMPARE(textColour(folderLabel), blue ? QColor(Qt::blue) : QColor(colours::hifg));
        QCOMPARE(part<QPushButton>(w, "la_start1")->isEnabled(), enabled);
        // startOf's hvar and hvar_pics hold the same label and count as the widgets.
        QCOMPARE(startOf()->hvar(), label);
        QCOMPARE(startOf()->hvar_pics(), count);
    }

    // A file manager proposes a move when the user drags without a modifier; taken as
    // proposed it would delete the dropped pictures and folders at their source.
    void dropsAreTakenAsCopies_data() {
        QTest::addColumn<int>("possible");
        QTest::addColumn<int>("proposed");
        QTest::addColumn<bool>("taken");
        // Each row gives the drop actions allowed, the action proposed and whether the window must
        // take the drop.
        QTest::newRow("move proposed, copy possible") << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::MoveAction)
                                                      << true;
        QTest::newRow("copy proposed") << int(Qt::CopyAction) << int(Qt::CopyAction) << true;
        QTest::newRow("only a move offered") << int(Qt::MoveAction) << int(Qt::MoveAction) << false;
    }

    void dropsAreTakenAsCopies() {
        QFETCH(int, possible);
        QFETCH(int, proposed);
        QFETCH(bool, taken);
        const QString dir = makePictures(*wd_, QStringLiteral("a"), 2);
        StartWindow* w = build();
        QVERIFY(w);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir)});
        const auto actions = Qt::DropActions(possible);
        // Shift asks the platform for a move, as a file manager's plain drag may.
        const Qt::KeyboardModifiers keys = proposed == Qt::MoveAction ? Qt::ShiftModifier : Qt::ControlModifier;
        QDragEnterEvent enter(QPoint(200, 200), actions, &mime, Qt::LeftButton, keys);
        // Confirms that the platform proposed the action the row expects, before the window is
        // tested.
        QCOMPARE(enter.proposedAction(), Qt::DropAction(proposed));
        QApplication::sendEvent(w, &enter);
        // The enter, the move and the drop must each give the same answer.
        QCOMPARE(enter.isAccepted(), taken);
        QDragMoveEvent move(QPoint(200, 200), actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(w, &move);
        QCOMPARE(move.isAccepted(), taken);
        QDropEvent drop(QPointF(200, 200), actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(w, &drop);
        QCOMPARE(drop.isAccepted(), taken);
        if (taken) {
            // A taken drop is always turned into a copy, including when a move was proposed, so
            // the source is never deleted.
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
            QCOMPARE(move.dropAction(), Qt::CopyAction);
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
            QTRY_VERIFY(!w->scanning());
            QCOMPARE(session().settings().pic_dir, dir);
        } else {
            // A refused drop sets no folder.
            QVERIFY(session().settings().pic_dir.isEmpty());
        }
    }

    // The window is there before its folder is scanned; the count and the start button
    // follow. A folder chosen meanwhile supersedes that scan: its result is never shown.
    void scanFollowsTheWindowAndANewerScanWins() {
        const QString a = makePictures(*wd_, QStringLiteral("a"), 4);
        const QString b = makePictures(*wd_, QStringLiteral("b"), 2);
        writeConfig(*wd_, withFolder(a));
        // hello_s is called directly instead of through build(), so the scan is still running when
        // the checks start.
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        QVERIFY(w);
        QVERIFY(w->scanning());
        QCOMPARE(labelText(part<QLabel>(w, "hello_lahiml")), a);
        // The count does not yet show the 4 pictures of a, since a's scan has not finished.
        QVERIFY(part<QLabel>(w, "img_num")->text() != QStringLiteral("4"));
        QVERIFY(!part<QPushButton>(w, "la_start1")->isEnabled());
        QSignalSpy finished(w, &StartWindow::scanFinished);

        // Choosing b while a's scan runs supersedes that scan.
        w->changelist(b);
        QTRY_VERIFY(!w->scanning());
        QCOMPARE(finished.size(), 1);
        // The signal's first argument is the picture count, here b's 2.
        QCOMPARE(finished.first().first().toInt(), 2);
        // Let anything still queued arrive: the first scan's result must not.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QStringLiteral("2"));
        QCOMPARE(labelText(part<QLabel>(w, "hello_lahiml")), b);
        QVERIFY(part<QPushButton>(w, "la_start1")->isEnabled());
        QCOMPARE(session().browsing.n_pics_dict.size(), 2);
        for (const QString& p : session().browsing.n_pics_dict) QVERIFY(p.startsWith(b + QLatin1Char('/')));
        QCOMPARE(configLines().value(0), b);
        // The plan on disk lists b's pictures only.
        QCOMPARE(readPlist(plistPath())->first().size(), 2);
    }

    // The toggle switched while the scan runs: the scan starts again with the new setting.
    void toggleDuringTheScanRescansWithIt() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 2);
        makePictures(*wd_, QStringLiteral("pics/sub"), 3);
        Settings s = withFolder(dir);
        // mlson_set is set to 1, while ml_son stays at its default, so the toggle starts off.
        s.mlson_set = 1;
        writeConfig(*wd_, s);
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        QVERIFY(w);
        QVERIFY(w->scanning());
        // Switching the toggle on during the scan restarts the scan with subfolders included.
        QTest::mouseClick(part<QPushButton>(w, "ml_bt"), Qt::LeftButton);
        QCOMPARE(session().settings().ml_son, 1);
        QTRY_VERIFY(!w->scanning());
        // 2 pictures in pics plus 3 in pics/sub give 5.
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QStringLiteral("5"));
        QCOMPARE(labelText(part<QLabel>(w, "hello_lahiml")), dir);
        QVERIFY(part<QPushButton>(w, "la_start1")->isEnabled());
    }

    void toggleSwitchesAndIsStored() {
        StartWindow* w = build();
        QVERIFY(w);
        auto* toggle = part<QPushButton>(w, "ml_bt");
        auto* caption = part<QLabel>(w, "ml_s");

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(session().settings().ml_son, 1);
        // When on, the toggle's face takes the accent colour of the configured colour, and the
        // caption turns darker.
        QCOMPARE(centreColour(toggle), QColor(accentColour(session().settings().color)));
        QCOMPARE(textColour(caption), QColor(colours::hifg));
        // The toggle is stored at once in index 12 of the config.
        QCOMPARE(configLines().value(12), QStringLiteral("1"));

        // The caption acts like the button.
        QTest::mousePress(caption, Qt::LeftButton);
        QCOMPARE(session().settings().ml_son, 0);
        QCOMPARE(centreColour(toggle), QColor(Qt::white));
        QCOMPARE(textColour(caption), QColor(colours::hifgw));
        QCOMPARE(configLines().value(12), QStringLiteral("0"));
        // No folder is set, so the label shows the prompt to choose one.
        QCOMPARE(part<QLabel>(w, "hello_lahiml")->text(), QStringLiteral("请选择图片目录"));
    }

    void toggleOffWithPicturesResetsLabels() {
        const QString dir = makePictures(*wd_, QStringLiteral("pics"), 3);
        Settings s = withFolder(dir);
        s.mlson_set = 1;
        // The toggle is stored as on, with colour 2. Its face is then bg3 when the window is
        // built.
        s.ml_son = 1;
        s.color = 2;
        writeConfig(*wd_, s);
        StartWindow* w = build();
        QVERIFY(w);
        auto* toggle = part<QPushButton>(w, "ml_bt");
        QCOMPARE(centreColour(toggle), QColor(colours::bg3));  // shown on at the build
        QVERIFY(part<QPushButton>(w, "la_start1")->isEnabled());

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(session().settings().ml_son, 0);
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QStringLiteral("0"));
        QCOMPARE(part<QLabel>(w, "hello_lahiml")->text(), QStringLiteral("请选择图片目录"));
        QVERIFY(!part<QPushButton>(w, "la_start1")->isEnabled());
        // Switching off resets only what is shown. The folder and the list of 3 pictures are kept.
        QCOMPARE(session().settings().pic_dir, dir);
        QCOMPARE(session().browsing.n_pics_dict.size(), 3);
    }

    void folderDialog_data() {
        // Each row says whether the folder dialog answers, and whether deletions were marked
        // before.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("clearPic");
        QTest::newRow("answered") << true << 0;
        QTest::newRow("answered after deletions") << true << 1;
        QTest::newRow("cancelled") << false << 0;
        QTest::newRow("cancelled after deletions") << false << 1;
    }

    void folderDialog() {
        QFETCH(bool, answered);
        QFETCH(int, clearPic);
        const QString a = makePictures(*wd_, QStringLiteral("a"), 3);
        const QString b = makePictures(*wd_, QStringLiteral("b"), 5);
        writeConfig(*wd_, withFolder(a));
        // A remembered page of 4 and the deletion mark must both be reset by a new folder, and
        // both kept by a cancel.
        session().browsing.y_ini = 4;
        session().browsing.clear_pic = clearPic;
        StartWindow* w = build();
        QVERIFY(w);
        // A stale thumbnail is written after the build. It must be removed when a new folder is
        // chosen and kept when the dialog is cancelled.
        QVERIFY(wd_->writeText(QStringLiteral("pictemp/0.png"), "stale thumbnail"));
        // The config's bytes before the dialog, so that a cancel can be shown to leave the file
        // exactly as it was.
        const QByteArray configBefore = [] {
            QFile f(QStringLiteral("config.ini"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The cancelled rows queue no answer for the dialog.
        if (answered) dialogs_->folders << b;

        QTest::mouseClick(part<QToolButton>(w, "folder_button"), Qt::LeftButton);
        QTRY_VERIFY(!w->scanning());

        auto* start = part<QPushButton>(w, "la_start1");
        auto* count = part<QLabel>(w, "img_num");
        if (answered) {
            QCOMPARE(labelText(part<QLabel>(w, "hello_lahiml")), b);
            QCOMPARE(count->text(), QStringLiteral("5"));
            QCOMPARE(textColour(count), QColor(colours::hifg));
            QVERIFY(start->isEnabled());
            QCOMPARE(session().browsing.y_ini, 0);
            // Choosing a folder clears the deletion mark, so the count turns back to its normal
            // colour and the start button is enabled.
            QCOMPARE(session().browsing.clear_pic, 0);
            QVERIFY(!QFileInfo::exists(wd_->file(QStringLiteral("pictemp/0.png"))));
            QCOMPARE(configLines().value(0), b);
        } else {
            QCOMPARE(labelText(part<QLabel>(w, "hello_lahiml")), a);
            QCOMPARE(count->text(), QStringLiteral("3"));
            // After a cancel, the earlier rules still hold: with deletions marked, the button
            // stays off and the count stays red.
            QCOMPARE(start->isEnabled(), clearPic == 0);
            QCOMPARE(textColour(count), clearPic ? QColor(Qt::red) : QColor(colours::hifg));
            QCOMPARE(session().browsing.y_ini, 4);
            QVERIFY(QFileInfo::exists(wd_->file(QStringLiteral("pictemp/0.png"))));
            QFile f(QStringLiteral("config.ini"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), configBefore);
        }
    }

    void placement_data() {
        QTest::addColumn<int>("rememberedX");
        QTest::addColumn<int>("rememberedY");
        // A remembered 0 in either coordinate counts as no position, so the window is centred. A
        // negative position is kept as it is.
        QTest::addColumn<QPoint>("expected");
        // 1920 x 1080: centred at 960 - 200, 540 - 200.
        QTest::newRow("first build") << 0 << 0 << QPoint(760, 340);
        QTest::newRow("dragged") << 300 << 200 << QPoint(300, 200);
        QTest::newRow("left edge at 0") << 0 << 200 << QPoint(760, 340);
        QTest::newRow("top edge at 0") << 300 << 0 << QPoint(760, 340);
        QTest::newRow("negative") << -50 << 120 << QPoint(-50, 120);
    }

    void placement() {
        QFETCH(int, rememberedX);
        QFETCH(int, rememberedY);
        QFETCH(QPoint, expected);
        // The expected positions require a 1920 x 1080 primary screen. On any other screen the
        // test fails here.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
        session().hello_wz_X = rememberedX;
        session().hello_wz_y = rememberedY;
        StartWindow* w = build();
        QVERIFY(w);
        QCOMPARE(w->pos(), expected);
    }

    void dragByLogoMovesAndIsRemembered() {
        session().hello_wz_X = 300;
        session().hello_wz_y = 200;
        StartWindow* w = build();
        QVERIFY(w);
        auto* logo = part<QLabel>(w, "logo");
        // The press lands 40, 30 inside the logo. The logo sits at (10, 8) in the window, so from
        // (300, 200) the global press point is (350, 238).
        const QPoint grab(40, 30);
        sendMouse(logo, QEvent::MouseButtonPress, grab, QPoint(300 + 10 + 40, 200 + 8 + 30), Qt::LeftButton,
                  Qt::LeftButton);
        sendMouse(logo, QEvent::MouseMove, grab, QPoint(500, 400), Qt::NoButton, Qt::LeftButton);
        // Moving to (500, 400) keeps the grab point under the cursor: the window goes to (500 - 40
        // - 10, 400 - 30 - 8), which is (450, 362).
        QCOMPARE(w->pos(), QPoint(500 - 40 - 10, 400 - 30 - 8));
        // The new position is remembered in the session as soon as the move happens.
        QCOMPARE(session().hello_wz_X, 450);
        QCOMPARE(session().hello_wz_y, 362);
        // A move without the button held does nothing.
        sendMouse(logo, QEvent::MouseMove, grab, QPoint(900, 900), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w->pos(), QPoint(450, 362));
        sendMouse(logo, QEvent::MouseButtonRelease, grab, QPoint(500, 400), Qt::LeftButton, Qt::NoButton);

        cycle().st0();  // a fresh window takes the dragged position
        StartWindow* fresh = qobject_cast<StartWindow*>(cycle().startWindow());
        // st0 replaces the start window with a new one, which reads the position remembered in the
        // session.
        QVERIFY(fresh && fresh != w);
        QCOMPARE(fresh->pos(), QPoint(450, 362));
    }

    void bannerOpensHomePage() {
        StartWindow* w = build();
        QVERIFY(w);
        QTest::mouseClick(part<QToolButton>(w, "banner"), Qt::LeftButton);
        QCOMPARE(opened_.size(), 1);
        // The banner opens the home page as a URL, through the recorded opener.
        QCOMPARE(opened_.first().first, homePageUrl());
        QVERIFY(opened_.first().second);
    }

    void bannerIsChosenAtRandom() {
        QList<QImage> banners;
        for (int i = 1; i <= 3; ++i) {
            const QPixmap p(resourcePath(QStringLiteral("gmimg/ad%1.gif").arg(i)));
            QVERIFY(!p.isNull());
            // Each banner passes through bannerPicture, so the reference images match what the
            // window shows.
            banners << bannerPicture(p).toImage().convertToFormat(QImage::Format_ARGB32);
        }
        // The three banners must differ from one another, so that each shown image matches exactly
        // one index.
        QVERIFY(banners[0] != banners[1] && banners[1] != banners[2] && banners[0] != banners[2]);
        // A fixed seed makes the sequence of banners the same on every run.
        rng().seed(20240601);
        QSet<int> seen;
        for (int build = 0; build < 24; ++build) {
            // The windows are built directly on the stack, without the cycle, and are destroyed at
            // the end of each iteration.
            StartWindow w(session());
            auto* banner = part<QToolButton>(&w, "banner");
            const QImage shown =
                banner->icon().pixmap(QSize(265, 125)).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(shown.size(), QSize(265, 125));
            const int index = int(banners.indexOf(shown));
            QVERIFY(index >= 0);
            seen << index;
        }
        // All three banners appear within 24 builds.
        QCOMPARE(seen.size(), 3);
    }

    void closeButtonEndsProgram() {
        StartWindow* w = build();
        QVERIFY(w);
        QPointer<StartWindow> guard(w);
        QTest::mouseClick(part<QToolButton>(w, "close"), Qt::LeftButton);
        // The cycle forgets the window at once, while its deletion is only scheduled. flushDeletes
        // then runs it.
        QVERIFY(cycle().startWindow() == nullptr);
        flushDeletes();
        QTRY_VERIFY(guard.isNull());
    }

    void settingsWindowDisablesStartUntilCancelled() {
        writeConfig(*wd_, withFolder(makePictures(*wd_, QStringLiteral("pics"), 2)));
        StartWindow* w = build();
        QVERIFY(w);
        auto* start = part<QPushButton>(w, "la_start1");
        QVERIFY(start->isEnabled());
        // The tips panel is opened first, so it is shown when the settings window is cancelled.
        QTest::mouseClick(part<QPushButton>(w, "tips_button"), Qt::LeftButton);  // tips shown too
        QTest::mouseClick(part<QPushButton>(w, "settings_button"), Qt::LeftButton);
        auto* settings = w->findChild<SettingsWindow*>();
        QVERIFY(settings);
        QVERIFY(settings->isVisible());
        QVERIFY(!start->isEnabled());
        QAbstractButton* cancel = cancelButton(settings);
        QVERIFY(cancel);
        cancel->click();
        // The rules apply again although the tips panel is still shown.
        QVERIFY(start->isEnabled());
        QVERIFY(w->tipsPanel() && w->tipsPanel()->isVisible());
        QCOMPARE(cycle().startWindow(), static_cast<QWidget*>(w));
    }

    void toolsWindowDisablesStartUntilClosed() {
        writeConfig(*wd_, withFolder(makePictures(*wd_, QStringLiteral("pics"), 2)));
        StartWindow* w = build();
        QVERIFY(w);
        auto* start = part<QPushButton>(w, "la_start1");
        QTest::mouseClick(part<QToolButton>(w, "tools_button"), Qt::LeftButton);
        QPointer<ToolsWindow> tools = w->findChild<ToolsWindow*>();
        QVERIFY(tools);
        QVERIFY(!start->isEnabled());
        // The tools window deletes itself after closing. The deletion happens in flushDeletes, and
        // the start button turns back on once it is gone.
        tools->close();
        flushDeletes();
        QTRY_VERIFY(tools.isNull());
        QVERIFY(start->isEnabled());
    }

    // A secondary window turns the start button off; closing it applies the rules again,
    // and with no pictures in the folder they leave the button off.
    void closingASecondaryWindowReappliesTheRules_data() {
        // Each row gives the window to open and close, the number of pictures in the folder and
        // the state expected for the start button afterwards.
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("tips panel, no pictures") << "tips" << 0 << false;
        QTest::newRow("settings window, no pictures") << "settings" << 0 << false;
        QTest::newRow("tools window, no pictures") << "tools" << 0 << false;
        QTest::newRow("tips panel, pictures") << "tips" << 2 << true;
    }

    void closingASecondaryWindowReappliesTheRules() {
        QFETCH(QString, window);
        QFETCH(int, pictures);
        QFETCH(bool, enabled);
        writeConfig(*wd_, withFolder(makePictures(*wd_, QStringLiteral("pics"), pictures)));
        StartWindow* w = build();
        QVERIFY(w);
        auto* start = part<QPushButton>(w, "la_start1");
        QVERIFY(start->isEnabled());  // created enabled, also without pictures

        if (window == QStringLiteral("tips")) {
            QTest::mouseClick(part<QPushButton>(w, "tips_button"), Qt::LeftButton);
            QVERIFY(w->tipsPanel());
            QVERIFY(!start->isEnabled());
            // A second click on the tips button closes the panel, and the window no longer has a
            // tips panel.
            QTest::mouseClick(part<QPushButton>(w, "tips_button"), Qt::LeftButton);
            QVERIFY(!w->tipsPanel());
        } else if (window == QStringLiteral("settings")) {
            QTest::mouseClick(part<QPushButton>(w, "settings_button"), Qt::LeftButton);
            QPointer<SettingsWindow> settings = w->findChild<SettingsWindow*>();
            QVERIFY(settings);
            QVERIFY(!start->isEnabled());
            QAbstractButton* cancel = cancelButton(settings);
            QVERIFY(cancel);
            cancel->click();
            flushDeletes();
            // The cancelled settings window may be deleted or only hidden. Either is accepted.
            QVERIFY(!settings || !settings->isVisible());
        } else {
            QTest::mouseClick(part<QToolButton>(w, "tools_button"), Qt::LeftButton);
            QPointer<ToolsWindow> tools = w->findChild<ToolsWindow*>();
            QVERIFY(tools);
            QVERIFY(!start->isEnabled());
            tools->close();
            flushDeletes();
            QTRY_VERIFY(tools.isNull());
        }
        QCOMPARE(start->isEnabled(), enabled);
        // No deletions are marked, so the count keeps its normal colour after the rules are
        // applied again.
        QCOMPARE(textColour(part<QLabel>(w, "img_num")), QColor(colours::hifg));
        QCOMPARE(part<QLabel>(w, "img_num")->text(), QString::number(pictures));
        QCOMPARE(cycle().startWindow(), static_cast<QWidget*>(w));
    }
};

// Creates the application and runs each private slot as a test, with init and cleanup around each
// one. The moc include is needed because the Q_OBJECT class is defined in this file.
QTEST_MAIN(StartWindowTest)
#include "startwindow_test.moc"
