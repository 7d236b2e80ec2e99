// The thumbnail cache in pictemp: thumbnails scaled to the column width, named by
// image-list index plus the picture's own extension (fallback ".png"), with a manifest
// recording which picture file each was made from. One service object, owned by the GUI
// thread; its worker pool writes only cache files and reports through queued signals.
// The free functions are pure and may be called from any thread.
#pragma once

#include "base/atomicfile.h"
#include "library/colour.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace glimora {

class Background;

// The largest thumbnail the wall shows (its cells refuse larger files).
inline constexpr int kMaxThumbnailWidth = 20000;
inline constexpr int kMaxThumbnailHeight = 100000;

// Thumbnail size for a picture of the given size and column width (never enlarged).
// Truncated toward zero; a side that would come to 0 is kept at 1 pixel. Without a
// column width (sliew <= 0) the picture keeps its size. A result beyond the largest
// thumbnail the wall shows is scaled down to fit it (a picture of 500 x 399000 in a
// column of 960 gives 125 x 100000).
QSize sf(QSize picture, int sliew);

// The width thumbnails are made for, in pixels, for a column width in points on a screen
// of the given device pixel ratio: the column width itself up to a ratio of 1, else that
// many device pixels (960 at ratio 2 gives 1920).
int thumbnailWidth(int sliew, qreal ratio);

// The name a thumbnail is written under: "17.JPG" for index 17 of ".../a.JPG", the
// picture's own extension with its letter case, when that format can be written quickly
// (JPEG, PNG, GIF, BMP, TIFF, WebP); else the fallback name ("17.png" for ".../a.heic",
// and for pictures without an extension).
QString cacheFileName(int index, const QString& picturePath);
// "17.png".
QString fallbackFileName(int index);

// The page the next-page worker (t1) and the previous-page worker (t2) prepare when the
// wall shows page `current` of a plan of `pages` pages; nothing when there is none to
// prepare (a single page, the last page forward, an index beyond the plan forward).
std::optional<int> nextWorkerTarget(int current, int pages);
std::optional<int> previousWorkerTarget(int current, int pages);

// The manifest's file name in the cache folder.
inline constexpr const char* kThumbManifest = "manifest.json";

// A file on its way into the cache folder: written whole into a temporary of that folder
// (without a name where the file system allows, so that a killed run leaves nothing),
// then renamed over its name. The name never shows an empty or partial file, and a
// symbolic link of that name is replaced as a link, never written through. The
// temporary is removed unless committed. Any thread.
class StagedCacheFile {
public:
    explicit StagedCacheFile(const QString& dir);
    ~StagedCacheFile();
    StagedCacheFile(const StagedCacheFile&) = delete;
    StagedCacheFile& operator=(const StagedCacheFile&) = delete;

    // Writes every byte into a new temporary and closes it; false with the system's
    // reason (and no temporary left) when any step fails.
    bool write(const QByteArray& bytes, QString* error);
    // Renames the written temporary over dir/name; false with the system's reason.
    bool commit(const QString& name, QString* error);

private:
    QString dir_;
    std::unique_ptr<TempFile> file_;  // while one is written and not yet committed
};

// A cached thumbnail file read back: nothing when it is unreadable or larger than any
// thumbnail the wall shows (a broken or foreign file). Any thread.
QImage readThumbnailFile(const QString& file);

// One picture of a page as the wall places it, and its thumbnail once read.
struct PageThumbnail {
    int position = 0;  // on the page, from 0
    int index = 0;     // in the image list
    QString path;
    QImage image;      // null when the picture has no usable thumbnail (no cell)
};

// True when the cache folder is a folder of its own: not a symbolic link (to a folder
// the cache must never write into or empty) and not a file.
bool cacheFolderUsable(const QString& dir);

class ThumbCache : public QObject {
    Q_OBJECT
public:
    // cacheDir may be relative: it is resolved against the working directory at each use.
    // The workers are lanes of `background`, which must outlive the cache.
    ThumbCache(Background& background, const QString& cacheDir, QObject* parent = nullptr);
    ~ThumbCache() override;  // drops pending work and waits for running workers

