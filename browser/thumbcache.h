// The thumbnail cache in pictemp: thumbnails scaled to the column width, named by
// image-list index plus the picture's own extension (fallback ".png"), with a manifest
// recording which picture file each was made from. One service object, owned by the GUI
// thread; its worker pool writes only cache files and reports through queued signals.
#pragma once

#include "app/appstate.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace glimora {

// Thumbnail size for a picture of the given size and column width (never enlarged).
QSize sf(QSize picture, int sliew);

// "17.JPG" for index 17 of ".../a.JPG"; pictures without an extension give "17.png".
QString cacheFileName(int index, const QString& picturePath);
// "17.png".
QString fallbackFileName(int index);

class ThumbCache : public QObject {
    Q_OBJECT
public:
    explicit ThumbCache(const QString& cacheDir, QObject* parent = nullptr);
    ~ThumbCache() override;  // drops pending work and waits for running workers

    QString cacheDir() const;

    // Empties the cache folder (every file, plist included). No preparation started
    // before this call writes anything afterwards.
    void emptyCache();

    // Prepares page `page` of the plan in plist for the given image list, on both cores.
    // Blocks the caller but keeps the event loop turning; progress(done, total) is called
    // on the calling thread after each picture (total = pictures on the page), and once
    // more with done == total at the end. GUI thread.
    void changepic(int page, const QStringList& list, int sliew,
                   const std::function<void(int done, int total)>& progress = {});

    // True when the page's last picture has a valid thumbnail under its own name.
    bool pagePrepared(int page, const QStringList& list) const;

    // Starts the neighbour workers for the current page: t1 the next page, t2 the
    // previous page (wrapping). Returns at once; nextReady / previousReady follow.
    void xc_pic(int current, const QStringList& list, int sliew);
    bool t1Running() const;
    bool t2Running() const;

    // The readable thumbnail for the picture at `index` (own name, then fallback), or
    // empty text when there is none or it was made from another file.
    QString thumbnailFile(int index, const QString& picturePath) const;

signals:
    void nextReady();      // the next-page worker has finished
    void previousReady();  // the previous-page worker has finished

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The program's cache service (created on first use, for mkpath in the working directory).
ThumbCache& thumbCache();

}  // namespace glimora
