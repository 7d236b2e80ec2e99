// The start window: folder choice and drops, subfolder toggle, count, settings summary,
// the doors to the settings and tools windows and the tips panel, and the start button.
// GUI thread only.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include "widgets/session.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace glimora {

struct DropOutcome;
struct ScanResult;
struct Settings;
class SettingsWindow;
class ElidedLabel;
class TipsPanel;
class ToolsWindow;

class StartWindow : public SessionWindow {
    Q_OBJECT
public:
    // Builds the window (object name hello) as hello_s does: reads the display file and
    // the settings (which rescans the folder) and places itself. The caller shows it.
    explicit StartWindow(Session& session, QWidget* parent = nullptr);
    ~StartWindow() override;

    // The start button rules.
    void bt_ok();
    // Shows the subfolder toggle's state (button background, caption colour).
    void ml_son_state();

    // Folder choice: with empty text the folder dialog asks; a cancelled dialog changes
    // nothing. Also the entry point for a finished document conversion.
    void changelist(const QString& folder = QString());
    // Local paths dropped on the window (folders, pictures, anything else).
    void tz_file(const QStringList& paths);
    // The subfolder toggle (button and caption).
    void ml_all();
    // The start button: prepares the first page and hands over to the wall.
    void gogm();
    void prepareFirstPages(std::optional<PagePlan> plan);

    // The tips panel: "使用技巧" toggles it; tips_cancel closes it and applies bt_ok.
    void tips_state();
    void tips_cancel();
    TipsPanel* tipsPanel() const;

    // The maker's home page (banner).
    static void logolink();

    // True while the start button prepares the first page.
    bool preparing() const { return preparing_; }
    // True while a folder scan runs; the count and the start button wait for it.
    bool scanning() const { return pendingScan_ != 0; }
    // The folder label's whole text (hvar) and the count label's (hvar_pics).
    const QString& hvar() const { return hvar_; }
    const QString& hvar_pics() const { return hvar_pics_; }
    // 1 while the tips panel is shown.
    int tips_s() const { return tips_s_; }

signals:
    // A scan's result was taken in (count and start button shown).
    void scanFinished(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void loadImages();
    void place();
    void buildWidgets();
    QWidget* greyFrame(int x, int y, int w, int h);
    // Opens the tips panel beside the window; the start button is off while it shows.
    void tips();
    void openSettings();
    void openTools();
    // The tools window runs a conversion or merge, or has a dialog open.
    bool toolsBusy() const;
    void closeSecondaryWindows();
    void setPreparing(bool on);
    void setCountColour(const QString& colour);
    void setFolderText(const QString& text);
    void setCountText(const QString& text);
    void acceptDrop(QDropEvent* event);
    // Runs `job` on the scan thread with a copy of the settings in use; `done` runs on this
    // thread with what it gave. A scan asked for later supersedes this one: its result is
    // dropped, and the job is asked to stop through `cancelled`.
    using ScanJob = std::function<std::shared_ptr<void>(const Settings& settings, const std::function<bool()>& cancelled)>;
    void startScan(ScanJob job, std::function<void(std::shared_ptr<void>)> done);
    // A folder scan of `request`, whose result `done` takes in.
    void startFolderScan(const struct ScanRequest& request, std::function<void(ScanResult&&)> done);
    void scanEnded(quint64 ticket, const std::shared_ptr<void>& result);
    void dropScanned(DropOutcome&& outcome);

    QString hvar_;       // the folder label's whole text
    QString hvar_pics_;  // the count label's text
    int tips_s_ = 0;     // 1 while the tips panel is shown
    QStringList pendingDrop_;  // paths of drops whose outcome has not been taken in yet

    // Images of this build.
    QPixmap hib0_, hicolse_, ml_, hipdf_, hicon_, gmico_, banner_;
    int bannerIndex_ = 0;

    // Widgets other parts look at (object names as their program-wide names).
    QLabel* logo_ = nullptr;
    QLabel* version_ = nullptr;
    QToolButton* close_ = nullptr;
    QPushButton* tipsButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QToolButton* toolsButton_ = nullptr;
    QToolButton* bannerButton_ = nullptr;
    QToolButton* folderButton_ = nullptr;
    QPushButton* ml_bt_ = nullptr;         // the subfolder toggle's square button
    QLabel* ml_s_ = nullptr;               // its caption "包括子目录", which toggles too
    QLabel* img_num_ = nullptr;            // the picture count (hvar_pics)
    ElidedLabel* hello_lahiml_ = nullptr;  // the folder label (hvar)
    QProgressBar* play_bar_ = nullptr;     // the first page's thumbnails being made
    QPushButton* la_start1_ = nullptr;     // the start button (gogm)

    QPointer<TipsPanel> tips_show_;  // the tips panel while it is shown (tips_s 1)
    QPointer<SettingsWindow> settings_;
    QPointer<ToolsWindow> tools_;

    // Drag by the logo.
    QPoint dragAnchor_;
    bool dragging_ = false;

    bool preparing_ = false;
    bool handedOver_ = false;  // the first page is ready and the wall asked for
    bool folderBlue_ = false;
    QString countColour_;

    // Folder scans run on the session's scan lane, one at a time, so that plist is written
    // in the order they were asked for; the newest ticket (the session's newestScan) is the
    // one whose result counts, older ones stop early. The ticket this window waits for:
    quint64 pendingScan_ = 0;
    std::function<void(std::shared_ptr<void>)> afterScan_;
    ScanJob scanJob_;  // the job of the scan under way, asked again when the toggle changes
    bool startEnabledBeforeScan_ = false;
};

}  // namespace glimora
