// The merge tab: dropped pictures and the source folder, and merges run to the end on the
// window's worker.
#include "support/toolsfixture.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <functional>
#include <memory>

#include "widgets/session.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "base/resources.h"
#include "base/files.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "library/browseflow.h"
#include "library/imagelist.h"
#include "start/startwindow.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "tools/convertpage.h"
#include "library/docconvert.h"
#include "library/merge.h"
#include "tools/mergepage.h"
#include "base/savefolder.h"

using namespace glimora;
using namespace glimora::test;

// Merge-tab tests on ToolsFixture. Each slot opens a tools window through open() and drives its
// widgets by object name. It then reads the results from labels and buttons, from what the fake
// dialogs recorded, and from files written under the work folder. The merge and the folder listing
// run on the window's worker, so slots poll until tools_ is null, until running() falls, or until
// runs() is idle.
class ToolsMergeTest : public ToolsFixture {
    Q_OBJECT

    // The source folder dialog answered with `folder`, and the folder listed (on the
    // window's worker).
    void chooseSourceFolder(const QString& folder) {
        // The folder is queued before the click so the folder dialog has an answer to give. With
        // nothing queued the dialog counts as cancelled, as the end of
        // sourceFolderIsKeptApartFromTheStartWindow relies on.
        dialogs_->folders << folder;
        // The spy is made before the click so that a folderListed sent back by the worker at any
        // time after it is recorded.
        QSignalSpy listed(tools_->mergePage(), &MergePage::folderListed);
        button(QStringLiteral("cimg07_open"))->click();
        // QVERIFY inside this helper returns only from the helper. The failure is still recorded,
        // and the calling slot carries on.
        QVERIFY(listed.wait(30000));
    }

private slots:
    void droppedPictures() {
        QVERIFY(open());
        tools_->g02();
        QLabel* caption = label(QStringLiteral("cimg07_bt"));
        // Two pictures dropped on the picture frame give a count of 2 and the grey caption.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("1.JPG"), wd_->file("2.png")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QCOMPARE(textColour(caption), QColor(QStringLiteral("#646464")));
        // A text file or a folder is left out and turns the caption red.
        QVERIFY(wd_->mkpath(QStringLiteral("folder.jpg")));
        for (const QString& bad : {wd_->file("notes.txt"), wd_->file("folder.jpg")}) {
            QVERIFY(dropAt(tools_, kPictureFrame, {bad}));
            QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
            QCOMPARE(textColour(caption), QColor(QStringLiteral("red")));
        }
        // The colour tells whether the last item was a picture; twice the same counts twice.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("notes.txt"), wd_->file("2.png")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
        QCOMPARE(textColour(caption), QColor(QStringLiteral("#646464")));
        // The list keeps drop order and keeps duplicates: 2.png is listed twice.
        QCOMPARE(tools_->mergePage()->hbn_tz_pics(),
                 (QStringList{wd_->file("1.JPG"), wd_->file("2.png"), wd_->file("2.png")}));
    }

    // A chosen source folder replaces the dropped list. It is held by the merge page alone, and
    // the start window's own folder setting is left as it was.
    void sourceFolderIsKeptApartFromTheStartWindow() {
        // "pics" holds two 8 x 8 pictures and becomes the start window's folder through Settings,
        // for the checks near the end.
        const QString pics = pictures(QStringLiteral("pics"), {{8, 8}, {8, 8}});
        Settings s;
        s.pic_dir = pics;
        // Writing sdir before open() gives the window a save folder, without which the merge
        // button stays off.
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open(s));
        tools_->g02();
        // This dropped entry must be gone once a folder is chosen.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("x.jpg")}));

