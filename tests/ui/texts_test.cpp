// Texts in fixed-size labels show whole or elided, never cut in a glyph: the eleven tips
// share one size at which the longest fits, and long paths in the start window's folder
// label and the settings window's "收藏目录" label are elided in the middle.
#include "widgets/session.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "settings/settingswindow.h"
#include "start/startwindow.h"
#include "start/tipspanel.h"
#include "support/testsupport.h"
#include "widgets/kit.h"
#include "support/uisupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace glimora;
using namespace glimora::test;

namespace {

// Room for the text: the label less its indent at both sides.
int roomOf(const QLabel* label) {
    return label->contentsRect().width() - 2 * qMax(0, label->indent());
}

// The label shows `full` whole when it fits, else its two ends around one "…", both ends
// taken from `full`, and never wider than its room. The tooltip holds the whole text.
void checkShown(const QLabel* label, const QString& full, const QString& mustShowEnd) {
    QCOMPARE(label->toolTip(), full);
    const QFontMetrics fm(label->font());
    const QString shown = label->text();
    QVERIFY2(fm.horizontalAdvance(shown) <= roomOf(label),
             qPrintable(QStringLiteral("%1 is %2 px wide in %3 px").arg(shown).arg(fm.horizontalAdvance(shown)).arg(roomOf(label))));
    if (fm.horizontalAdvance(full) <= roomOf(label)) {
        QCOMPARE(shown, full);
        return;
    }
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    QVERIFY2(cut > 0, qPrintable(shown));
    QCOMPARE(shown.count(QChar(0x2026)), 1);
    QVERIFY(full.startsWith(shown.left(cut)));
    QVERIFY(full.endsWith(shown.mid(cut + 1)));
    QVERIFY2(shown.endsWith(mustShowEnd), qPrintable(shown));
}

}  // namespace

class TextsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> wd_;
    ScriptedDialogs* dialogs_ = nullptr;

    // A folder with one picture, deep enough that its path cannot fit a label.
    QString longFolder(const QString& name) {
        const QString rel = QStringLiteral("a-rather-long-folder-name/with-another-long-subfolder/") + name;
        if (!wd_->mkpath(rel)) return {};
        if (!writePicture(wd_->file(rel + QStringLiteral("/1.png")), QSize(20, 20))) return {};
        return wd_->file(rel);
    }

    StartWindow* build(const QString& folder) {
        Settings s;
        s.pic_dir = folder;
        if (!wd_->writeText(QStringLiteral("config.ini"), serializeSettings(s))) return nullptr;
        cycle().hello_s();
        auto* w = qobject_cast<StartWindow*>(cycle().startWindow());
        if (!w || !QTest::qWaitForWindowExposed(w)) return nullptr;
        // The folder's scan runs beside the window: the count follows when it ends.
        if (!QTest::qWaitFor([w] { return !w->scanning(); }, 30000)) return nullptr;
        return w;
    }

