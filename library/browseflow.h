// The start window's flows without widgets: reading the settings at start, choosing a
// folder, dropping files, the subfolder toggle and leaving the wall with marks. Each flow
// changes the settings in use and what is browsed, and says what the window is to show;
// the folder scans it asks for are the caller's to run: on a worker in the window, at
// once in the tests. GUI thread only, but for runDrop, which runs with the scan.
#pragma once

#include "base/configfile.h"
#include "library/browsing.h"
#include "library/imagelist.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace glimora {

inline const QString kNoPicturesInDroppedFolder = QStringLiteral("您拖拽的目录下没图片(不扫描子目录)");
inline const QString kHandPicked = QStringLiteral("当前列表中包括自选图片");
inline const QString kUnsupportedFile = QStringLiteral("不支持该文件，请重新选择");
inline const QString kChooseFolder = QStringLiteral("请选择图片目录");

// Empties the thumbnail cache; the cache's owner hands it in (the flow runs it with the
// scan, off the window thread).
using EmptyCache = std::function<void()>;

// The scan of pic_dir as the settings and the browsing state ask for it (the subfolder
// toggle, the dropped pictures, the page size; plist in the cache folder).
ScanRequest scanRequest(const Settings& settings, const Browsing& b, const QString& pic_dir);

// A finished scan taken in: n_pics_dict, and config.ini with the folder and its count.
// Returns the count.
int takeScan(ConfigFile& conf, Browsing& b, ScanResult&& result);

// Start: reads config.ini into `conf` (creating or repairing it), empties the list, and
// returns the scan of its folder when one is due (a readable file naming a folder).
std::optional<ScanRequest> loadconf(ConfigFile& conf, Browsing& b);
// ...and with the scan's result: the count (pics_len).
int loadconfScanned(ConfigFile& conf, Browsing& b, ScanResult&& result);

// What the folder choice makes the window show once its scan is in.
struct ChangeResult {
    int count = 0;             // the count label's number (hvar_pics)
    bool enableStart = false;  // start enabled, count recoloured hifg (count > 0; clear_pic reset)
};

// Folder choice, once a folder is known (the dialog is the window's business): the folder
// becomes pic_dir, the folder label's text (hvar), page 0; the returned scan empties the
// thumbnail cache first.
ScanRequest changelist(ConfigFile& conf, Browsing& b, const QString& folder, EmptyCache emptyCache);
// ...then, with its result.
ChangeResult changelistScanned(ConfigFile& conf, Browsing& b, ScanResult&& result);

// A drop of local paths, worked out beside the window (telling a folder with pictures
// from an empty one lists it): each path in turn, as the user dropped them. Only the
// last scan asked for runs; it lists the folder chosen last with every picture dropped.
struct DropRequest {
    QStringList paths;
    Settings settings;  // a copy of the settings in use
    QStringList tz_pic;
    EmptyCache emptyCache;
};
struct DropOutcome {
    QString folderLabel;          // the last text of the folder label (hvar); empty: untouched
    bool folderLabelBlue = false; // a picture was added: the label turns blue until the window is rebuilt
    bool folderChosen = false;    // a folder with pictures became pic_dir
    QString pic_dir;              // pic_dir afterwards
    QStringList tz_pic;           // tz_pic afterwards
    std::optional<ScanResult> scan;  // the rescan, when a folder or a picture came
};
// Any thread: what the drop does, with its scan (asked `cancelled` as a scan is).
DropOutcome runDrop(const DropRequest& request, const std::function<bool()>& cancelled = {});
// GUI thread: the outcome taken in. `count` gets the count label's number.
struct DropResult {
    QString folderLabel;
    bool folderLabelBlue = false;
    bool startEnabled = false;  // the folder choice enabled the start button
    int count = 0;              // the count label's number (the list's size)
};
DropResult tz_file(ConfigFile& conf, Browsing& b, DropOutcome&& outcome);

// Subfolder toggle. `countLabelIsZero`: the count label reads "0". Saves config.ini.
struct ToggleResult {
    int ml_son = 0;            // the toggle's new value
    bool resetLabels = false;  // count "0", folder label "请选择图片目录", start disabled
};
ToggleResult ml_all(ConfigFile& conf, bool countLabelIsZero);

}  // namespace glimora