        const QString two = pictures(QStringLiteral("two"), {{8, 8}, {8, 8}});
        chooseSourceFolder(two);
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());  // a folder needs three
        QVERIFY(tools_->mergePage()->hbn_tz_pics().isEmpty());         // the drop is gone

        // Checked empty here, so the comparison below shows that listing "three" raised exactly
        // one notice.
        QVERIFY(dialogs_->infos.isEmpty());
        const QString three = pictures(QStringLiteral("three"), {{8, 8}, {8, 8}, {8, 8}});
        // A text file and a video sit next to the three pictures; only the video is reported.
        QVERIFY(wd_->writeText(QStringLiteral("three/notes.txt"), "x"));
        QVERIFY(wd_->writeText(QStringLiteral("three/clip.mp4"), "x"));
        chooseSourceFolder(three);
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
        // The video is left out, and said so.
        QCOMPARE(dialogs_->infos, QStringList{QStringLiteral("图片合并提示|视频不能合并，未采用：clip.mp4")});
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QCOMPARE(tools_->mergePage()->sourceFolder(), three);

        // The start window's folder, list and labels are untouched.
        QCOMPARE(session().settings().pic_dir, pics);
        // The start window's accessors and its folder label still give "pics" and its two
        // pictures.
        QCOMPARE(startOf()->hvar(), pics);
        QCOMPARE(startOf()->hvar_pics(), QStringLiteral("2"));
        QCOMPARE(part<QLabel>(start_, QStringLiteral("hello_lahiml"))->text(), pics);

        // A cancelled dialog keeps the folder source but leaves "开始合并" off.
        button(QStringLiteral("cimg07_open"))->click();
        QCOMPARE(tools_->mergePage()->sourceFolder(), three);
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    // The folder is listed off the window thread; a drop made before its list arrives
    // is the source, and the late list changes nothing.
    void aDropWhileTheFolderIsListedWins() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString many = pictures(QStringLiteral("many"), {{8, 8}, {8, 8}, {8, 8}, {8, 8}});
        const QString src = pictures(QStringLiteral("src"), {{8, 8}, {8, 8}});
        // The queued "many" folder of four pictures starts a listing on the worker.
        dialogs_->folders << many;
        button(QStringLiteral("cimg07_open"))->click();
        // Right after the click the count is still 0, because the listing has not reported back
        // yet.
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));  // not listed yet
        // This drop lands before the listing's result and becomes the source.
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/1.png"), src + QStringLiteral("/2.png")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        // The listing ends and its result reaches the window.
        QTRY_VERIFY_WITH_TIMEOUT(tools_->runs().idle(), 30000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The late list did not bring its folder back: there is no source folder, the two dropped
        // files remain, and the folder list is empty.
        QVERIFY(tools_->mergePage()->sourceFolder().isEmpty());
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QCOMPARE(tools_->mergePage()->hbn_tz_pics().size(), 2);
        QVERIFY(tools_->mergePage()->hbn_pics().isEmpty());
    }

    // A folder chosen while another is still being listed: the newer one's list is shown,
    // and the older list (whose video would be remarked on) is dropped when it comes.
    void aFolderChosenWhileAnotherIsListedWins() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString first = pictures(QStringLiteral("first"), {{8, 8}, {8, 8}, {8, 8}, {8, 8}});
        // A video in "first" would raise a notice if its list were applied; the empty infos at the
        // end shows it was not.
        QVERIFY(wd_->writeText(QStringLiteral("first/clip.mp4"), "x"));
        const QString second = pictures(QStringLiteral("second"), {{8, 8}, {8, 8}, {8, 8}});
        QSignalSpy listed(tools_->mergePage(), &MergePage::folderListed);
        // Both folders are queued and the button is clicked twice with no events run in between,
        // so the second listing starts while the first is still pending.
        dialogs_->folders << first << second;
        button(QStringLiteral("cimg07_open"))->click();
        button(QStringLiteral("cimg07_open"))->click();
        // The source switches to "second" at once, before any list arrives.
        QCOMPARE(tools_->mergePage()->sourceFolder(), second);
        QVERIFY(listed.wait(30000));
        // The first list applied is second's three pictures, not first's four.
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
        QCOMPARE(tools_->mergePage()->hbn_pics().size(), 3);
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        // Every answer of the lane has come: the first list changed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tools_->runs().idle(), 30000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Only one folderListed in total: the stale list for "first" emitted nothing.
        QCOMPARE(listed.count(), 1);
        QVERIFY(dialogs_->infos.isEmpty());
        QCOMPARE(tools_->mergePage()->sourceFolder(), second);
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
    }

    // Each row sets the answer to the completion question, which decides whether the output is
    // opened.
    void mergeAsksAndOpensTheResult_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes opens it") << true;
        QTest::newRow("no opens nothing") << false;
    }

    // A full folder merge at a custom width, from the click through the worker to the written
    // file, the question, and the window closing.
    void mergeAsksAndOpensTheResult() {
        QFETCH(bool, yes);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{40, 30}, {80, 60}, {20, 10}});
        chooseSourceFolder(src);
        // The custom option with 50 in the field asks for a 50-pixel-wide result.
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral("50"));
        // The answer is queued before the click whose merge ends in the question.
        dialogs_->answers << yes;
        // The spy is made before the click so it sees every progress value sent during the merge.
        QSignalSpy bar(part<QProgressBar>(tools_, QStringLiteral("cimg08_bar")), &QProgressBar::valueChanged);
        button(QStringLiteral("cimg10_bt01"))->click();
        // The button turns off as soon as the merge starts.
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
        // After a successful merge the window closes itself, and tools_ becoming null marks the
        // end of the whole run, question included.
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);

        QCOMPARE(dialogs_->questions, QStringList{QStringLiteral("合并完成|图片合并已完成，是否查看？")});
        // The file is looked for in the save folder taken from sdir, under its column-layout name.
        const QString output = joinNative(out, QStringLiteral("Glimora_图片合并_单列_20260304_050607.png"));
        const QImage merged(output);
        // 40 x 30 as it is, 80 x 60 to 50 x 37, 20 x 10 as it is: a 50-wide column.
        QCOMPARE(merged.size(), QSize(50, 30 + 37 + 10));
        // opened_ records what was handed over to be opened: only the yes row adds the output, in
        // native separators.
        QCOMPARE(opened_, yes ? QStringList{QDir::toNativeSeparators(output)} : QStringList());
        QVERIFY(!bar.isEmpty());
        // The last progress value, 3, equals the number of pictures merged.
        QCOMPARE(bar.last().at(0).toInt(), 3);
        QVERIFY(dialogs_->infos.isEmpty());
        // The start window is back to its rules; its folder is untouched.
        QCOMPARE(session().settings().pic_dir, QString());
        QCOMPARE(startOf()->hvar(), kChooseFolder);
    }

    void droppedPicturesMergeIntoARowInDropOrder() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {10, 40}});
        // 2.png is dropped before 1.png, so it is drop order and not name order that decides
        // placement.
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/2.png"), src + QStringLiteral("/1.png")}));
        // out_var_1 picks a row. The width option is left at its first value, so each picture
        // keeps its size: 10 + 30 = 40 wide, and as high as the tallest, 40.
        button(QStringLiteral("out_var_1"))->click();
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        const QImage merged(joinNative(out, QStringLiteral("Glimora_图片合并_单行_20260304_050607.png")));
        QCOMPARE(merged.size(), QSize(40, 40));
        // 2.png (10 x 40) first: its red top-left block at (0, 0); 1.png's at (10, 0).
        QCOMPARE(merged.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(merged.pixelColor(10, 0), QColor(Qt::red));
        // Pixel (20, 30) lies inside 1.png's columns (10 to 39) but below its 20 rows, on the
        // background.
        QCOMPARE(merged.pixelColor(20, 30), QColor(Qt::black));  // below the 20-high picture
    }

    void failingMergeSaysWhatFailedAndLeavesNoFile() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        // The file starts with the PNG signature and is followed by junk. The drop takes it in as
        // a picture, and the failure comes from the merge itself.
        QVERIFY(writeBytes(src + QStringLiteral("/broken.png"), "\x89PNG\r\n\x1a\n garbage"));
        QVERIFY(dropAt(
            tools_, kPictureFrame,
            {src + QStringLiteral("/1.png"), src + QStringLiteral("/broken.png"), src + QStringLiteral("/2.png")}));
        button(QStringLiteral("cimg10_bt01"))->click();
        // This waits only for running() to fall, because a failed merge leaves the window open and
        // tools_ never becomes null.
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);

        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY(dialogs_->infos[0].startsWith(QStringLiteral("图片合并提示|")));
        QVERIFY2(dialogs_->infos[0].contains(QStringLiteral("broken.png")), qPrintable(dialogs_->infos[0]));
        QVERIFY(dialogs_->questions.isEmpty());
        // Hidden files are listed too, so any partial or temporary output left behind would fail
        // this check.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        auto* bar = part<QProgressBar>(tools_, QStringLiteral("cimg08_bar"));
        // With equal bounds QProgressBar draws a busy indicator, so maximum above minimum means
        // the bar is back to a plain, empty range.
        QVERIFY2(bar->maximum() > bar->minimum(), "still, not busy");
        QCOMPARE(bar->value(), 0);
        QVERIFY(tools_->isVisible());
        // The action, leave and tab buttons are all enabled again, so the user can retry, close,
        // or switch tab.
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QVERIFY(button(QStringLiteral("cimg_bye"))->isEnabled());
        QVERIFY(button(QStringLiteral("pdfconf_bt01"))->isEnabled());
    }

    // Every row is a text that must be refused: letters, zero, a negative number, a fraction, and
    // an empty field.
    void pixelFieldMustBeAWholeNumberAboveZero_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        QTest::newRow("fraction") << "12.5";
        QTest::newRow("empty") << "";
    }

    void pixelFieldMustBeAWholeNumberAboveZero() {
        QFETCH(QString, text);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/1.png"), src + QStringLiteral("/2.png")}));
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(text);
        button(QStringLiteral("cimg10_bt01"))->click();
        // The field is checked at the click, before any work starts: nothing runs, one notice is
        // shown, and no file is written.
        QVERIFY(!tools_->running());
        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY(dialogs_->infos[0].startsWith(QStringLiteral("图片合并提示|")));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
        // Corrected, the same window merges.
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral(" 15 "));
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        // Two 30 x 20 pictures scaled to width 15 become 15 x 10 each, stacked into a 15 x 20
        // column.
        QCOMPARE(QImage(joinNative(out, QStringLiteral("Glimora_图片合并_单列_20260304_050607.png"))).size(),
                 QSize(15, 20));
    }

    void saveFolderGoneBeforeTheMerge() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/1.png"), src + QStringLiteral("/2.png")}));
        // The save folder is removed after open(), so the window still holds a path that no longer
        // exists when the merge starts.
        QVERIFY(QDir(out).removeRecursively());
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);
        QCOMPARE(dialogs_->infos.size(), 1);
        // The notice may give the path in either separator style, so both are accepted.
        QVERIFY2(dialogs_->infos[0].contains(out) || dialogs_->infos[0].contains(QDir::toNativeSeparators(out)),
                 qPrintable(dialogs_->infos[0]));
        // The failed merge did not create the folder again.
        QVERIFY(!QFileInfo::exists(out));
        QVERIFY(tools_->isVisible());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The tests close tools windows on purpose, and this keeps a closed last window from ending
    // the application mid-run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Temporary folders are named after the program: a short name keeps their paths (and
    // the start window's folder label) as short as the tests expect.
    QApplication::setApplicationName(QStringLiteral("tools"));
    // qExec runs every private slot on this one object, once per row of its _data function.
    ToolsMergeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toolswindow_merge_test.moc"
