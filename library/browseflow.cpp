/*
 * Drives the start window's browsing flows in two halves: a first call updates the settings and
 * the Browsing state and returns a ScanRequest, and a matching "Scanned" call takes the ScanResult
 * in through takeScan. takeScan is the only place the list is replaced and the folder saved with
 * its count. For drops, runDrop works only on the copies in its DropRequest, so it can run off the
 * GUI thread together with its scan. tz_file then applies that outcome to the live ConfigFile and
 * Browsing.
 */
#include "library/browseflow.h"

#include "base/settings.h"

#include "base/platform.h"

#include <QFile>
#include <utility>

namespace glimora {

ScanRequest scanRequest(const Settings& settings, const Browsing& b, const QString& pic_dir) {
    ScanRequest q;
    q.pic_dir = pic_dir;
    // Only the value 1 turns subfolder scanning on; any other stored value scans the folder alone.
    q.subfolders = settings.ml_son == 1;
    q.tz_pic = b.tz_pic;
    q.pnum = settings.pnum;
    q.plistFile = plistPath();
    return q;
}

int takeScan(ConfigFile& conf, Browsing& b, ScanResult&& r) {
    b.n_pics_dict = std::move(r.list);
    // The list is replaced even when pic_dir is empty, but nothing is saved and 0 is returned,
    // whatever the list holds.
    if (r.pic_dir.isEmpty()) return 0;
    const int count = int(b.n_pics_dict.size());
    savepath(conf, r.pic_dir, count);
    return count;
}

std::optional<ScanRequest> loadconf(ConfigFile& conf, Browsing& b) {
    bool scanDue = false;
    const Settings loaded = loadSettings(conf, &scanDue);
    // The list is emptied before deciding whether a scan is due, so a start with no scan shows an
    // empty list.
    b.n_pics_dict.clear();
    if (!scanDue) return std::nullopt;
    // When a scan is due, pics_len stays 0 even if the settings name no folder and no scan is
    // returned.
    conf.settings.pics_len = 0;  // until the scan says
    if (loaded.pic_dir.isEmpty()) return std::nullopt;
    return scanRequest(conf.settings, b, loaded.pic_dir);
}

int loadconfScanned(ConfigFile& conf, Browsing& b, ScanResult&& result) {
    const int count = takeScan(conf, b, std::move(result));
    conf.settings.pics_len = count;
    return count;
}

ScanRequest changelist(ConfigFile& conf, Browsing& b, const QString& folder, EmptyCache emptyCache) {
    conf.settings.pic_dir = folder;
    // A new folder always opens the wall on its first page.
    b.y_ini = 0;
    ScanRequest q = scanRequest(conf.settings, b, folder);
    q.emptyCacheFirst = std::move(emptyCache);
    return q;
}

namespace {

ChangeResult folderScanned(ConfigFile& conf, Browsing& b, int count) {
    ChangeResult r;
    conf.settings.pics_len = count;
    r.count = count;
    // A count of 0 leaves the start button disabled and clear_pic as it was.
    if (count != 0) {
        r.enableStart = true;
        b.clear_pic = 0;
    }
    return r;
}

}  // namespace

ChangeResult changelistScanned(ConfigFile& conf, Browsing& b, ScanResult&& result) {
    return folderScanned(conf, b, takeScan(conf, b, std::move(result)));
}

DropOutcome runDrop(const DropRequest& request, const std::function<bool()>& cancelled) {
    DropOutcome out;
    out.pic_dir = request.settings.pic_dir;
    out.tz_pic = request.tz_pic;
    bool rescan = false;
    for (const QString& path : request.paths) {
        const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(path));
        if (st && st->directory) {
            if (hasPictureEntries(path)) {
                out.pic_dir = path;
                out.folderLabel = path;
                out.folderChosen = true;
                rescan = true;
            } else {
                out.folderLabel = kNoPicturesInDroppedFolder;
            }
        } else if (hasListedSuffix(path)) {
            // A repeated picture is skipped entirely: it neither requests a rescan nor changes the
            // folder label.
            if (out.tz_pic.contains(path)) continue;  // dropped before: nothing changes
            out.tz_pic << path;
            out.folderLabel = kHandPicked;
            out.folderLabelBlue = true;
            rescan = true;
        } else {
            out.folderLabel = kUnsupportedFile;
        }
    }
    // With nothing to scan, scan stays empty, and pic_dir and tz_pic are returned exactly as they
    // came in.
    if (!rescan) return out;
    // A fresh Browsing is enough here, because scanRequest reads only tz_pic from it.
    Browsing scanned;
    scanned.tz_pic = out.tz_pic;
    ScanRequest q = scanRequest(request.settings, scanned, out.pic_dir);
    // The thumbnail cache is emptied only when a dropped folder replaced pic_dir, not when
    // pictures alone were added.
    if (out.folderChosen) q.emptyCacheFirst = request.emptyCache;
    out.scan = scanPictures(q, cancelled);
    return out;
}

DropResult tz_file(ConfigFile& conf, Browsing& b, DropOutcome&& outcome) {
    DropResult r;
    r.folderLabel = outcome.folderLabel;
    r.folderLabelBlue = outcome.folderLabelBlue;
    b.tz_pic = outcome.tz_pic;
    if (outcome.folderChosen) {
        conf.settings.pic_dir = outcome.pic_dir;
        b.y_ini = 0;
    }
    if (outcome.scan) {
        const int count = takeScan(conf, b, std::move(*outcome.scan));
        conf.settings.pics_len = count;
        // Only a folder choice can enable start; dropped pictures change the count but not the
        // button.
        if (outcome.folderChosen) r.startEnabled = folderScanned(conf, b, count).enableStart;
    }
    // The count comes from the list itself, so a drop that needed no scan still reports the
    // current size.
    r.count = int(b.n_pics_dict.size());
    return r;
}

ToggleResult ml_all(ConfigFile& conf, bool countLabelIsZero) {
    ToggleResult r;
    Settings& s = conf.settings;
    if (s.ml_son == 0) {
        s.ml_son = 1;
    } else {
        s.ml_son = 0;
        // Turning the toggle on never asks for a reset; turning it off asks only when the count
        // label is not already "0".
        if (!countLabelIsZero) r.resetLabels = true;
    }
    r.ml_son = s.ml_son;
    saveconf(conf, s);
    return r;
}

}  // namespace glimora