private slots:
    void init() {
        resetCycle();
        session().hello_wz_X = 300;
        session().hello_wz_y = 200;
        wd_ = std::make_unique<TempWorkDir>();
        dialogs_ = installScriptedDialogs();
    }

    void cleanup() {
        cycle().endProgram();
        flushDeletes();
        QTRY_VERIFY(cycle().startWindow() == nullptr);
        setDialogs(nullptr);
        wd_.reset();
    }

    void tipsShareTheLargestSizeAtWhichTheLongestFits() {
        StartWindow* w = build(QString());
        QVERIFY(w);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("tips_button")), Qt::LeftButton);
        TipsPanel* panel = w->tipsPanel();
        QVERIFY(panel);

        QList<QLabel*> tips;
        for (int i = 1; i <= 11; ++i) tips << panel->findChild<QLabel*>(QStringLiteral("tip%1").arg(i));
        QVERIFY(!tips.contains(nullptr));
        const QFont font = tips.first()->font();
        const int px = QFontInfo(font).pixelSize();
        QVERIFY(px <= QFontInfo(panel->font()).pixelSize());
        for (QLabel* tip : tips) {
            QCOMPARE(QFontInfo(tip->font()).pixelSize(), px);
            QCOMPARE(tip->font().family(), font.family());
        }

        int longest = 0;
        QFont larger = font;
        larger.setPixelSize(px + 1);
        int longestLarger = 0;
        for (QLabel* tip : tips) {
            longest = qMax(longest, QFontMetrics(font).horizontalAdvance(tip->text()));
            longestLarger = qMax(longestLarger, QFontMetrics(larger).horizontalAdvance(tip->text()));
        }
        QVERIFY2(longest <= tips.first()->contentsRect().width(), qPrintable(QString::number(longest)));
        QCOMPARE(tips.first()->contentsRect().width(), 350);
        if (px < QFontInfo(panel->font()).pixelSize())
            QVERIFY2(longestLarger > 350, "one pixel larger would still fit");
    }

    void folderLabelElidesLongPathsInTheMiddle() {
        const QString folder = longFolder(QStringLiteral("holiday-pictures-of-2023"));
        QVERIFY(!folder.isEmpty());
        StartWindow* w = build(folder);
        QVERIFY(w);
        auto* label = w->findChild<QLabel*>(QStringLiteral("hello_lahiml"));
        QVERIFY(label);
        QCOMPARE(startOf()->hvar(), folder);  // the state keeps the whole path
        QVERIFY(label->text() != folder);
        checkShown(label, folder, QStringLiteral("/holiday-pictures-of-2023"));
        QVERIFY(w->findChild<QPushButton*>(QStringLiteral("la_start1"))->isEnabled());

        // A folder chosen later is shown the same way; a short text is shown whole.
        const QString other = longFolder(QStringLiteral("another-set-of-pictures"));
        dialogs_->folders << other;
        QTest::mouseClick(w->findChild<QToolButton*>(QStringLiteral("folder_button")), Qt::LeftButton);
        QTRY_VERIFY(!w->scanning());
        QCOMPARE(startOf()->hvar(), other);
        checkShown(label, other, QStringLiteral("/another-set-of-pictures"));

        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ml_bt")), Qt::LeftButton);  // subfolders on
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ml_bt")), Qt::LeftButton);  // off: label reset
        QCOMPARE(startOf()->hvar(), QStringLiteral("请选择图片目录"));
        checkShown(label, QStringLiteral("请选择图片目录"), QStringLiteral("请选择图片目录"));
        QCOMPARE(label->text(), QStringLiteral("请选择图片目录"));
        QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("la_start1"))->isEnabled());
    }

    // The folder's own name stays whole at every width that leaves room for it and a little
    // of the beginning, however the font rounds the widths of the two parts.
    void pathsKeepTheirLastPartAtEveryWidth() {
        StartWindow* w = build(QString());
        QVERIFY(w);
        const QFontMetrics fm(w->findChild<QLabel*>(QStringLiteral("hello_lahiml"))->font());
        const QStringList paths = {
            QStringLiteral("/tmp/texts_test-xjCuQz/a-rather-long-folder-name/with-another-long-subfolder/another-set-of-pictures"),
            QStringLiteral("/tmp/texts_test-xjCuQz/a-rather-long-folder-name/with-another-long-subfolder/holiday-pictures-of-2023"),
            QStringLiteral("/home/用户/图片/二〇二三年的假期/夏天的海边和山里"),
        };
        for (const QString& path : paths) {
            const QString tail = path.mid(path.lastIndexOf(QLatin1Char('/')));
            const int least = fm.horizontalAdvance(QStringLiteral("/tm…") + tail) + 2;
            for (int room = least; room < fm.horizontalAdvance(path) + 4; ++room) {
                const QString shown = ElidedLabel::elideMiddle(path, fm, room);
                QVERIFY2(fm.horizontalAdvance(shown) <= room, qPrintable(QStringLiteral("%1 in %2").arg(shown).arg(room)));
                QVERIFY2(shown.endsWith(tail), qPrintable(QStringLiteral("%1 in %2").arg(shown).arg(room)));
            }
        }
    }

    void programFolderLabelElidesInTheMiddle() {
        // The row names the working directory (the program's own files); a deep one here,
        // so that the label must elide.
        const QString before = QDir::currentPath();
        const QString deep = QDir(before).filePath(QStringLiteral("a-rather-long-folder-for-pictures/程序自己的文件夹"));
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QDir::setCurrent(deep));
        StartWindow* w = build(QString());
        QVERIFY(w);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("settings_button")), Qt::LeftButton);
        auto* settings = w->findChild<SettingsWindow*>();
        QVERIFY(settings);
        auto* label = settings->findChild<QLabel*>(QStringLiteral("program_dir"));
        QVERIFY(label);
        const QString home = QDir::toNativeSeparators(deep);
        checkShown(label, home, QFileInfo(home).fileName());
        QVERIFY(label->text() != home);  // elided
        QVERIFY(QDir::setCurrent(before));
    }
};

QTEST_MAIN(TextsTest)
#include "texts_test.moc"
