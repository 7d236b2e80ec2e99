#include "tools/toolswindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "widgets/session.h"
#include "widgets/dialogs.h"
#include "widgets/kit.h"
#include "base/resources.h"
#include "base/files.h"
#include "widgets/placement.h"
#include "tools/convertpage.h"
#include "tools/mergepage.h"
#include "base/savefolder.h"
#include "library/toolrequests.h"

#include <utility>

namespace glimora {

namespace {


QString image(const QString& name) { return resourcePath(QStringLiteral("gmimg/") + name); }

QString tabStyle(const QString& fg) {
    return QStringLiteral(
               "QPushButton{border:none;background-color:white;background-image:url(\"%1\");"
               "background-position:center;background-repeat:no-repeat;color:%2;}")
        .arg(image(QStringLiteral("conf_bt.gif")), fg);
}

}  // namespace

ToolsWindow::ToolsWindow(QWidget* startWindow, const QString& folderLabel)
    : PanelWindow(startWindow, Kind::Modal), start_(startWindow), session_(sessionOf(startWindow)),
      // A conversion's pictures are encoded side by side, a few at most.
      encoders_(session_.background, "tools encoders", qBound(1, QThread::idealThreadCount(), 8)),
      // One run or small job at a time, in the order asked.
      runs_(session_.background, "tools") {
    setObjectName(QStringLiteral("pdfconf"));

    s_path_ = show_dir(folderLabel);

    buildTabs();
    snc01_ = new ConvertPage(this);
    snc01_->setGeometry(30, 60, 332, 330);
    snc02_ = new MergePage(this);
    snc02_->setGeometry(30, 60, 332, 330);
    setSaveFolder(s_path_);
    g01();
    fg_color();

    placeLeftOfStart();
}

ToolsWindow::~ToolsWindow() {
    // A run holds no reference to the window, but its files must be complete before the
    // program goes on (or ends). The tabs' questions are no longer worth starting.
    for (ToolPage* page : pages()) page->dropPendingQuestion();
    runs_.wait();
}

QList<ToolPage*> ToolsWindow::pages() const { return {snc01_, snc02_}; }

void ToolsWindow::buildTabs() {
    auto tab = [this](const QString& text, int x, const QString& name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, 14, 78, 25);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    pdfconf_bt01_ = tab(QStringLiteral("文件转换"), 30, QStringLiteral("pdfconf_bt01"));
    pdfconf_bt02_ = tab(QStringLiteral("图片合并"), 140, QStringLiteral("pdfconf_bt02"));
    connect(pdfconf_bt01_, &QPushButton::clicked, this, [this] { guarded("g01", [this] { g01(); }); });
    connect(pdfconf_bt02_, &QPushButton::clicked, this, [this] { guarded("g02", [this] { g02(); }); });
}

void ToolsWindow::g01() {
    pdfconf_bt01_->setStyleSheet(tabStyle(colours::hifg));
    pdfconf_bt02_->setStyleSheet(tabStyle(colours::hifgw));
    snc02_->hide();
    snc01_->move(30, 60);
    snc01_->show();
}

void ToolsWindow::g02() {
    pdfconf_bt01_->setStyleSheet(tabStyle(colours::hifgw));
    pdfconf_bt02_->setStyleSheet(tabStyle(colours::hifg));
    snc01_->hide();
    snc02_->move(30, 60);
    snc02_->show();
}

void ToolsWindow::fg_color() {
    snc02_->hb_f01();
    snc02_->hb_f02();
    snc02_->hb_f03();
    snc02_->hb_f04();
    snc01_->pdf_f01();
    snc01_->selectjob();
}

bool ToolsWindow::saveFolderChosen() const { return isSaveFolder(s_path_); }

void ToolsWindow::setSaveFolder(const QString& folder) {
    s_path_ = folder;
    const bool chosen = saveFolderChosen();
    for (ToolPage* page : pages()) page->showSaveFolder(folder, chosen);
}

bool ToolsWindow::underDialog(const std::function<void()>& choose) {
    if (dialogOpen_ || running_ || closing_) return false;
    QPointer<ToolsWindow> self(this);
    dialogOpen_ = true;
    stop_bt();
    try {
        choose();
    } catch (...) {
        if (self) {
            dialogOpen_ = false;
            star_bt();
        }
        throw;
    }
    if (!self) return false;
    dialogOpen_ = false;
    star_bt();
    return true;
}

void ToolsWindow::ok_pic() {
    underDialog([this] {
        QPointer<ToolsWindow> self(this);
        const QString folder = dialogs().chooseFolder(this, QStringLiteral("选择保存目录"));
        if (!self || folder.isEmpty()) return;
        setSaveFolder(folder);
        if (const sys::Status written = writeSaveFolder(folder, kSaveFolderFile); !written)
            qCWarning(lcGlimora) << "the save folder cannot be remembered in" << kSaveFolderFile << ":"
                                 << written.error().text();
        for (ToolPage* page : pages()) page->saveFolderChanged();
    });
}

void ToolsWindow::open_pdf_dir() {
    // Not under a dialog (it would close the window beneath it) nor during a run.
    if (dialogOpen_ || running_ || !saveFolderChosen()) return;
    if (!open_fp(s_path_)) qCWarning(lcGlimora) << "cannot open" << s_path_;
    pdfcancel();
}

void ToolsWindow::stop_bt() {
    pdfconf_bt01_->setEnabled(false);
    pdfconf_bt02_->setEnabled(false);
    for (ToolPage* page : pages()) page->stop_bt();
}

void ToolsWindow::star_bt() {
    pdfconf_bt01_->setEnabled(true);
    pdfconf_bt02_->setEnabled(true);
    for (ToolPage* page : pages()) page->star_bt();
}

void ToolsWindow::lockForRun(bool on) {
    for (ToolPage* page : pages()) page->lockForRun(on);
}

void ToolsWindow::startRun(std::function<void()> stop) {
    stopRun_ = std::move(stop);
    running_ = true;
    stop_bt();
    lockForRun(true);
}

void ToolsWindow::finishRun() {
    stopRun_ = nullptr;
    running_ = false;
    lockForRun(false);
    star_bt();
}

void ToolsWindow::finishConversion(const QString& folder) {
    emit conversionFinished(folder);
    pdfcancel();
}

void ToolsWindow::pdfcancel() {
    if (running_ || closing_) return;
    // The question of the close button is open: the window closes once it is answered.
    if (dialogOpen_) {
        closeAfterDialog_ = true;
        return;
    }
    close();
}

void ToolsWindow::closeEvent(QCloseEvent* e) {
    // A run writes into the save folder and reports to this window: it is not left
    // behind, and a dialog of the window is not closed from under its caller. A run that
    // can be stopped (a conversion) is stopped when the user says so: it ends at the page
    // under way, what it wrote stays, and the window closes once it has stopped.
    if (running_ || dialogOpen_) {
        e->ignore();
        if (running_ && !dialogOpen_ && stopRun_) askToStop();
        return;
    }
    closing_ = true;
    QWidget::closeEvent(e);
    emit closed();
}

void ToolsWindow::askToStop() {
    dialogOpen_ = true;
    const bool stop = dialogs().ask(this, kPdfTitle, kStopConversionText);
    dialogOpen_ = false;
    if (stop && running_ && stopRun_) {
        qCInfo(lcGlimora) << "the user stopped the conversion";
        stopRun_();
    }
    if (std::exchange(closeAfterDialog_, false)) pdfcancel();
}

}  // namespace glimora
