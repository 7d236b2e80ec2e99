// The settings window on two offscreen monitors (1920 x 1080, and 1280 x 1024 to its
// right): layout, options, warnings, display choice, apply, cancel and favourites.
#include "settings/settingswindow.h"
#include "widgets/kit.h"

#include "widgets/session.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "base/resources.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "browser/wall.h"
#include "base/displayfile.h"
#include "support/testsupport.h"
#include "support/uisupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace glimora;
using namespace glimora::test;

namespace {

// Pixels darker than this are text drawn in black.
int darkPixels(const QImage& img) {
    // Counts every pixel whose qGray level, from 0 to 255, is below 80. An empty image gives 0, so
    // a count above 0 means some black text was drawn.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 80;
    return n;
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// alike.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// config.ini with the given lines (CR LF between them, none after the last).
QByteArray configBytes(const QStringList& lines) {
    // For example, {"", "7", "0"} gives "\r\n7\r\n0".
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}

}  // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensBorderlessModalLeftOfTheStartWindow();
    void layout_data();
    void layout();
    void rendering();
    void tabsShowOnePanelAtATime();
    void optionsStartFromTheCurrentSettings();
    void textOptionsRecolour();
    void warningButtonsFollowTheirChoice();
    void displayRowListsTheMonitorsAndStoresAChoiceAtOnce();
    void openingRewritesTheDisplayFileFromTheStoredPosition();
    void apply_data();
    void apply();
    void cancelDropsChangesButKeepsTheDisplay();
    void wallOpensOnTheChosenDisplay();
    void favouritesOpensTheFolderAndDropsChanges();
    void aboutTab();

private:
    SettingsWindow* open();
    QWidget* child(const char* name) const;
    QAbstractButton* button(const char* name) const;
    void click(const char* name);
    QRect inWindow(const char* name) const;

    // One working folder for the whole run, made in initTestCase() and emptied by init().
    std::unique_ptr<test::TempWorkDir> dir_;
    std::unique_ptr<SessionWindow> start_;
    QPushButton* startButton_ = nullptr;
    // A QPointer, so it turns null once the window deletes itself after apply, cancel or
    // favourites; the cases wait for that with QTRY_VERIFY(!win_).
    QPointer<SettingsWindow> win_;
    // Records the messages the window would show. warningButtonsFollowTheirChoice() reads them as
    // "title|text".
    test::ScriptedDialogs* dialogs_ = nullptr;
    // Each request to the desktop opener, prefixed "url:" or "path:".
    QStringList opened_;
};

void SettingsWindowTest::initTestCase() {
    // The thumbnail cache service lives for the whole program, so one working folder serves
    // every case; init() empties it.
    dir_ = std::make_unique<test::TempWorkDir>();
    // The two monitors come from the layout that main() hands to the offscreen platform.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    // On failure, the message lists the missing resources separated by spaces.
    QVERIFY2(missingResources().isEmpty(), qPrintable(missingResources().join(QLatin1Char(' '))));
}

void SettingsWindowTest::init() {
    // Names are passed bare, so they resolve against the current directory. Hidden files go too.
    for (const QString& name : QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden)) QFile::remove(name);
    // Removes the thumbnail folder and the favourites folder, so each case starts without them.
    // apply() checks that pictemp is emptied, and favouritesOpensTheFolderAndDropsChanges() checks
    // that mylike is made.
    for (const QString& name : {QStringLiteral("pictemp"), QStringLiteral("mylike")}) QDir(name).removeRecursively();

    resetCycle();
    Session& st = session();
    // The display starts as the first monitor, 1920 x 1080 at the origin, so the first display
    // button is the chosen one.
    st.display.pw_root = 1920;
    st.display.ph_root = 1080;
    st.display.show_x = 0;
    st.display.show_y = 0;

    dialogs_ = test::installScriptedDialogs();
    opened_.clear();
    // Nothing is really opened. The call is only recorded, and true reports success to the window.
    setDesktopOpener([this](const QString& target, bool isUrl) {
        opened_ << (isUrl ? QStringLiteral("url:") : QStringLiteral("path:")) + target;
        return true;
    });

    // Stands in for the start window: the settings window only needs its place and its start button.
    start_ = std::make_unique<SessionWindow>(session(), nullptr, Qt::Window);
    // The settings window is expected at x = 900 - 389 = 511 with the same top and height (see
    // opensBorderlessModalLeftOfTheStartWindow).
    start_->setGeometry(900, 300, 394, 410);
    startButton_ = new QPushButton(QStringLiteral("start"), start_.get());
    startButton_->setObjectName(QStringLiteral("la_start1"));
    start_->show();
}

