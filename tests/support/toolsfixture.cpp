/*
 * Helpers and a test base for the tools window: reading widget pixels, synthesising drag and drop,
 * recording dialogs and listing disabled buttons, and a fixture that opens the start window and
 * then the tools window. init gives each test function a fresh working directory, dialog seam,
 * desktop opener and clock; cleanup closes the windows and only then removes those again. open
 * needs init to have run, since it writes config.ini into that working directory.
 */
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
#include "library/imagelist.h"
#include "start/startwindow.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "tools/convertpage.h"
#include "library/docconvert.h"
#include "library/merge.h"
#include "tools/mergepage.h"
#include "base/savefolder.h"

#include "support/toolsfixture.h"

namespace glimora::test {

// ---- Documents -------------------------------------------------------------------

QRect rectIn(QWidget* window, QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// Counts every pixel of a fresh grab, so the result depends on the widget's current size and
// painting.
int darkPixels(QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 80;
    return n;
}

QColor textColour(QLabel* l) { return l->palette().color(QPalette::WindowText); }

// Sends enter and then drop to the QWindow, so Qt routes them to the widget under pos as a real
// drag would. A move offers copy and move and asks for move; a refused enter gets a leave and no
// drop.
bool dropAt(QWidget* window, QPoint pos, const QStringList& paths, Qt::DropAction action, Qt::DropAction* taken) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    const Qt::DropActions offered = action == Qt::MoveAction ? Qt::CopyAction | Qt::MoveAction : Qt::DropActions(action);
    QDragEnterEvent enter(pos, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    if (action == Qt::MoveAction) enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(handle, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent drop(QPointF(pos), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    if (action == Qt::MoveAction) drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(handle, &drop);
    // The target may change the proposed action while accepting, so the final one is reported.
    if (taken) *taken = drop.dropAction();
    return drop.isAccepted();
}


// Records the title and runs during before the scripted answer, so a test can inspect the window
// while the dialog would be open.
QString PeekingDialogs::chooseFolder(QWidget* p, const QString& title) {
    folderTitles << title;
    if (during) during();
    return ScriptedDialogs::chooseFolder(p, title);
}

QString PeekingDialogs::chooseFile(QWidget* p, const QString& title, const QString& filter) {
    fileFilters << filter;
    if (during) during();
    return ScriptedDialogs::chooseFile(p, title, filter);
}

const QStringList kBusyControls = {QStringLiteral("cimg10_bt01"),  QStringLiteral("Convert_Bt"),
                                   QStringLiteral("test_Bt"),      QStringLiteral("pdf_btopen"),
                                   QStringLiteral("pdf_bye"),      QStringLiteral("cimg_bye"),
                                   QStringLiteral("pdfconf_bt01"), QStringLiteral("pdfconf_bt02"),
                                   QStringLiteral("pdf_saveml1"),  QStringLiteral("cimg07_open")};

// Sorted, so it compares directly with a sorted list such as kBusyControls; buttons without an
// object name appear as empty strings.
QStringList disabledButtons(QWidget* window) {
    QStringList out;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!b->isEnabled()) out << b->objectName();
    out.sort();
    return out;
}


// Each step returns nullptr on failure so a test can verify the result: the start window comes
// from cycle().hello_s reading the written config.ini, its scan is awaited up to 30 s, and the
// tools window is found as a child of the start window after its button is clicked.
ToolsWindow* ToolsFixture::open(const Settings& settings) {
        if (!wd_->writeText(QStringLiteral("config.ini"), serializeSettings(settings))) return nullptr;
        cycle().hello_s();
        start_ = qobject_cast<StartWindow*>(cycle().startWindow());
        if (!start_ || !QTest::qWaitForWindowExposed(start_)) return nullptr;
        // The folder's scan runs beside the window: the count follows when it ends.
        if (!QTest::qWaitFor([this] { return !start_->scanning(); }, 30000)) return nullptr;
        auto* button = part<QToolButton>(start_, QStringLiteral("tools_button"));
        if (!button) return nullptr;
        button->click();
        tools_ = start_->findChild<ToolsWindow*>();
        if (!tools_ || !QTest::qWaitForWindowExposed(tools_)) return nullptr;
        return tools_;
    }

QString ToolsFixture::folder(const QString& rel) const {
        // A failed mkpath is ignored; the path is returned either way.
        wd_->mkpath(rel);
        return wd_->file(rel);
    }
QString ToolsFixture::pictures(const QString& rel, const QList<QSize>& sizes) const {
        const QString dir = folder(rel);
        // Pictures are named 1.png, 2.png and so on in the order of sizes; write failures are not
        // reported.
        for (int i = 0; i < sizes.size(); ++i) writePicture(dir + QStringLiteral("/%1.png").arg(i + 1), sizes[i]);
        return dir;
    }
QString ToolsFixture::pdf(const QString& rel, int pages) const {
        const QString path = wd_->file(rel);
        // An empty string tells the caller the PDF could not be written.
        return writeBytes(path, textPdf(pages)) ? path : QString();
    }
void ToolsFixture::chooseSaveFolder(const QString& dir) {
        // The answer is queued before the click, so the dialog the button opens takes it.
        dialogs_->folders << dir;
        button(QStringLiteral("pdf_saveml1"))->click();
    }

// A screen count other than two fails initTestCase and stops the whole run.
void ToolsFixture::initTestCase() { QCOMPARE(QGuiApplication::screens().size(), 2); }

void ToolsFixture::init() {
        resetCycle();
        wd_ = std::make_unique<TempWorkDir>();
        auto d = std::make_unique<PeekingDialogs>();
        // dialogs_ keeps a plain pointer to the seam whose ownership moves into setDialogs;
        // cleanup clears the seam before the next init replaces it.
        dialogs_ = d.get();
        setDialogs(std::move(d));
        opened_.clear();
        setDesktopOpener([this](const QString& target, bool) {
            opened_ << target;
            return true;
        });
        // A fixed clock makes anything derived from the time repeatable.
        setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
        // Fails early, naming them, when resources the program needs are missing.
        QVERIFY2(missingResources().isEmpty(), qPrintable(missingResources().join(QLatin1Char(' '))));
    }

void ToolsFixture::cleanup() {
        // A run still going is waited for by the window's destructor.
        delete tools_.data();
        cycle().endProgram();
        flushDeletes();
        // Polls the event loop until the start window has been released.
        QTRY_VERIFY(cycle().startWindow() == nullptr);
        flushDeletes();
        setDesktopOpener({});
        setDialogs(nullptr);
        setClock({});
        wd_.reset();
    }

// Loops because a signal may come while counting continues; it stops when counting ends or 30 s
// pass with no signal, and reports only whether counting ended.
bool ToolsFixture::pageCountShown() {
    auto* page = tools_ ? tools_->convertPage() : nullptr;
    if (!page) return false;
    // Waits for the answer of the worker (no fixed time: the signal, or the state).
    if (page->countingPages()) {
        QSignalSpy shown(page, &ConvertPage::pageCountShown);
        while (page->countingPages() && shown.wait(30000)) {
        }
    }
    return !page->countingPages();
}

bool ToolsFixture::dropDocument(const QStringList& paths) {
    // A refused drop short-circuits, so no count is waited for.
    return dropAt(tools_, kDocumentFrame, paths) && pageCountShown();
}

}  // namespace glimora::test
