// The image list and the page plan: scanning a folder, sorting names by number,
// cutting pages, the plist file, and the start window's folder choice, drop and
// subfolder-toggle logic (without widgets). GUI thread only, except the pure functions
// marked as such.
#pragma once

#include "base/appstate.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glimora {

// Pure: true when the lower-cased name ends with one of the accepted picture extensions.
bool hasPictureSuffix(const QString& name);

// The whole-number value of a name's key, of any length: sign and significant digits.
struct NumberKey {
    bool negative = false;
    QString digits;  // ASCII digits without leading zeros; "0" for zero
    bool operator<(const NumberKey& o) const;
    bool operator==(const NumberKey& o) const = default;
};

// Pure: the key of a name (text before the first ".") when it reads as a whole number:
// blanks around, an optional sign, decimal digits (any script's), single underscores
// between digits.
std::optional<NumberKey> numberKey(const QString& name);

// Pure: stable sort of names by number when every key qualifies; otherwise unchanged.
QStringList sortByNumber(const QStringList& names);

// The order a folder's names are listed in, the same on every file system (Linux file
// systems list in no order a user expects; the folders these rules come from list by
// name): names compare by their UTF-16 code units, each upper-cased on its own (simple
// case mapping), as numbers. Names equal so, which differ only in case ("a.jpg" and
// "A.jpg"), compare by their bytes as the file system holds them (UTF-8): capitals come
// first. A name that is no valid UTF-8 reads each bad byte as U+FFFD, and its bytes
// decide between names that read alike. The key of a name is made once.
struct NameKey {
    std::u16string folded;  // the upper-cased UTF-16 code units
    std::string bytes;      // the name as the file system holds it
    bool operator<(const NameKey& o) const;
};
// Pure: the key of a name given as the file system holds it (any bytes).
NameKey nameKey(std::string_view bytes);
// Pure: the key of a name given as text (its bytes are its UTF-8 form).
NameKey nameKey(const QString& name);
// Pure: names (bare names, not paths) in listing order.
QStringList sortByName(const QStringList& names);

// Pure: candidate picture paths of a folder.
//  subfolders=false: the folder's own entries with an accepted extension, sorted by
//    number when all qualify (equal numbers in listing order), else in listing order,
//    each as folder + "/" + name.
//  subfolders=true: the whole tree, each folder's pictures before its subfolders, depth
//    first, both in listing order; unreadable folders are skipped.
//  Listing order is the order of names (sortByName), whatever the file system.
QStringList collectPictures(const QString& pic_dir, bool subfolders);

// Pure: the page plan of count pictures in pages of pnum.
PagePlan ini_list(int count, int pnum);

// plist in the cache folder.
QString plistPath(const AppState& st);
bool writePlist(const QString& path, const PagePlan& plan);
// Pure: the plan held by plist's bytes; empty or garbage content gives nothing.
std::optional<PagePlan> parsePlist(const QByteArray& bytes);
// Missing, special (FIFO, folder), huge, empty or garbage files give nothing.
std::optional<PagePlan> readPlist(const QString& path);

// One scan of a folder, as a worker runs it: everything it needs is copied in.
struct ScanRequest {
    QString pic_dir;          // the folder to list
    bool subfolders = false;  // the whole tree (ml_son 1)
    QStringList tz_pic;       // dropped pictures, appended unless already listed
    int pnum = 30;            // pictures per page of the plan
    QString plistFile;        // where the page plan goes (its folder is made); empty: not written
};
struct ScanResult {
    QString pic_dir;   // the folder listed
    QStringList list;  // the new n_pics_dict
    bool plistWritten = false;
    bool cancelled = false;  // called off: nothing was written, the list is empty
};
// How often a scan asks whether it was called off while it lists a folder: once every
// this many names, so that a folder of millions is left early without a call per name.
inline constexpr int kScanCancelEvery = 0x4000;
// Any thread: lists, numbers and plans the pictures and writes plist. `cancelled` is
// asked now and then, also while the folder is still being listed (every
// kScanCancelEvery names); once it says yes the scan stops and writes nothing.
ScanResult scanPictures(const ScanRequest& request, const std::function<bool()>& cancelled = {});
// The request update_list makes for pic_dir from the state (toggle, drops, page size).
ScanRequest scanRequest(const AppState& st, const QString& pic_dir);
// GUI thread: takes a finished scan into the state (n_pics_dict, config.ini through
// savepath) and returns the count.
int takeScan(AppState& st, ScanResult&& result);

// Reads config.ini into the state (creating or repairing it), rescans pic_dir and
// returns the values in line order (pics_len is the rescan's count).
Settings loadconf(AppState& st);

// Scans pic_dir (plus the dropped pictures), rebuilds n_pics_dict, writes plist and
// config.ini, returns the count. Empty pic_dir: empties the list, writes nothing, 0.
int update_list(AppState& st, const QString& pic_dir);

// Folder choice once a folder is known (the dialog is the window's business):
// empties the cache, scans, resets y_ini. Returns the count. The caller shows the texts
// (st.hvar, st.hvar_pics); `enableStart` tells whether the start button is to be enabled
// and the count label recoloured hifg (count > 0; clear_pic then reset).
struct ChangeResult {
    int count = 0;
    bool enableStart = false;
};
// emptyCache is called to empty pictemp (the thumbnail service stops its writers first).
ChangeResult changelist(AppState& st, const QString& folder, const std::function<void()>& emptyCache);
// The two halves of a folder choice, for a scan that runs elsewhere in between: first
// empty the cache, make the folder pic_dir and the folder label's text, reset y_ini...
void chooseFolder(AppState& st, const QString& folder, const std::function<void()>& emptyCache);
// ...then, with the scan's count: pics_len, hvar_pics, clear_pic and what the window does.
ChangeResult folderScanned(AppState& st, int count);
// True when the folder's own entries include one with an accepted extension (stops at it).
bool hasPictureEntries(const QString& dir);

// What a drop asks of the start window.
struct DropStep {
    enum Kind { FolderChosen, EmptyFolder, PictureAdded, PictureAlreadyDropped, Unsupported };
    Kind kind;
    QString path;
    ChangeResult change;  // for FolderChosen
};
struct DropResult {
    QList<DropStep> steps;
    QString folderLabel;       // last label text set, empty when untouched
    bool folderLabelBlue = false;  // a picture was added: blue until the window is rebuilt
    bool startEnabled = false;   // some folder choice enabled the start button
};
inline const QString kNoPicturesInDroppedFolder = QStringLiteral("您拖拽的目录下没图片(不扫描子目录)");
inline const QString kHandPicked = QStringLiteral("当前列表中包括自选图片");
inline const QString kUnsupportedFile = QStringLiteral("不支持该文件，请重新选择");
inline const QString kChooseFolder = QStringLiteral("请选择图片目录");

// What a drop of one path asks for, given the state before it.
DropStep::Kind classifyDrop(const AppState& st, const QString& path);
// Drop of local paths on the start window. Sets st.hvar / st.hvar_pics as it goes.
DropResult tz_file(AppState& st, const QStringList& files, const std::function<void()>& emptyCache);

// Subfolder toggle. `countLabelIsZero`: the count label reads "0".
// Returns whether the start button must be disabled and the labels reset.
struct ToggleResult {
    int ml_son = 0;            // the toggle's new value
    bool resetLabels = false;  // count "0", folder label "请选择图片目录", start disabled
};
ToggleResult ml_all(AppState& st, bool countLabelIsZero);

}  // namespace glimora
