// The image list and the page plan: sorting names, scanning a folder, cutting pages and
// the plist file. Any thread.
#pragma once

#include "library/browsing.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glimora {

// Pure: true when the lower-cased name ends with one of the accepted picture extensions.
bool hasPictureSuffix(const QString& name);
// Pure: true when the lower-cased name ends with one of the video extensions (".mp4",
// ".mov", ".m4v", ".mkv", ".webm", ".3gp", ".avi"). Videos are listed and shown on the
// wall beside pictures, but the tools (merge, conversion) take pictures only.
bool hasVideoSuffix(const QString& name);
// Pure: what a folder's listing and a drop take: a picture or a video by its name.
bool hasListedSuffix(const QString& name);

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

// plist in the cache folder (mkpath).
QString plistPath();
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
    // Called first, on the scan's thread: empties the thumbnail cache when a folder is
    // chosen (the cache's own lock keeps its workers out).
    std::function<void()> emptyCacheFirst;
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
// True when the folder's own entries include one with an accepted extension (stops at it).
bool hasPictureEntries(const QString& dir);

}  // namespace glimora