    QString cacheDir() const;

    // Empties the cache folder (every file, plist included) and creates it when missing.
    // No preparation started before this call writes anything afterwards. A symbolic
    // link in place of the folder is removed (what it points to is left alone) and a
    // real folder made.
    void emptyCache();
    // The same, the folder emptied on a thread of the cache's own: returns at once, and no
    // earlier preparation writes anything afterwards. waitForEmptying waits for it (a
    // folder scan does, before it writes plist). Any thread.
    void emptyCacheLater();
    void waitForEmptying();

    // Starts preparing page `page` of the plan in plist for the given image list, on both
    // cores, and returns at once: every picture without a thumbnail made from its current
    // file by today's rule gets one. Decodes run at once only as far as their estimated
    // memory fits kThumbnailDecodeBudget. Nothing is written while the cache folder is a
    // symbolic link. pageProgress(page, done, total) follows after each picture, decoded
    // or skipped (total = pictures on the page), the last with done == total (also for an
    // already prepared page), then pageDone(page). GUI thread.
    // sliew is the column width in points; thumbnails are made for
    // thumbnailWidth(sliew, pixelRatio()), and remade when made at another device pixel
    // ratio (above ratio 1 also when made for another width).
    void changepic(int page, const QStringList& list, int sliew);

    // The device pixel ratio thumbnails are made for: the one set, else that of the
    // screen the wall shows on (the screen at show_x), 1 without a screen.
    qreal pixelRatio() const;
    // The left edge of the display the wall shows on (show_x). GUI thread.
    void setShowX(int show_x);
    // 0 goes back to the wall's screen. GUI thread.
    void setPixelRatio(qreal ratio);

    // True when every picture of the page has a thumbnail made from its current file
    // (size and modification time: one look at each picture), the last one under its
    // own name; with a column width (points), only thumbnails that suit it at today's
    // device pixel ratio count.
    bool pagePrepared(int page, const QStringList& list, int sliew = 0) const;

    // Starts the neighbour workers for the current page: t1 the next page, t2 the
    // previous page (wrapping). Returns at once; nextReady / previousReady follow, also
    // when there is nothing to prepare. A worker of an earlier pair that is still running
    // goes on writing its page but no longer signals.
    void xc_pic(int current, const QStringList& list, int sliew);
    bool t1Running() const;
    bool t2Running() const;

    // The readable thumbnail for the picture at `index` (absolute path of the file under
    // its own name or the fallback name), or empty text when there is none or it was
    // made from another file (or, with a column width in points, for another width).
    QString thumbnailFile(int index, const QString& picturePath, int sliew = 0) const;

    // Reads the thumbnails of a page's pictures (their position, index and path filled
    // in) as thumbnailFile finds them, on a thread of the cache's own, converted from sRGB
    // to the colours of `target`, and hands them to `done` on receiver's thread, in the
    // order given. Nothing is delivered once receiver is gone. GUI thread.
    void readPage(QList<PageThumbnail> pictures, int sliew, const colour::ColourTarget& target, QObject* receiver,
                  std::function<void(QList<PageThumbnail>)> done);
    // Waits for the pages still being read, and delivers them. GUI thread.
    void waitForReading();

    // Waits until every worker started so far has finished, those of earlier pairs too,
    // and delivers their last reports, so that t1Running and t2Running are current.
    // GUI thread; a worker held back by the hook below must be let go first.
    void waitForWorkers();
    // Test seam: each worker calls the hook first, on its own thread, with the page and the
    // picture's position in it; the hook may block to hold that worker back. Applies to
    // preparations started afterwards. GUI thread.
    void setWorkerHook(std::function<void(int page, int position)> hook);

signals:
    void pageProgress(int page, int done, int total);  // of a page asked for by changepic
    void pageDone(int page);                           // that page's preparation has ended
    void nextReady();      // the next-page worker has finished
    void previousReady();  // the previous-page worker has finished

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The program's cache service for "pictemp" in the working directory (created on first
// use, owned by the application object). GUI thread.


}  // namespace glimora
