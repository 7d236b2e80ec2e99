// The conversion tab: drops on the blue frames, the document and its page count (counted
// on the worker), and conversions run to the end on the window's worker.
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
#include "library/toolrequests.h"
#include "library/merge.h"
#include "tools/mergepage.h"
#include "base/savefolder.h"

using namespace glimora;
using namespace glimora::test;

class ToolsConvertTest : public ToolsFixture {
    Q_OBJECT

private slots:
    // ---- Drops ---------------------------------------------------------------------

    void dropsOnlyOnTheBlueFrames() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        const QString doc = pdf(QStringLiteral("d.pdf"), 4);
        for (const QPoint p : {QPoint(200, 25), QPoint(30 + 160, 60 + 128), QPoint(30 + 200, 60 + 170), QPoint(5, 400),
                               QPoint(30 + 60, 60 + 300)})
            QVERIFY2(!dropAt(tools_, p, {doc}), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        // The document frame on the merge tab is hidden; the picture frame is not there.
        tools_->g02();
        QVERIFY(!dropAt(tools_, kDocumentFrame + QPoint(0, -30), {wd_->file("a.jpg")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        tools_->g01();
        QVERIFY(dropDocument({doc}));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("4"));
        // The start window keeps its folder and count whatever the merge source is.
        QCOMPARE(startOf()->hvar(), kChooseFolder);
        QCOMPARE(session().settings().pic_dir, QString());
    }

    void droppedDocuments() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        const QString two = pdf(QStringLiteral("two.pdf"), 2);
        const QString three = pdf(QStringLiteral("annual.report.pdf"), 3);
        // Several at once: the last counts.
        QVERIFY(dropDocument({two, wd_->file("nothing.txt"), three}));
        QCOMPARE(tools_->convertPage()->file_path(), three);
        QCOMPARE(tools_->convertPage()->newf_path(), QStringLiteral("annual.report"));
        QCOMPARE(textColour(label(QStringLiteral("la_fnamevars"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("3"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());

        // Not a document (garbage, a folder, a FIFO): count 0, red hint, start buttons off.
        QVERIFY(wd_->writeText(QStringLiteral("garbage.pdf"), "%PDF-1.4 but nothing else"));
        QVERIFY(wd_->mkpath(QStringLiteral("a folder")));
        QVERIFY(::mkfifo(QFile::encodeName(wd_->file("fifo.pdf")), 0600) == 0);
        for (const QString& bad : {wd_->file("garbage.pdf"), wd_->file("a folder"), wd_->file("fifo.pdf")}) {
            QVERIFY(dropDocument({bad}));
            QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("0"));
            QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("red")));
            QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
            QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
            QVERIFY(dialogs_->infos.isEmpty());
        }
        // A good one afterwards starts afresh.
        QVERIFY(dropDocument({two}));
        QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
    }

    // A document dropped while another's pages are counted: the newer one's count is
    // shown, and the older answer (the encrypted document's message) is dropped.
    void aDocumentDroppedDuringACountWins() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        QVERIFY(encryptPdf(pdf(QStringLiteral("plain.pdf"), 2), wd_->file("secret.pdf")));
        const QString three = pdf(QStringLiteral("three.pdf"), 3);
        QSignalSpy shown(tools_->convertPage(), &ConvertPage::pageCountShown);
        QVERIFY(dropAt(tools_, kDocumentFrame, {wd_->file("secret.pdf")}));
        QVERIFY(dropAt(tools_, kDocumentFrame, {three}));
        QVERIFY(shown.wait(30000));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("3"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        // Every answer of the lane has come: the older one changed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tools_->runs().idle(), 30000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 1);
        QVERIFY(dialogs_->infos.isEmpty());
        QCOMPARE(label(QStringLiteral("pdfc08"))->text(), QStringLiteral("支持PDF、XPS、EPUB电子书等文档"));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("3"));
    }

    // The window deleted before a count has come: the count's answer (here the
    // encrypted document's message) reaches nothing afterwards.
    void aCountStillToComeDiesWithTheWindow() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        QVERIFY(encryptPdf(pdf(QStringLiteral("plain.pdf"), 2), wd_->file("secret.pdf")));
        QVERIFY(dropAt(tools_, kDocumentFrame, {wd_->file("secret.pdf")}));
        QVERIFY(tools_->convertPage()->countingPages());
        delete tools_.data();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(dialogs_->infos.isEmpty());
        QVERIFY(start_ && start_->isVisible());
    }

