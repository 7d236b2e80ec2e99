// The tools window itself: placement on its start window's screen, layout, tabs and
// colour rules, the save folder and sdir, the busy state.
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

// Tests of the tools window itself on ToolsFixture: its placement, flags and size; each widget's
// rectangle; the frame and text colours; tab switching; the option groups; the save folder taken
// from sdir; and what the busy state disables. Rectangles are in window coordinates. Colour checks
// read pixels from a grab() of the window.
class ToolsWindowTest : public ToolsFixture {
    Q_OBJECT

private slots:
    // ---- The window itself -----------------------------------------------------------

    void opensBorderlessModalLeftOfTheStartWindow() {
        // The session values set before open() place the start window, and the tools window is
        // placed from them.
        session().hello_wz_X = 1000;
        session().hello_wz_y = 300;
        QVERIFY(open());
        // 1000 - 389 = 611: the 390-wide window spans columns 611 to 1000, so its last column is
        // the start window's first.
        QCOMPARE(tools_->geometry(), QRect(1000 - 389, 300, 390, 410));
        QVERIFY(tools_->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(tools_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(tools_->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), tools_.data());
        QCOMPARE(tools_->windowTitle(), QStringLiteral("Glimora"));
        // While the tools window is open, the start window's la_start1 button is off.
        QVERIFY(!part<QPushButton>(start_, QStringLiteral("la_start1"))->isEnabled());
        // The window opens with snc01 shown and snc02 hidden.
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QVERIFY(!part(tools_, QStringLiteral("snc02"))->isVisible());
    }

    void staysOnTheStartWindowsScreen_data() {
        QTest::addColumn<QPoint>("startAt");
        QTest::addColumn<QPoint>("toolsAt");
        // Each row gives the start window's position and where the tools window must land: 389 to
        // its left, kept on the start window's screen.
        QTest::newRow("room on the left") << QPoint(1000, 300) << QPoint(611, 300);
        // 1 - 389 = -388 would leave the screen, so x is held at its left edge, 0.
        QTest::newRow("left edge of the first screen") << QPoint(1, 200) << QPoint(0, 200);
        // 300 - 389 = -89, so x is held at 0 here too.
        QTest::newRow("partly off the first screen") << QPoint(300, 100) << QPoint(0, 100);
        // x − 389 would lie on the first screen: kept on the second, where the start window is.
        QTest::newRow("left edge of the second screen") << QPoint(1925, 100) << QPoint(1920, 100);
        // 2500 - 389 = 2111 is still on the second screen, so no clamping is needed.
        QTest::newRow("inside the second screen") << QPoint(2500, 500) << QPoint(2111, 500);
    }

    void staysOnTheStartWindowsScreen() {
        QFETCH(QPoint, startAt);
        QFETCH(QPoint, toolsAt);
        session().hello_wz_X = startAt.x();
        session().hello_wz_y = startAt.y();
        QVERIFY(open());
        // The start window first lands where the session says, since the tools placement is worked
        // out from it.
        QCOMPARE(start_->pos(), startAt);
        QCOMPARE(tools_->pos(), toolsAt);
        // The whole tools rectangle must fit the available area of its screen, and that screen
        // must be the start window's.
        QVERIFY(tools_->screen()->availableGeometry().contains(tools_->geometry()));
        QCOMPARE(tools_->screen(), start_->screen());
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");  // window coordinates
        // Widgets inside a tab area are given from the area's origin (30, 60), which at() adds.
        // For example, at(92, 2, 149, 28) is (122, 62, 149, 28) in the window.
        const QPoint tab(30, 60);
        auto at = [&](int x, int y, int w, int h) { return QRect(tab + QPoint(x, y), QSize(w, h)); };
        QTest::newRow("background") << "background" << QRect(0, 0, 390, 410);
        QTest::newRow("panel") << "panel" << QRect(15, 40, 360, 360);
        QTest::newRow("tab conversion") << "pdfconf_bt01" << QRect(30, 14, 78, 25);
        QTest::newRow("tab merge") << "pdfconf_bt02" << QRect(140, 14, 78, 25);
        // Both tab areas take the same rectangle, and only one is visible at a time.
        QTest::newRow("conversion area") << "snc01" << QRect(30, 60, 332, 330);
        QTest::newRow("merge area") << "snc02" << QRect(30, 60, 332, 330);
        // Conversion tab: rows framed by a 1-pixel line, cells 1 pixel apart.
        QTest::newRow("save folder") << "pdf_saveml1" << at(92, 2, 149, 28);
        QTest::newRow("open") << "pdf_saveml2" << at(242, 2, 60, 28);
        QTest::newRow("whole pages") << "pdf_var_0" << at(101, 39, 107, 24);
        QTest::newRow("images only") << "pdf_var_1" << at(209, 39, 107, 24);
        QTest::newRow("zoom 1") << "ravar_0" << at(101, 77, 69, 24);
        QTest::newRow("zoom 2") << "ravar_1" << at(171, 77, 69, 24);
        QTest::newRow("zoom 0.5") << "ravar_2" << at(241, 77, 69, 24);
        QTest::newRow("document label") << "la_fnamevars" << at(1, 115, 317, 28);
        QTest::newRow("document drop frame") << "pdf_drop" << at(0, 152, 92, 92);
        QTest::newRow("document button") << "pdf_btopen" << at(1, 153, 90, 90);
        // The count's x is 102 + 1 + 154 + 1 = 258 from the area's left.
        QTest::newRow("page count") << "pdf_pagenum" << at(102 + 1 + 154 + 1, 153, 50, 30);
        QTest::newRow("hint") << "pdfc08" << at(103, 213, 212, 30);
        // The conversion bar sits exactly where the merge bar sits in the other area.
        QTest::newRow("conversion bar") << "show_bar" << at(5, 256, 310, 20);
        // A size of -1 is filled in from the widget itself by layout().
        QTest::newRow("test page") << "test_Bt" << at(10, 299, -1, -1);
        // Merge tab.
        QTest::newRow("merge save folder") << "cimg02_c1" << at(92, 2, 149, 28);
        QTest::newRow("merge open") << "cimg02_c2" << at(242, 2, 60, 28);
        QTest::newRow("original size") << "width_var_0" << at(101, 39, 60, 24);
        QTest::newRow("fit screen") << "width_var_1" << at(162, 39, 60, 24);
        QTest::newRow("custom") << "width_var_2" << at(223, 39, 87, 24);
        QTest::newRow("column") << "out_var_0" << at(101, 75, 60, 24);
        QTest::newRow("row") << "out_var_1" << at(162, 75, 60, 24);
        QTest::newRow("pixel row") << "cimg03_row" << at(249, 69, -1, 26);
        QTest::newRow("sharpness") << "sf_var_0" << at(101, 111, 107, 24);
        QTest::newRow("result") << "sf_var_1" << at(209, 111, 107, 24);
        QTest::newRow("in order") << "sx_var_0" << at(101, 147, 107, 24);
        QTest::newRow("random") << "sx_var_1" << at(209, 147, 107, 24);
        QTest::newRow("picture drop frame") << "cimg07_drop" << at(0, 184, 92, 62);
        QTest::newRow("add pictures") << "cimg07_open" << at(1, 185, 90, 60);
        QTest::newRow("count caption") << "cimg07_bt" << at(101, 215, 160, 30);
        QTest::newRow("count") << "cimg07_num" << at(262, 215, 50, 30);
        QTest::newRow("merge bar") << "cimg08_bar" << at(5, 256, 310, 20);
        QTest::newRow("start merge") << "cimg10_bt01" << at(60, 299, -1, -1);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QVERIFY(open());
        QWidget* w = part(tools_, name);
        QVERIFY2(w, qPrintable(name));
        // The widget's rectangle is mapped into tools_, so nested parents do not change the
        // numbers compared.
        QRect got = rectIn(tools_, w);
        // -1: a size the text decides; only the position binds.
        if (rect.width() < 0) rect.setWidth(got.width());
        if (rect.height() < 0) rect.setHeight(got.height());
        QCOMPARE(got, rect);
        // Beyond the exact rectangle, every widget must lie wholly inside the 390 x 410 window.
        QVERIFY2(QRect(0, 0, 390, 410).contains(got), "inside the window");
    }

    void pixelRowLiesInsideTheTabArea() {
        QVERIFY(open());
        tools_->g02();
        button(QStringLiteral("width_var_2"))->click();
        QWidget* row = part(tools_, QStringLiteral("cimg03_row"));
        // geometry() is in parent coordinates; the bound is the 332 x 330 size of a tab area.
        QVERIFY(QRect(0, 0, 332, 330).contains(row->geometry()));
        // Its right frame line is drawn.
        const QImage img = tools_->grab().toImage();
        // The row's rightmost column, at mid height, must be the grey line colour, so the frame's
        // right side is drawn and not cut off.
        QCOMPARE(img.pixelColor(rectIn(tools_, row).right(), rectIn(tools_, row).center().y()),
                 QColor(QStringLiteral("#e5e5e5")));
    }

    void framesAndColours() {
        QVERIFY(open());
        const QImage img = tools_->grab().toImage();
        const QColor grey(QStringLiteral("#e5e5e5")), blue(QStringLiteral("#00A6FF"));
        // The 1-pixel lines around the cells, and the blue drop frame.
        QCOMPARE(img.pixelColor(30 + 0, 60 + 15), grey);        // left of "保存目录"
        QCOMPARE(img.pixelColor(30 + 91, 60 + 15), grey);       // between the caption and the button
        QCOMPARE(img.pixelColor(30 + 0, 60 + 152 + 40), blue);  // the document frame
        QCOMPARE(img.pixelColor(30 + 91, 60 + 152 + 40), blue);
        QCOMPARE(textColour(label(QStringLiteral("la_fnamevars"))), QColor(QStringLiteral("#c5c7c8")));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QCOMPARE(textColour(label(QStringLiteral("pdf_pagenum"))), QColor(QStringLiteral("blue")));
        QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdfc08"))->text(), QStringLiteral("支持PDF、XPS、EPUB电子书等文档"));
        tools_->g02();
        const QImage merge = tools_->grab().toImage();
        // On the merge side the same blue shows 30 pixels down the picture drop frame, which
        // starts at 184.
        QCOMPARE(merge.pixelColor(30 + 0, 60 + 184 + 30), blue);
        QCOMPARE(textColour(label(QStringLiteral("cimg07_num"))), QColor(QStringLiteral("blue")));
        QCOMPARE(label(QStringLiteral("cimg07_bt"))->text(), QStringLiteral("待合并图片的数量"));
    }

    // ---- Tabs, options, the pixel field --------------------------------------------

    void tabsSwitchAndKeepEverything() {
        QVERIFY(open());
        auto* bt01 = button(QStringLiteral("pdfconf_bt01"));
        auto* bt02 = button(QStringLiteral("pdfconf_bt02"));
        // The shown tab's caption is grey, the other light grey (black text is neither).
        QVERIFY(darkPixels(bt01) == 0 && darkPixels(bt02) == 0);
        // A two-page document and two changed options on the conversion side form the state that
        // must survive a visit to the other tab.
        const QString doc = pdf(QStringLiteral("doc.pdf"), 2);
        QVERIFY(dropDocument({doc}));
        button(QStringLiteral("ravar_1"))->click();
        button(QStringLiteral("pdf_var_1"))->click();

        bt02->click();
        QVERIFY(part(tools_, QStringLiteral("snc02"))->isVisible());
        QVERIFY(!part(tools_, QStringLiteral("snc01"))->isVisible());
        // The merge side gets its own state too: two dropped pictures plus the row and random
        // options.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.png")}));
        button(QStringLiteral("out_var_1"))->click();
        button(QStringLiteral("sx_var_1"))->click();

        // Back on conversion, the document, page count, options and bs() are as they were left.
        // Then the merge side is found as left as well.
        bt01->click();
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("ravar_1"))->isChecked());
        QVERIFY(button(QStringLiteral("pdf_var_1"))->isChecked());
        // With ravar_1 chosen, bs() is 2.0, as zoomFollowsTheEffectGroup checks.
        QCOMPARE(tools_->convertPage()->bs(), 2.0);
        bt02->click();
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("out_var_1"))->isChecked());
        QVERIFY(button(QStringLiteral("sx_var_1"))->isChecked());
        QCOMPARE(tools_->mergePage()->hbn_tz_pics().size(), 2);
    }

    // Each row names a group prefix and its button count; the buttons are named prefix_0 up to
    // prefix_(size - 1).
    void optionGroupsFollowTheColourRule_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("size");
        QTest::newRow("pdf_var") << "pdf_var" << 2;
        QTest::newRow("ravar") << "ravar" << 3;
        QTest::newRow("width_var") << "width_var" << 3;
        QTest::newRow("out_var") << "out_var" << 2;
        QTest::newRow("sf_var") << "sf_var" << 2;
        QTest::newRow("sx_var") << "sx_var" << 2;
    }

    void optionGroupsFollowTheColourRule() {
        QFETCH(QString, group);
        QFETCH(int, size);
        QVERIFY(open());
        if (!group.startsWith(QLatin1String("pdf")) && group != QLatin1String("ravar")) tools_->g02();
        auto name = [&](int i) { return QStringLiteral("%1_%2").arg(group).arg(i); };
        // At opening the first value is selected, in black; the others are light grey.
        for (int chosen = -1; chosen < size; ++chosen) {
            if (chosen >= 0) button(name(chosen))->click();
            // qMax turns -1 into 0, because at opening the first button is the selected one.
            const int selected = qMax(0, chosen);
            for (int i = 0; i < size; ++i) {
                QCOMPARE(button(name(i))->isChecked(), i == selected);
                QCOMPARE(darkPixels(button(name(i))) > 0, i == selected);
            }
        }
    }

    void zoomFollowsTheEffectGroup() {
        QVERIFY(open());
        // bs() starts at 1.0 and takes each ravar button's value. Returning to ravar_0 gives 1.0
        // again, so each click sets the value and does not multiply it.
        QCOMPARE(tools_->convertPage()->bs(), 1.0);
        const QList<QPair<QString, double>> steps = {
            {QStringLiteral("ravar_1"), 2.0}, {QStringLiteral("ravar_2"), 0.5}, {QStringLiteral("ravar_0"), 1.0}};
        for (const auto& [name, zoom] : steps) {
            button(name)->click();
            QCOMPARE(tools_->convertPage()->bs(), zoom);
        }
    }

    void pixelFieldOnlyForCustomAndKeepsItsText() {
        QVERIFY(open());
        tools_->g02();
        QWidget* row = part(tools_, QStringLiteral("cimg03_row"));
        auto* field = part<QLineEdit>(tools_, QStringLiteral("cimg03_input"));
        // The row stays hidden until width_var_2 is chosen, and the field starts at 500.
        QVERIFY(!row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("500"));
        button(QStringLiteral("width_var_2"))->click();
        QVERIFY(row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("500"));
        // Text typed while the custom option is shown must survive hiding the row through both
        // other options.
        field->setText(QStringLiteral("640"));
        button(QStringLiteral("width_var_1"))->click();
        QVERIFY(!row->isVisible());
        button(QStringLiteral("width_var_0"))->click();
        QVERIFY(!row->isVisible());
        button(QStringLiteral("width_var_2"))->click();
        QVERIFY(row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("640"));
        // The options report the field exactly as typed, as the string "640".
        QCOMPARE(tools_->mergePage()->options().pixelField, QStringLiteral("640"));
    }

    void reopeningStartsAfresh() {
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("d.pdf"), 1)}));
        button(QStringLiteral("ravar_2"))->click();
        tools_->g02();
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral("7"));
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        // After cimg_bye and flushDeletes(), tools_ must become null: the window is deleted, not
        // just hidden.
        button(QStringLiteral("cimg_bye"))->click();
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());

        // A second window is made from the start window's tools button and found as its child.
        part<QToolButton>(start_, QStringLiteral("tools_button"))->click();
        tools_ = start_->findChild<ToolsWindow*>();
        QVERIFY(tools_);
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("0"));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QCOMPARE(tools_->convertPage()->bs(), 1.0);
        // The first button of each group is checked, the field reads 500, the list is empty and
        // the bar is at 0: nothing carries over from the closed window.
        for (const char* first : {"pdf_var_0", "ravar_0", "width_var_0", "out_var_0", "sf_var_0", "sx_var_0"})
            QVERIFY2(button(QString::fromLatin1(first))->isChecked(), first);
        QCOMPARE(part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->text(), QStringLiteral("500"));
        QVERIFY(tools_->mergePage()->hbn_tz_pics().isEmpty());
        QCOMPARE(part<QProgressBar>(tools_, QStringLiteral("show_bar"))->value(), 0);
    }

    // ---- Save folder and sdir ------------------------------------------------------

    void saveFolderAtOpening_data() {
        QTest::addColumn<QString>("startFolder");  // "" = none configured
        QTest::addColumn<QString>("sdir");         // "" = no file; "-gone" = a folder that is gone
        QTest::addColumn<QString>("shown");        // "" = the start window's label text
        QTest::addColumn<bool>("chosen");
        // With no folder from either side, the text is the start window's label text and neither
        // open button works.
        QTest::newRow("nothing: the label text, not chosen") << ""
                                                             << ""
                                                             << "请选择图片目录" << false;
        QTest::newRow("the start window's folder") << "pics"
                                                   << ""
                                                   << "pics" << true;
        QTest::newRow("sdir wins over the start folder") << "pics"
                                                         << "out"
                                                         << "out" << true;
        QTest::newRow("sdir alone") << ""
                                    << "out"
                                    << "out" << true;
        // An sdir naming a missing folder is passed over, and the start folder is shown instead.
        QTest::newRow("sdir of a folder that is gone") << "pics"
                                                       << "-gone"
                                                       << "pics" << true;
    }

    void saveFolderAtOpening() {
        QFETCH(QString, startFolder);
        QFETCH(QString, sdir);
        QFETCH(QString, shown);
        QFETCH(bool, chosen);
        Settings s;
        // pictures() creates the start folder with one 8 x 8 picture and returns its path.
        if (!startFolder.isEmpty()) s.pic_dir = pictures(startFolder, {{8, 8}});
        QByteArray sdirBytes;
        if (sdir == QLatin1String("-gone"))
            sdirBytes = wd_->file("gone").toUtf8();
        else if (!sdir.isEmpty())
            sdirBytes = folder(sdir).toUtf8();
        if (!sdirBytes.isEmpty()) QVERIFY(wd_->writeText(QStringLiteral("sdir"), sdirBytes));
        QVERIFY(open(s));

        // Apart from the label text, "shown" is a name under the work folder, so it is expanded to
        // a full path before comparing.
        const QString expected = shown == QStringLiteral("请选择图片目录") ? shown : wd_->file(shown);
        QCOMPARE(tools_->s_path(), expected);
        QCOMPARE(button(QStringLiteral("pdf_saveml1"))->text(), expected);
        QCOMPARE(button(QStringLiteral("cimg02_c1"))->text(), expected);
        QCOMPARE(button(QStringLiteral("pdf_saveml2"))->isEnabled(), chosen);
        QCOMPARE(button(QStringLiteral("cimg02_c2"))->isEnabled(), chosen);
        QCOMPARE(tools_->saveFolderChosen(), chosen);
        // An sdir that names no folder stays as it was until the next choice.
        if (!sdirBytes.isEmpty()) QCOMPARE(readAll(wd_->file("sdir")), sdirBytes);
    }

    void choosingTheSaveFolderRemembersItAndResetsTheSources() {
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("d.pdf"), 2)}));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        // Without a save folder neither action button is enabled, even with a document and
        // pictures given.
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());  // no save folder yet
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());

        // The folder name has a space and non-ASCII characters, which sdir must keep as UTF-8
        // bytes.
        const QString out = folder(QStringLiteral("输出 目录"));
        dialogs_->folders << out;
        button(QStringLiteral("cimg02_c1"))->click();
        QCOMPARE(dialogs_->folderTitles, QStringList{QStringLiteral("选择保存目录")});
        QCOMPARE(tools_->s_path(), out);
        QCOMPARE(button(QStringLiteral("pdf_saveml1"))->text(), out);
        QCOMPARE(button(QStringLiteral("cimg02_c1"))->text(), out);
        QVERIFY(button(QStringLiteral("pdf_saveml2"))->isEnabled());
        // Both readSaveFolder() and the raw sdir bytes give the new folder.
        QCOMPARE(readSaveFolder(), out);
        QCOMPARE(readAll(wd_->file("sdir")), out.toUtf8());
        // Choosing a folder resets what both sides show: the document label is back to its prompt,
        // the count is 0, and both actions are off. The dropped list still holds its two entries.
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QCOMPARE(tools_->mergePage()->hbn_tz_pics().size(), 2);  // the source itself stays

        // Now a document can be converted and pictures merged.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("c.jpg")}));
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        tools_->g01();
        QVERIFY(dropDocument({wd_->file("d.pdf")}));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(button(QStringLiteral("test_Bt"))->isEnabled());
    }

    void statusTextIsNoSaveFolder() {
        // The start window's label says its list holds hand-picked pictures: no folder.
        QVERIFY(wd_->writeText(QStringLiteral("config.ini"), serializeSettings(Settings{})));
        cycle().hello_s();
        start_ = qobject_cast<StartWindow*>(cycle().startWindow());
        QVERIFY(start_);
        // The start window is given one file, and it works this out away from the window, hence
        // the wait on scanning().
        start_->tz_file({wd_->file("x.jpg")});
        QTRY_VERIFY(!start_->scanning());  // a drop is worked out beside the window
        QCOMPARE(startOf()->hvar(), kHandPicked);
        part<QToolButton>(start_, QStringLiteral("tools_button"))->click();
        tools_ = start_->findChild<ToolsWindow*>();
        QVERIFY(tools_);
        // The tools window shows kHandPicked as its path text, but counts it as no folder chosen.
        QCOMPARE(tools_->s_path(), kHandPicked);
        QVERIFY(!tools_->saveFolderChosen());
        QVERIFY(!button(QStringLiteral("pdf_saveml2"))->isEnabled());
        QVERIFY(dropDocument({pdf(QStringLiteral("d.pdf"), 1)}));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("1"));
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        // Even a call past the disabled button writes nothing anywhere.
        tools_->convertPage()->selectpdfmodel();
        QVERIFY(!tools_->running());
        // No file or folder named like kHandPicked was created.
        QVERIFY(!QFileInfo::exists(kHandPicked));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg"), wd_->file("c.jpg")}));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    void cancelledSaveFolderDialogChangesNothing() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("d.pdf"), 3)}));
        button(QStringLiteral("pdf_saveml1"))->click();  // no answer queued: cancelled
        // The path and sdir are unchanged, and unlike a real choice the dropped document stays.
        QCOMPARE(tools_->s_path(), out);
        QCOMPARE(readAll(wd_->file("sdir")), out.toUtf8());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), wd_->file("d.pdf"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());  // the busy-state rule
        // Merging stays off because no pictures were given.
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    void openButtonOpensTheSaveFolderAndCloses() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        button(QStringLiteral("cimg02_c2"))->click();
        // The save folder is handed over in native separators, then the window closes itself.
        QCOMPARE(opened_, QStringList{QDir::toNativeSeparators(out)});
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());
    }

    // ---- Busy state ----------------------------------------------------------------

    void busyStateDisablesExactlyTheTenControls_data() {
        // Rows: the three buttons whose click opens a dialog.
        QTest::addColumn<QString>("dialogButton");
        QTest::newRow("save folder") << "pdf_saveml1";
        QTest::newRow("document") << "pdf_btopen";
        QTest::newRow("source folder") << "cimg07_open";
    }

    void busyStateDisablesExactlyTheTenControls() {
        QFETCH(QString, dialogButton);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        // Everything enabled first: a document with pages, three dropped pictures.
        QVERIFY(dropDocument({pdf(QStringLiteral("d.pdf"), 2)}));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg"), wd_->file("c.jpg")}));
        tools_->g01();
        // No button is disabled before the dialog, so any found disabled during it comes from the
        // busy state.
        QCOMPARE(disabledButtons(tools_), QStringList());

        // These are filled inside the hook and checked once the dialog has returned.
        QStringList during;
        bool closedUnder = false;
        bool secondDialog = false;
        // It starts true, so only a drop refused inside the hook passes the check below.
        bool dropTaken = true;
        // The hook runs while the dialog is waiting for its answer. It records the disabled
        // buttons, then tries both save-folder buttons, close(), and a document drop.
        dialogs_->during = [&] {
            during = disabledButtons(tools_);
            // What stays enabled must not close the window or open a second dialog.
            const int asked = int(dialogs_->folderTitles.size() + dialogs_->fileFilters.size());
            button(QStringLiteral("cimg02_c1"))->click();
            button(QStringLiteral("cimg02_c2"))->click();
            tools_->close();
            closedUnder = !tools_->isVisible();
            secondDialog = dialogs_->folderTitles.size() + dialogs_->fileFilters.size() != asked;
            dropTaken = dropDocument({wd_->file("d.pdf")});
        };
        if (dialogButton == QLatin1String("cimg07_open")) tools_->g02();
        button(dialogButton)->click();
        // kBusyControls is sorted before comparing, to match the order of the recorded list.
        QStringList expected = kBusyControls;
        expected.sort();
        QCOMPARE(during, expected);
        QVERIFY(!closedUnder);
        QVERIFY(!secondDialog);
        QVERIFY(!dropTaken);
        // cimg02_c2 did nothing while busy, so nothing was opened.
        QVERIFY(opened_.isEmpty());

        // Afterwards: all back but "开始合并", which waits for a new source.
        QCOMPARE(disabledButtons(tools_), QStringList{QStringLiteral("cimg10_bt01")});
    }

};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing tools and start windows, as these tests do, must not end the application before
    // every slot has run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Temporary folders are named after the program: a short name keeps their paths (and
    // the start window's folder label) as short as the tests expect.
    QApplication::setApplicationName(QStringLiteral("tools"));
    // qExec runs every private slot on this object, once per row of its _data function.
    ToolsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toolswindow_test.moc"