void SettingsWindowTest::cleanup() {
    // If the window already closed itself, the pointer is null and the delete does nothing. It
    // goes before start_, its parent.
    delete win_.data();
    start_.reset();
    // Applying rebuilds the start window through the window cycle; close what it built.
    if (QWidget* w = cycle().startWindow()) w->close();
    // Runs pending deleteLater() calls now, so windows closed in this case are gone before the
    // next one begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setDesktopOpener({});
    setDialogs(nullptr);
}

// The start window is the parent. A nullptr result, when the window is never exposed, fails the
// QVERIFY(open()) of the caller.
SettingsWindow* SettingsWindowTest::open() {
    win_ = new SettingsWindow(start_.get());
    win_->show();
    if (!QTest::qWaitForWindowExposed(win_)) return nullptr;
    return win_;
}

QWidget* SettingsWindowTest::child(const char* name) const {
    // findChild searches recursively, so widgets inside the panels are found too. With no window
    // open, the result is null.
    return win_ ? win_->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

QAbstractButton* SettingsWindowTest::button(const char* name) const {
    return win_ ? win_->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
}

void SettingsWindowTest::click(const char* name) {
    QAbstractButton* b = button(name);
    // A missing button fails the case, with its name as the message.
    QVERIFY2(b, name);
    b->click();
}

// The child's origin is mapped into window coordinates, the frame used by layout_data(). An empty
// QRect comes back when no child has that name.
QRect SettingsWindowTest::inWindow(const char* name) const {
    const QWidget* w = child(name);
    if (!w) return {};
    return QRect(w->mapTo(win_, QPoint(0, 0)), w->size());
}

void SettingsWindowTest::opensBorderlessModalLeftOfTheStartWindow() {
    QVERIFY(open());
    // With width 390, the right column is 511 + 390 - 1 = 900, the start window's left column.
    QCOMPARE(win_->geometry(), QRect(900 - 389, 300, 390, 410));
    QVERIFY(win_->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(win_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(win_->windowModality(), Qt::ApplicationModal);
    QCOMPARE(win_->windowTitle(), QStringLiteral("Glimora"));
    // Confirms that the modality is in force, not just set as a flag.
    QCOMPARE(QApplication::activeModalWidget(), win_.data());
}

// An empty tab means the first panel, shown on opening. "2" or "3" is appended to conf_set_bt and
// clicked. Browse rows are written as the panel origin (30, 60) plus an offset. Swatches are 40
// apart: 95 + 4 * 40 = 255 for the fifth.
void SettingsWindowTest::layout_data() {
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");  // in window coordinates

    QTest::newRow("tab browse") << "" << "conf_set_bt1" << QRect(40, 14, 78, 25);
    QTest::newRow("tab basic") << "" << "conf_set_bt2" << QRect(150, 14, 78, 25);
    QTest::newRow("tab about") << "" << "conf_set_bt3" << QRect(260, 14, 78, 25);
    QTest::newRow("browse panel") << "" << "panel1" << QRect(30, 60, 332, 330);
    QTest::newRow("first swatch") << "" << "color_var_0" << QRect(30 + 95, 60, 30, 30);
    QTest::newRow("last swatch") << "" << "color_var_4" << QRect(30 + 255, 60, 30, 30);
    QTest::newRow("border 3") << "" << "bk_var_3" << QRect(30 + 215, 100, 30, 30);
    QTest::newRow("order 0") << "" << "order_var_0" << QRect(30 + 95, 140, 30, 30);
    QTest::newRow("columns 1") << "" << "show_var_1" << QRect(30 + 95, 180, 30, 30);
    QTest::newRow("columns 5") << "" << "show_var_5" << QRect(30 + 255, 180, 30, 30);
    QTest::newRow("wheel single") << "" << "da_var_0" << QRect(30 + 103, 60 + 162, 107, 24);
    QTest::newRow("wheel multi") << "" << "da_var_1" << QRect(30 + 212, 60 + 162, 107, 24);
    QTest::newRow("labels shown") << "" << "start_var_1" << QRect(30 + 212, 60 + 202, 107, 24);
    QTest::newRow("click picture") << "" << "bigon_var_1" << QRect(30 + 212, 60 + 242, 107, 24);
    QTest::newRow("subfolders default") << "2" << "mlson_var_0" << QRect(130, 62, 82, 24);
    QTest::newRow("subfolders own") << "2" << "mlson_var_1" << QRect(212, 62, 107, 24);
    QTest::newRow("subfolder warning") << "2" << "ml_ts" << QRect(319, 60, 20, 28);
    QTest::newRow("delete ask") << "2" << "delts_var_0" << QRect(130, 102, 82, 24);
    QTest::newRow("delete warning") << "2" << "del_pic_ts_ok" << QRect(319, 100, 20, 28);
    QTest::newRow("viewer fitted") << "2" << "onepic_var_1" << QRect(237, 142, 107, 24);
    QTest::newRow("program folder") << "2" << "program_dir" << QRect(130, 180, 145, 30);
    QTest::newRow("open favourites") << "2" << "open_like" << QRect(275, 181, 60, 28);
    QTest::newRow("first display") << "2" << "nscr_var_0" << QRect(130, 222, 80, 26);
    QTest::newRow("second display") << "2" << "nscr_var_1" << QRect(210, 222, 80, 26);
    QTest::newRow("version") << "3" << "version" << QRect(130, 100, 115, 30);
    QTest::newRow("latest version") << "3" << "logolink_new" << QRect(245, 101, 90, 28);
    QTest::newRow("maker") << "3" << "maker" << QRect(130, 140, 218, 30);
}

void SettingsWindowTest::layout() {
    QFETCH(QString, tab);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    Session& st = session();
    st.settings().mlson_set = 1;  // both warning buttons present
    st.settings().del_ts = 1;
    QVERIFY(open());
    // The tab is shown before measuring, because a widget on a hidden panel fails the visibility
    // check below.
    if (!tab.isEmpty()) click(qPrintable(QStringLiteral("conf_set_bt") + tab));
    QCOMPARE(inWindow(qPrintable(name)), geometry);
    QVERIFY(child(qPrintable(name))->isVisible());
}

void SettingsWindowTest::rendering() {
    Session& st = session();
    // Colour 2 selects the third swatch. del_ts = 1 shows the delete warning button on the basic
    // tab.
    st.settings().color = 2;
    st.settings().del_ts = 1;
    QVERIFY(open());

    // When set, each grab is also saved into that folder. When empty, nothing is written.
    const QString shots = qEnvironmentVariable("GLIMORA_SETTINGS_SHOTS");
    auto grab = [&](const QString& file) {
        QImage img = win_->grab().toImage();
        if (!shots.isEmpty()) img.save(QDir(shots).filePath(file));
        return img;
    };

    QImage browse = grab(QStringLiteral("settings-browse.png"));
    QCOMPARE(browse.size(), QSize(390, 410));
    QCOMPARE(QColor(browse.pixel(100, 350)), QColor(0xe5, 0xe5, 0xe5));       // divider
    // x = 30 + 95 + 2 * 40 + 2 = 207, two pixels into color_var_2, the swatch chosen by color = 2.
    QCOMPARE(QColor(browse.pixel(30 + 95 + 2 * 40 + 2, 62)), QColor(colours::bg3));  // the chosen swatch, plain
    QCOMPARE(QColor(browse.pixel(31, 61 + 200)), QColor(colours::hibgw));           // a row caption
    QCOMPARE(QColor(browse.pixel(30 + 102, 60 + 170)), QColor(0xe5, 0xe5, 0xe5));  // grey ground of a text row
    QCOMPARE(QColor(browse.pixel(30 + 325, 60 + 155)), QColor(Qt::white));     // panel

    click("conf_set_bt2");
    QImage basic = grab(QStringLiteral("settings-basic.png"));
    // (320, 101) lies inside del_pic_ts_ok at (319, 100, 20, 28).
    QCOMPARE(QColor(basic.pixel(320, 101)), QColor(colours::bg3));  // warning button on the accent colour (color 2)
    // The chosen option (del_ts = 1) draws black text, and the other draws none.
    QVERIFY(darkPixels(basic.copy(inWindow("delts_var_1"))) > 0);
    QCOMPARE(darkPixels(basic.copy(inWindow("delts_var_0"))), 0);

    click("conf_set_bt3");
    QImage about = grab(QStringLiteral("settings-about.png"));
    const QImage version = about.copy(inWindow("version"));
    bool blue = false;
    // Stops at the first strongly blue pixel: blue above 200, with red and green below 60.
    for (int y = 0; y < version.height() && !blue; ++y)
        for (int x = 0; x < version.width() && !blue; ++x) {
            const QColor c = version.pixel(x, y);
            blue = c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    QVERIFY2(blue, "the version is drawn in blue");
}

void SettingsWindowTest::tabsShowOnePanelAtATime() {
    QVERIFY(open());
    const char* panels[] = {"panel1", "panel2", "panel3"};
    const char* tabs[] = {"conf_set_bt1", "conf_set_bt2", "conf_set_bt3"};
    QCOMPARE(button("conf_set_bt1")->text(), QStringLiteral("浏览设置"));
    QCOMPARE(button("conf_set_bt2")->text(), QStringLiteral("基本设置"));
    QCOMPARE(button("conf_set_bt3")->text(), QStringLiteral("关于软件"));
    // Ends on the first tab again, so switching back is checked as well.
    for (int shown : {0, 1, 2, 0}) {
        click(tabs[shown]);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(child(panels[i])->isVisible(), i == shown);
            QCOMPARE(inWindow(panels[i]), QRect(30, 60, 332, 330));
            // The shown tab's style sheet carries hifg and every other tab's carries hifgw.
            QVERIFY2(button(tabs[i])->styleSheet().contains(i == shown ? colours::hifg : colours::hifgw), tabs[i]);
        }
    }
}

void SettingsWindowTest::optionsStartFromTheCurrentSettings() {
    Session& st = session();
    // Each value maps to a button suffix. For example, color 4 gives color_var_4, ck 3 gives
    // bk_var_3, and lie 5 gives show_var_5.
    st.settings().color = 4;
    st.settings().ck = 3;
    st.settings().order = 2;
    st.settings().lie = 5;
    st.settings().damouse = 1;
    st.settings().start = 1;
    st.settings().bigon = 1;
    st.settings().mlson_set = 1;
    st.settings().del_ts = 1;
    st.settings().onepic_set = 1;
    QVERIFY(open());
    for (const char* name : {"color_var_4", "bk_var_3", "order_var_2", "show_var_5", "da_var_1", "start_var_1",
                             "bigon_var_1", "mlson_var_1", "delts_var_1", "onepic_var_1"}) {
        QVERIFY2(button(name)->isChecked(), name);
    }
    // Another button in each group must stay unchecked.
    for (const char* name : {"color_var_0", "bk_var_0", "order_var_0", "show_var_2", "da_var_0", "start_var_0",
                             "bigon_var_0", "mlson_var_0", "delts_var_0", "onepic_var_0"}) {
        QVERIFY2(!button(name)->isChecked(), name);
    }
    // A chosen image button wears its "ok_" face, the others their plain face.
    const QImage okFace = QImage(resourcePath(QStringLiteral("gmimg/ok_m5.png")));
    const QImage plainFace = QImage(resourcePath(QStringLiteral("gmimg/m5.png")));
    QVERIFY(!okFace.isNull() && !plainFace.isNull());
    // If the two faces were equal, the comparisons below could not tell the checked state apart.
    QVERIFY(okFace != plainFace);
    // Renders the icon at 30 x 30 in the given state. Both sides are converted to ARGB32 so they
    // are compared in one format.
    auto face = [this](const char* name, QIcon::State state) {
        return button(name)
            ->icon()
            .pixmap(QSize(30, 30), QIcon::Normal, state)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    };
    QCOMPARE(face("show_var_5", QIcon::On), okFace.convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(face("show_var_5", QIcon::Off), plainFace.convertToFormat(QImage::Format_ARGB32));
}

void SettingsWindowTest::textOptionsRecolour() {
    QVERIFY(open());
    const char* pairs[][2] = {{"da_var_0", "da_var_1"}, {"start_var_0", "start_var_1"}, {"bigon_var_0", "bigon_var_1"},
                              {"mlson_var_0", "mlson_var_1"}, {"delts_var_0", "delts_var_1"},
                              {"onepic_var_0", "onepic_var_1"}};
    for (auto& pair : pairs) {
        // These three groups sit on the basic tab, and the rest on the browse tab.
        const bool basic = QByteArray(pair[0]).startsWith("mlson") || QByteArray(pair[0]).startsWith("delts") ||
                           QByteArray(pair[0]).startsWith("onepic");
        click(basic ? "conf_set_bt2" : "conf_set_bt1");
        auto dark = [&](const char* name) { return darkPixels(button(name)->grab().toImage()); };
        // Checks that pair[0] is shown as the chosen option: its text is black.
        QVERIFY2(dark(pair[0]) > 0, pair[0]);  // every option starts at 0: its text is black
        QCOMPARE(dark(pair[1]), 0);
        click(pair[1]);
        QVERIFY2(button(pair[1])->isChecked(), pair[1]);
        // Clicking one option clears the other's black text, so each pair acts as one exclusive
        // choice.
        QCOMPARE(dark(pair[0]), 0);
        QVERIFY2(dark(pair[1]) > 0, pair[1]);
    }
}

void SettingsWindowTest::warningButtonsFollowTheirChoice() {
    QVERIFY(open());
    click("conf_set_bt2");
    struct Case {
        const char* off;
        const char* on;
        const char* warning;
        QString text;
    } cases[] = {
        {"mlson_var_0", "mlson_var_1", "ml_ts",
         QStringLiteral("选择图片文件夹时，激活【包含子目录】选项，如果文件数量超出正常范围，可能会因遍历文件时间较长而导致界面卡顿")},
        {"delts_var_0", "delts_var_1", "del_pic_ts_ok",
         QStringLiteral("当浏览的图片被【标记删除】时，执行删除操作前默认会弹窗确认，执行删除后的原始图片将无法找回。【不提示】选项请慎重选择。")},
    };
    for (const Case& c : cases) {
        QVERIFY2(!child(c.warning)->isVisible(), c.warning);
        click(c.on);
        QVERIFY2(child(c.warning)->isVisible(), c.warning);
        // A visible warning button shows "@".
        QCOMPARE(button(c.warning)->text(), QStringLiteral("@"));
        // Clears earlier messages, so only this click's message is compared.
        dialogs_->infos.clear();
        click(c.warning);
        QCOMPARE(dialogs_->infos, QStringList{QStringLiteral("重要提示|") + c.text});
        QVERIFY(button(c.on)->isChecked());  // a warning changes nothing
        click(c.off);
        QVERIFY2(!child(c.warning)->isVisible(), c.warning);
    }
}

void SettingsWindowTest::displayRowListsTheMonitorsAndStoresAChoiceAtOnce() {
    QVERIFY(open());
    click("conf_set_bt2");
    // Each button reads width*height of its monitor, and no third button exists for two monitors.
    QCOMPARE(button("nscr_var_0")->text(), QStringLiteral("1920*1080"));
    QCOMPARE(button("nscr_var_1")->text(), QStringLiteral("1280*1024"));
    QVERIFY(!button("nscr_var_2"));
    QVERIFY(button("nscr_var_0")->isChecked());

    // Choosing takes effect at once: the session takes the second monitor's size and left edge,
    // and the display file is rewritten without apply.
    click("nscr_var_1");
    Session& st = session();
    QCOMPARE(st.display.nscr_show, 1);
    QCOMPARE(st.display.pw_root, 1280);
    QCOMPARE(st.display.ph_root, 1024);
    QCOMPARE(st.display.show_x, 1920);
    QCOMPARE(st.display.show_y, 0);
    const auto stored = parseDisplay(readFile(kDisplayFile));
    QVERIFY(stored.has_value());
    QCOMPARE(stored->pw_root, 1280);
    QCOMPARE(stored->ph_root, 1024);
    QCOMPARE(stored->nscr_show, 1);
    QCOMPARE(stored->show_x, 1920);
    QCOMPARE(stored->show_y, 0);
    QCOMPARE(stored->monitors, (QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}));
    QVERIFY(!QFile::exists(kConfigFile));  // the display needs no apply
}

void SettingsWindowTest::openingRewritesTheDisplayFileFromTheStoredPosition() {
    // Stored position -> chosen position and left edge; a display that is gone gives the primary.
    const int cases[][3] = {{1, 1, 1920}, {0, 0, 0}, {5, 0, 0}};
    for (const auto& c : cases) {
        // The file is spoiled first, so a parsable file afterwards proves that opening rewrote it.
        QVERIFY(dir_->writeText(kDisplayFile, "garbage"));
        session().display.nscr_show = c[0];
        QVERIFY(open());
        QVERIFY(button(qPrintable(QStringLiteral("nscr_var_%1").arg(c[1])))->isChecked());
        QCOMPARE(session().display.nscr_show, c[1]);
        const auto stored = parseDisplay(readFile(kDisplayFile));
        QVERIFY(stored.has_value());
        QCOMPARE(stored->nscr_show, c[1]);
        QCOMPARE(stored->show_x, c[2]);
        QCOMPARE(stored->monitors.size(), 2);
        // Closes this window so the next triple opens a fresh one.
        delete win_.data();
    }
}

void SettingsWindowTest::apply_data() {
    QTest::addColumn<int>("lie");
    QTest::addColumn<int>("pnum");
    QTest::addColumn<QString>("chosen");    // buttons clicked before applying
    QTest::addColumn<bool>("cacheEmptied");
    QTest::addColumn<QStringList>("lines");  // lines 3 to 15 expected in config.ini

    // These last seven lines are the same in the first three rows.
    const QStringList tail = {"ad", "0", "0", "1", "1", "0", "0"};  // ad, damouse .. del_ts (ml_son kept at 1)
    QTest::newRow("2 to 4 columns") << 2 << 30 << "show_var_4" << true
                                    << (QStringList{"0", "4", "0", "45", "0", "0"} + tail);
    QTest::newRow("colour only") << 2 << 30 << "color_var_3" << false
                                 << (QStringList{"3", "2", "0", "30", "0", "0"} + tail);
    QTest::newRow("hand-edited page size restored") << 1 << 45 << "bk_var_2" << false
                                                    << (QStringList{"0", "1", "2", "15", "0", "0"} + tail);
    QTest::newRow("everything") << 3 << 45 << "color_var_1 bk_var_1 order_var_2 show_var_1 da_var_1 start_var_1 "
                                              "bigon_var_1 mlson_var_0 delts_var_1 onepic_var_1"
                                << true
                                << QStringList{"1", "1", "1", "15", "2", "1", "ad", "1", "1", "0", "1", "1", "1"};
}

void SettingsWindowTest::apply() {
    QFETCH(int, lie);
    QFETCH(int, pnum);
    QFETCH(QString, chosen);
    QFETCH(bool, cacheEmptied);
    QFETCH(QStringList, lines);

    Session& st = session();
    st.settings().lie = lie;
    st.settings().pnum = pnum;
    st.settings().mlson_set = 1;
    st.settings().ml_son = 1;
    st.settings().pic_dir = QString();
    st.settings().pics_len = 7;
    st.browsing.y_ini = 4;
    // A thumbnail cache with a list and one thumbnail. Whether it empties shows whether applying
    // dropped it.
    QVERIFY(dir_->mkpath(QStringLiteral("pictemp")));
    QVERIFY(dir_->writeText(QStringLiteral("pictemp/plist"), "[[0, 1]]"));
    QVERIFY(dir_->writeText(QStringLiteral("pictemp/0.jpg"), "thumb"));

    QVERIFY(open());
    QSignalSpy closedWithout(win_.data(), &SettingsWindow::closedWithoutRebuild);
    // Buttons on the basic tab (mlson_var_0, delts_var_1, onepic_var_1) are clicked without
    // switching tabs.
    for (const QString& name : chosen.split(QLatin1Char(' '))) click(qPrintable(name));
    click("vipconf");

    QCOMPARE(readFile(kConfigFile), configBytes(QStringList{QString(), QStringLiteral("7")} + lines));
    const QStringList cached = QDir(QStringLiteral("pictemp")).entryList(QDir::Files);
    QCOMPARE(cached.isEmpty(), cacheEmptied);
    // y_ini is reset to 0 together with the cache and otherwise keeps 4.
    QCOMPARE(st.browsing.y_ini, cacheEmptied ? 0 : 4);
    QTRY_VERIFY(!win_);
    // Applying closes the window without the closedWithoutRebuild signal.
    QCOMPARE(closedWithout.count(), 0);
}

void SettingsWindowTest::cancelDropsChangesButKeepsTheDisplay() {
    const Settings before = session().settings();
    QVERIFY(open());
    QSignalSpy closedWithout(win_.data(), &SettingsWindow::closedWithoutRebuild);
    click("color_var_2");
    click("show_var_5");
    click("conf_set_bt2");
    // The display choice is stored the moment it is clicked, before cancel.
    click("nscr_var_1");
    click("cancel");

    QCOMPARE(closedWithout.count(), 1);
    QTRY_VERIFY(!win_);
    QVERIFY(!QFile::exists(kConfigFile));
    // Relies on Settings equality: the colour and column clicks are dropped.
    QVERIFY(session().settings() == before);

    // The next start window reads the display chosen meanwhile.
    DisplayChoice next;
    // Read back from the display file, which cancel leaves as written.
    loadDisplayGeometry(next);
    QCOMPARE(next.nscr_show, 1);
    QCOMPARE(next.show_x, 1920);
    QCOMPARE(next.pw_root, 1280);
    QCOMPARE(next.ph_root, 1024);
}

void SettingsWindowTest::wallOpensOnTheChosenDisplay() {
    QVERIFY(open());
    click("conf_set_bt2");
    click("nscr_var_1");
    click("cancel");
    QTRY_VERIFY(!win_);

    // What the next start window reads, then the wall it opens.
    Session& st = session();
    loadDisplayGeometry(st.display);
    st.settings().lie = 2;
    // One picture path that does not exist is enough to build a wall.
    st.browsing.n_pics_dict = {QStringLiteral("/nonexistent/1.jpg")};
    st.browsing.pics = {{0}};
    st.browsing.y_ini = 0;
    {
        Wall wall(st);
        wall.show();
        QCOMPARE(wall.geometry(), QRect(1920, 0, 1280, 1024));
        QCOMPARE(wall.sliew(), 640);
    }
    // The thumbnail service outlives this case, so its threads must stop before the next one.
    QTRY_VERIFY(!session().thumbs.t1Running() && !session().thumbs.t2Running());
}

void SettingsWindowTest::favouritesOpensTheFolderAndDropsChanges() {
    const Settings before = session().settings();
    QVERIFY(open());
    QSignalSpy closedWithout(win_.data(), &SettingsWindow::closedWithoutRebuild);
    // A change that must be dropped when the favourites button closes the window.
    click("start_var_1");
    click("conf_set_bt2");
    click("open_like");

    QVERIFY(QFileInfo(QStringLiteral("mylike")).isDir());
    // The folder is opened by its absolute path with native separators, once.
    QCOMPARE(opened_, QStringList{QStringLiteral("path:") +
                                  QDir::toNativeSeparators(QDir(QStringLiteral("mylike")).absolutePath())});
    QCOMPARE(closedWithout.count(), 1);
    QTRY_VERIFY(!win_);
    QVERIFY(!QFile::exists(kConfigFile));
    QVERIFY(session().settings() == before);
}

void SettingsWindowTest::aboutTab() {
    QVERIFY(open());
    click("conf_set_bt3");
    // GLIMORA_VERSION is a string literal joined at compile time to "v ".
    QCOMPARE(qobject_cast<QLabel*>(child("version"))->text(), QStringLiteral("v " GLIMORA_VERSION));
    // The maker text must contain the host of the home page address.
    QVERIFY(qobject_cast<QLabel*>(child("maker"))->text().contains(QUrl(homePageUrl()).host()));
    click("logolink_new");
    QCOMPARE(opened_, QStringList{QStringLiteral("url:") + latestVersionUrl()});
    // Opening the latest-version link does not close the window, unlike favourites.
    QVERIFY(win_);  // the window stays open

    // The favourites row names the folder that holds the program's own files: the working
    // directory, also where the resources lie elsewhere (as for an installed program).
    click("conf_set_bt2");
    // The current directory must differ from the program's folder, or the tooltip check below
    // could not tell them apart.
    QVERIFY(QDir::current() != QDir(QCoreApplication::applicationDirPath()));
    // (in full in its tooltip: a long path is elided in the label)
    QCOMPARE(qobject_cast<QLabel*>(child("program_dir"))->toolTip(), QDir::toNativeSeparators(QDir::currentPath()));
}

int main(int argc, char** argv) {
    // Two monitors side by side, given to the offscreen platform before the application exists.
    QTemporaryFile layout(QDir::tempPath() + QStringLiteral("/glimora-two-screens-XXXXXX.json"));
    if (!layout.open()) return 2;
    // Window frame margins are off, so frame geometry equals geometry. Synchronous events make
    // moves and shows take effect before the next check.
    layout.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,
        "screens": [
          {"name": "Screen0", "x": 0, "y": 0, "width": 1920, "height": 1080,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
          {"name": "Screen1", "x": 1920, "y": 0, "width": 1280, "height": 1024,
           "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // The layout is flushed so the platform can read it. The file stays open until main returns,
    // since QTemporaryFile removes it when destroyed.
    layout.flush();
    // Must be set before QApplication exists, because the platform plugin is chosen when
    // QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + layout.fileName()).toLocal8Bit());

    QApplication app(argc, argv);
    // Cases close every window they open, and that must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    SettingsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settingswindow_test.moc"