    void documentDialog() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        const QString doc = pdf(QStringLiteral("book.pdf"), 5);
        dialogs_->files << doc;
        button(QStringLiteral("pdf_btopen"))->click();
        QVERIFY(pageCountShown());
        QCOMPARE(dialogs_->fileFilters.size(), 1);
        QVERIFY(dialogs_->fileFilters[0].startsWith(QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式")));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("5"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        // Cancelled: the previous choice stays.
        button(QStringLiteral("pdf_btopen"))->click();
        QVERIFY(pageCountShown());
        QCOMPARE(tools_->convertPage()->file_path(), doc);
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
    }

    // ---- Conversion runs -------------------------------------------------------------

    void conversionLoadsTheFolderAndCloses() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        session().browsing.clear_pic = 1;
        QVERIFY(dropDocument({pdf(QStringLiteral("three.pdf"), 3)}));
        QSignalSpy bar(part<QProgressBar>(tools_, QStringLiteral("show_bar")), &QProgressBar::valueChanged);
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);

        const QString pages = pagesFolder(out, QStringLiteral("three"));
        for (int i = 0; i < 3; ++i) {
            const QImage img(pages + QStringLiteral("%1.png").arg(i));
            QCOMPARE(img.size(), QSize(200, 100));
        }
        // Loaded into the start window as its folder, with its trailing separator.
        QCOMPARE(session().settings().pic_dir, pages);
        QCOMPARE(labelText(part<QLabel>(start_, QStringLiteral("hello_lahiml"))), pages);
        QTRY_VERIFY(!start_->scanning());  // the output folder is scanned beside the window
        QCOMPARE(part<QLabel>(start_, QStringLiteral("img_num"))->text(), QStringLiteral("3"));
        QCOMPARE(session().browsing.clear_pic, 0);
        QVERIFY(part<QPushButton>(start_, QStringLiteral("la_start1"))->isEnabled());
        // The bar heard the worker: it reached the page count.
        QVERIFY(!bar.isEmpty());
        QCOMPARE(bar.last().at(0).toInt(), 3);
        QVERIFY(dialogs_->infos.isEmpty());
    }

    void testPageWritesTheFirstPageAtTheChosenZoom() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("doc.pdf"), 3)}));
        button(QStringLiteral("ravar_1"))->click();
        button(QStringLiteral("test_Bt"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        const QString pages = pagesFolder(out, QStringLiteral("doc"));
        QCOMPARE(QImage(pages + QStringLiteral("0.png")).size(), QSize(400, 200));
        QVERIFY(!QFileInfo::exists(pages + QStringLiteral("1.png")));
        QCOMPARE(session().settings().pic_dir, pages);
    }

    void extractionAndTheDeletionMark_data() {
        QTest::addColumn<QString>("startButton");
        QTest::addColumn<int>("clearPicAfter");
        QTest::newRow("开始转换 clears it") << "Convert_Bt" << 0;
        QTest::newRow("the test page keeps it") << "test_Bt" << 1;
    }

    void extractionAndTheDeletionMark() {
        QFETCH(QString, startButton);
        QFETCH(int, clearPicAfter);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        session().browsing.clear_pic = 1;
        QVERIFY(dropDocument({pdf(QStringLiteral("plain.pdf"), 2)}));
        button(QStringLiteral("pdf_var_1"))->click();
        button(startButton)->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        // No embedded pictures: the empty folder is loaded all the same.
        const QString images = imagesFolder(out, QStringLiteral("plain"));
        QVERIFY(QFileInfo(images).isDir());
        QVERIFY(QDir(images).isEmpty());
        QCOMPARE(session().settings().pic_dir, images);
        QTRY_VERIFY(!start_->scanning());  // the output folder is scanned beside the window
        QCOMPARE(part<QLabel>(start_, QStringLiteral("img_num"))->text(), QStringLiteral("0"));
        QCOMPARE(session().browsing.clear_pic, clearPicAfter);
    }

    // The document is asked for a password before its pages are counted: the window says
    // why at once, and no run can start.
    void encryptedDocumentShowsTheMessageAndStaysOpen() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        session().browsing.clear_pic = 1;
        QVERIFY(encryptPdf(pdf(QStringLiteral("plain.pdf"), 2), wd_->file("secret.pdf")));
        QVERIFY(dropDocument({wd_->file("secret.pdf")}));

        QCOMPARE(dialogs_->infos, QStringList{QStringLiteral("PDF文件提示|文件被加密，不支持转换")});
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("0"));
        QCOMPARE(label(QStringLiteral("pdfc08"))->text(), QStringLiteral("文件被加密，不支持转换"));
        QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("red")));
        QVERIFY(tools_ && tools_->isVisible());
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        QVERIFY(button(QStringLiteral("pdf_bye"))->isEnabled());
        QVERIFY(!QFileInfo::exists(pagesFolder(out, QStringLiteral("secret"))));
        QCOMPARE(session().settings().pic_dir, QString());
        QCOMPARE(session().browsing.clear_pic, 1);
        // Another document afterwards: the hint is back.
        QVERIFY(dropDocument({wd_->file("plain.pdf")}));
        QCOMPARE(label(QStringLiteral("pdfc08"))->text(), QStringLiteral("支持PDF、XPS、EPUB电子书等文档"));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        button(QStringLiteral("pdf_bye"))->click();
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());
    }

    // A drop whose source offers a move is taken as a copy, on both frames and on the
    // start window: a file manager that honoured a move would delete the original.
    void dropsAreTakenAsACopy() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        const QString doc = pdf(QStringLiteral("d.pdf"), 1);
        Qt::DropAction taken = Qt::IgnoreAction;
        QVERIFY(dropAt(tools_, kDocumentFrame, {doc}, Qt::MoveAction, &taken));
        QCOMPARE(taken, Qt::CopyAction);
        QVERIFY(pageCountShown());
        tools_->g02();
        taken = Qt::IgnoreAction;
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg")}, Qt::MoveAction, &taken));
        QCOMPARE(taken, Qt::CopyAction);
        button(QStringLiteral("cimg_bye"))->click();
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());
        const QString pics = pictures(QStringLiteral("pics"), {{8, 8}});
        taken = Qt::IgnoreAction;
        QVERIFY(dropAt(start_, QPoint(20, 20), {pics}, Qt::MoveAction, &taken));
        QCOMPARE(taken, Qt::CopyAction);
    }

    void otherFailuresNameTheirReason_data() {
        QTest::addColumn<bool>("extract");
        QTest::addColumn<QString>("blocker");  // a file where the output folder must go
        QTest::addColumn<QString>("prefix");
        QTest::newRow("whole pages") << false << "blocked"
                                     << "文件转换失败";
        QTest::newRow("embedded pictures") << true << "blocked/图片元素"
                                           << "图片提取失败";
    }

    void otherFailuresNameTheirReason() {
        QFETCH(bool, extract);
        QFETCH(QString, blocker);
        QFETCH(QString, prefix);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(writeBytes(out + QLatin1Char('/') + blocker, "not a folder"));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("blocked.pdf"), 1)}));
        if (extract) button(QStringLiteral("pdf_var_1"))->click();
        button(QStringLiteral("Convert_Bt"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);
        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY2(dialogs_->infos[0].startsWith(QStringLiteral("PDF文件提示|") + prefix),
                 qPrintable(dialogs_->infos[0]));
        QVERIFY(!dialogs_->infos[0].contains(QStringLiteral("加密")));
        QVERIFY2(dialogs_->infos[0].contains(QStringLiteral("blocked")), qPrintable(dialogs_->infos[0]));
        // The bar is still and empty, not in its moving "busy" state, and stays so when
        // another document is chosen.
        auto* bar = part<QProgressBar>(tools_, QStringLiteral("show_bar"));
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), 0);
        // The window stays, the blocker too; nothing was loaded.
        QVERIFY(tools_->isVisible());
        QVERIFY(button(QStringLiteral("pdf_bye"))->isEnabled());
        QCOMPARE(readAll(out + QLatin1Char('/') + blocker), QByteArray("not a folder"));
        QCOMPARE(session().settings().pic_dir, QString());
        QVERIFY(dropDocument({pdf(QStringLiteral("other.pdf"), 1)}));
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), 0);
    }

    void inputDuringARunCannotCloseTheWindowOrChangeItsOptions() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("long.pdf"), 12)}));
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());

        // The run reports through the event loop, so all of this happens while it runs.
        for (const char* name : {"pdf_bye", "cimg_bye", "pdfconf_bt01", "pdfconf_bt02", "pdf_saveml1", "cimg02_c1",
                                 "pdf_saveml2", "cimg02_c2", "pdf_btopen", "cimg07_open", "Convert_Bt", "test_Bt",
                                 "ravar_2", "pdf_var_1", "width_var_2", "sx_var_1"})
            QVERIFY2(!button(QString::fromLatin1(name))->isEnabled(), name);
        QVERIFY(!part(tools_, QStringLiteral("cimg03_input"))->isEnabled());
        tools_->close();
        tools_->pdfcancel();
        tools_->open_pdf_dir();
        tools_->ok_pic();
        QVERIFY(tools_->isVisible());
        QVERIFY(opened_.isEmpty());
        QVERIFY(dialogs_->folderTitles.isEmpty());
        QVERIFY(!dropDocument({wd_->file("long.pdf")}));
        // The start window's close waits as well.
        start_->close();
        QVERIFY(start_ && start_->isVisible());
        QVERIFY(tools_);

        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        QVERIFY(QFileInfo::exists(pagesFolder(out, QStringLiteral("long")) + QStringLiteral("11.png")));
        QCOMPARE(session().settings().pic_dir, pagesFolder(out, QStringLiteral("long")));
    }

    // The close button during a conversion asks; "no" lets the run go on, "yes" stops it
    // at the page under way, keeps what it wrote, loads nothing and closes the window.
    void theCloseButtonStopsAConversionWhenTheUserSaysSo() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("long.pdf"), 150)}));
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());
        tools_->close();
        QCOMPARE(dialogs_->questions, QStringList{kPdfTitle + QLatin1Char('|') + kStopConversionText});
        QVERIFY(tools_ && tools_->isVisible() && tools_->running());
        dialogs_->answers << true;
        tools_->close();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        const QString pages = pagesFolder(out, QStringLiteral("long"));
        QVERIFY(QDir(pages).entryList({QStringLiteral("*.png")}, QDir::Files).size() < 150);
        QVERIFY(dialogs_->infos.isEmpty());
        QCOMPARE(session().settings().pic_dir, QString());
    }

    void deletingTheWindowWaitsForItsWorker() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropDocument({pdf(QStringLiteral("many.pdf"), 8)}));
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());
        delete tools_.data();
        // Every page is complete once the destructor has returned; nothing was loaded.
        const QString pages = pagesFolder(out, QStringLiteral("many"));
        for (int i = 0; i < 8; ++i) QVERIFY(!QImage(pages + QStringLiteral("%1.png").arg(i)).isNull());
        QCoreApplication::processEvents();
        QCOMPARE(session().settings().pic_dir, QString());
    }

    // ---- Merge runs ----------------------------------------------------------------

};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Temporary folders are named after the program: a short name keeps their paths (and
    // the start window's folder label) as short as the tests expect.
    QApplication::setApplicationName(QStringLiteral("tools"));
    ToolsConvertTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toolswindow_convert_test.moc"
