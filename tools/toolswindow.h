// The tools window beside the start window: the document converter and the merger on two
// tabs, the save folder both write into (remembered in sdir), the busy state around its
// dialogs, and the runs, which work on the window's lanes of the session's background
// work while the window stays drawn and refuses to close. GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include "base/background.h"
#include "widgets/panelwindow.h"

#include <QWidget>
#include <functional>

class QPushButton;

namespace glimora {

struct Session;

class ConvertPage;
class MergePage;
class ToolPage;

class ToolsWindow : public PanelWindow {
    Q_OBJECT
public:
    // pdfconf (also the window's object name): builds the window for startWindow (whose start button the caller has
    // disabled) with every option at its first value, and places it to the start window's
    // left, wholly on its screen. The caller shows it.
    // `folderLabel`: the start window's folder label (hvar), the save folder when none is
    // remembered.
    ToolsWindow(QWidget* startWindow, const QString& folderLabel);
    Session& session() const { return session_; }
    // Waits for a run still working (it cannot be interrupted halfway through a file); a
    // page count or folder listing not yet started is skipped.
    ~ToolsWindow() override;

    // The save folder of both tools, and whether it is one: an absolute existing folder.
    // The start window's status texts never are.
    const QString& s_path() const { return s_path_; }
    bool saveFolderChosen() const;

    // Tabs: conversion, merge.
    void g01();
    void g02();
    // Save-folder dialog; opening the save folder (closes the window).
    void ok_pic();
    void open_pdf_dir();
    // Busy state around a dialog of the window.
    void stop_bt();
    void star_bt();
    // Closes the window; refused while a run works.
    void pdfcancel();

    // A dialog of the window is open / a conversion or merge is running.
    bool dialogOpen() const { return dialogOpen_; }
    bool running() const { return running_; }

    // For the tabs: opens a dialog with the busy state on (`choose` runs the dialog and
    // applies its answer); nothing when another dialog or a run holds the window.
    bool underDialog(const std::function<void()>& choose);
    // The window's lanes: `runs` takes the runs and the tabs' small jobs (a page count, a
    // folder listing) one after another; `encoders` encodes a conversion's pictures side
    // by side.
    Lane& runs() { return runs_; }
    Lane& encoders() { return encoders_; }
    // For the tabs: a run has been handed to the lane; every control that could close the
    // window, open a dialog or change an option is locked until finishRun. `stop`, when
    // given, ends the run early (from the GUI thread): the window's close button calls
    // it, and the tab closes the window once the run has stopped.
    void startRun(std::function<void()> stop = {});
    void finishRun();
    // For the conversion tab: hands the output folder to the start window, then closes.
    void finishConversion(const QString& folder);

    ConvertPage* convertPage() const { return snc01_; }
    MergePage* mergePage() const { return snc02_; }

signals:
    // Closed: the start window applies its start button rules.
    void closed();
    // A conversion has finished: the start window loads its output folder.
    void conversionFinished(const QString& folder);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void buildTabs();
    QList<ToolPage*> pages() const;
    // The colour rules of every option group of both tabs, once the window is built.
    void fg_color();
    void setSaveFolder(const QString& folder);
    void lockForRun(bool on);
    // The close button during a stoppable run: asks, and stops the run on "yes".
    void askToStop();

    QPointer<QWidget> start_;
    Session& session_;  // the start window's
    QString s_path_;
    QPushButton* pdfconf_bt01_ = nullptr;  // tab "文件转换" (g01)
    QPushButton* pdfconf_bt02_ = nullptr;  // tab "图片合并" (g02)
    ConvertPage* snc01_ = nullptr;         // the conversion tab, object name snc01
    MergePage* snc02_ = nullptr;           // the merge tab, object name snc02

    bool dialogOpen_ = false;
    bool running_ = false;
    bool closing_ = false;
    bool closeAfterDialog_ = false;
    std::function<void()> stopRun_;
    // Declared last: gone first, while the window is whole. A run on `runs_` uses
    // `encoders_`, which therefore goes after it.
    Lane encoders_;
    Lane runs_;
};

}  // namespace glimora
