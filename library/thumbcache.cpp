#include "library/thumbcache.h"

#include "base/background.h"

#include "base/files.h"
#include "base/platform.h"
#include "library/thumbmanifest.h"
#include "library/imagelist.h"
#include "library/picture.h"
#include "library/video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMutex>
#include <QPointer>
#include <QRunnable>
#include <QScreen>
#include <QThread>

#include <climits>
#include <cmath>
#include <utility>

namespace glimora {

QSize sf(QSize picture, int sliew) {
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0) return picture;
    QSize size = picture;
    if (sliew > 0 && w >= sliew) size = QSize(sliew, qMax(1, int(double(sliew) / double(w) * double(h))));
    // Scaled down to what a cell can hold rather than refused by the wall.
    if (size.height() > kMaxThumbnailHeight) {
        size = QSize(qMax(1, int(double(kMaxThumbnailHeight) / double(h) * double(w))), kMaxThumbnailHeight);
    }
    if (size.width() > kMaxThumbnailWidth) {
        size = QSize(kMaxThumbnailWidth, qMax(1, int(double(kMaxThumbnailWidth) / double(w) * double(h))));
    }
    return size;
}

int thumbnailWidth(int sliew, qreal ratio) {
    if (sliew <= 0 || !(ratio > 1.0)) return sliew;
    const double pixels = std::round(double(sliew) * double(ratio));
    return pixels >= double(kMaxThumbnailWidth) ? kMaxThumbnailWidth : int(pixels);
}

QString cacheFileName(int index, const QString& picturePath) {
    // The extension as the file name shows it; a name that starts with its only dot
    // (".jpg") has none.
    const QString name = picturePath.mid(qMax(picturePath.lastIndexOf(QLatin1Char('/')),
                                              picturePath.lastIndexOf(QLatin1Char('\\'))) + 1);
    qsizetype lead = 0;
    while (lead < name.size() && name[lead] == QLatin1Char('.')) ++lead;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < lead || !canEncodeExtension(name)) return fallbackFileName(index);
    return QString::number(index) + name.mid(dot);
}

QString fallbackFileName(int index) {
    return QString::number(index) + QStringLiteral(".png");
}

std::optional<int> nextWorkerTarget(int current, int pages) {
    if (pages <= 1 || current < 0 || current >= pages) return std::nullopt;
    if (current + 1 == pages) return std::nullopt;  // forward from the last page wraps to page 0
    return current + 1;
}

std::optional<int> previousWorkerTarget(int current, int pages) {
    if (pages <= 1) return std::nullopt;
    if (current > 0 && current < pages) return current - 1;
    return pages - 1;
}

StagedCacheFile::StagedCacheFile(const QString& dir) : dir_(dir) {}

StagedCacheFile::~StagedCacheFile() = default;

bool StagedCacheFile::write(const QByteArray& bytes, QString* error) {
    file_ = std::make_unique<TempFile>(dir_);
    // Cache files are made again when lost: complete without waiting for the disk.
    if (file_->isOpen() && file_->write(bytes)) {
        file_->finishUnsynced();
        return true;
    }
    if (error) *error = file_->error().text();
    file_.reset();
    return false;
}

bool StagedCacheFile::commit(const QString& name, QString* error) {
    if (!file_) {
        if (error) *error = QStringLiteral("nothing written");
        return false;
    }
    // The name itself is replaced: a link there goes, its target stays untouched.
    const bool done = file_->replace(QDir(dir_).filePath(name));
    if (!done && error) *error = file_->error().text();
    file_.reset();
    return done;
}

bool cacheFolderUsable(const QString& dir) {
    const sys::Result<sys::FileStatus> st = sys::nameStatus(QFile::encodeName(dir));
    return st && st->directory;  // a link is no folder here: it does not follow
}

namespace {

// One picture of a page: what it is and where its thumbnail goes.
struct PictureJob {
    int index = -1;
    QString path;
    QString own;       // index + the picture's own extension
    QString fallback;  // index + ".png"
};

// A thumbnail made and encoded, not yet in the cache.
struct Made {
    QImage thumb;  // kept for the fallback encoding
    QByteArray bytes;
    ThumbRecord record;
};

// What each picture of a page looks like now (one look at each file).
QList<PictureStamp> stampsOf(const QList<int>& indices, const QStringList& list) {
    QList<PictureStamp> stamps;
    stamps.reserve(indices.size());
    for (int index : indices) {
        stamps.append(PictureStamp::of(index >= 0 && index < list.size() ? list[index] : QString()));
    }
    return stamps;
}

}  // namespace

// One preparation of one page. The fields under "guarded" belong to Impl::mutex.
struct Batch {
    quint64 generation = 0;
    QString dir;  // absolute cache folder
    int page = -1;
    int sliew = 0;  // column width in points
    int width = 0;  // what the thumbnails are made for, in pixels
    qreal ratio = 1.0;  // device pixels to a point
    QList<int> indices;
    QList<PictureJob> jobs;
    int total = 0;

    // guarded
    int remaining = 0;
    int done = 0;
    bool manifestDirty = false;

    // GUI thread only
    bool finishedSeen = false;
};
using BatchPtr = std::shared_ptr<Batch>;

struct ThumbCache::Impl {
    ThumbCache* q = nullptr;
    QString cacheDir;
    explicit Impl(Background& background)
        : pool(background, "thumbnails", qBound(2, QThread::idealThreadCount(), 4)),
          emptier(background, "thumbnail folder emptying"),
          reader(background, "thumbnail pages") {}

    // One picture per core; more threads would only hold more pictures in memory.
    Lane pool;
    Lane emptier;  // emptyCacheLater's removals, in the order asked
    Lane reader;   // the pages the wall shows, read in the order asked
    DecodeBudget budget{kThumbnailDecodeBudget};

    mutable QMutex mutex;  // manifest, batch counters, every rename into the cache
    // Each emptying makes the preparations started before it stale; looked at under the
    // mutex, so that no stale preparation renames anything into an emptied cache.
    Newest generation;
    mutable ThumbManifest manifest;
    QList<BatchPtr> active;

    // GUI thread only.
    BatchPtr t1, t2;
    int sequence = 0;
    // The pages asked for by changepic and not yet done.
    struct Request {
        BatchPtr batch;
        int page = -1;
        int reported = -1;
    };
    QList<Request> requests;
    std::function<void(int, int)> workerHook;  // each job takes its own copy
    qreal ratio = 0;  // 0: the wall's screen
    int showX = 0;    // the left edge of the wall's display

    QString absoluteDir() const { return QDir::current().absoluteFilePath(cacheDir); }

    // mutex held
    void ensureManifest(const QString& dir) const {
        if (!manifest.isFor(dir)) manifest.load(dir);
    }

    // mutex held: the valid cache name of a picture, checked against the file on disk;
    // with a width (pixels) at a device pixel ratio, only one that suits them.
    QString validNameLocked(const QString& dir, int index, const QString& path, const PictureStamp& stamp,
                            int width, qreal ratio) const {
        ensureManifest(dir);
        const QString name = manifest.validName(index, path, stamp, width, ratio);
        if (name.isEmpty() || !sys::pathStatus(QFile::encodeName(QDir(dir).filePath(name)))) return {};
        return name;
    }

    // mutex held: every picture has a thumbnail made from its current file (stamps), the
    // last one under its own name.
    bool preparedLocked(const QString& dir, const QList<int>& indices, const QStringList& list,
                        const QList<PictureStamp>& stamps, int width, qreal ratio) const {
        for (qsizetype k = 0; k < indices.size(); ++k) {
            const int index = indices[k];
            if (index < 0 || index >= list.size()) return false;
            const QString& path = list[index];
            const QString name = validNameLocked(dir, index, path, stamps[k], width, ratio);
            if (name.isEmpty()) return false;
            if (k == indices.size() - 1 && name != cacheFileName(index, path)) return false;
        }
        return true;
    }

    BatchPtr makeBatch(const QString& dir, const std::optional<PagePlan>& plan, std::optional<int> page,
                       const QStringList& list, int sliew, int priority);
    void runJob(const BatchPtr& b, int k);
    bool store(const BatchPtr& b, Made& made, const PictureJob& job);
    bool commitFile(const BatchPtr& b, int index, const QString& name, const QByteArray& bytes,
                    const ThumbRecord& rec);
    void complete(const BatchPtr& b);

    // GUI thread, queued from the workers.
    void onProgress(const BatchPtr& b, int done);
    void onFinished(const BatchPtr& b);
    void post(const BatchPtr& b, int done, bool finished) {
        QMetaObject::invokeMethod(
            q, [this, b, done, finished] { finished ? onFinished(b) : onProgress(b, done); },
            Qt::QueuedConnection);
    }
};

BatchPtr ThumbCache::Impl::makeBatch(const QString& dir, const std::optional<PagePlan>& plan,
                                     std::optional<int> page, const QStringList& list, int sliew,
                                     int priority) {
    auto b = std::make_shared<Batch>();
    b->dir = dir;
    b->sliew = sliew;
    b->ratio = q->pixelRatio();
    b->width = thumbnailWidth(sliew, b->ratio);
    if (page && plan && *page >= 0 && *page < plan->size()) {
        b->page = *page;
        b->indices = plan->at(*page);
        b->total = int(b->indices.size());
    }
    if (!b->indices.isEmpty() && !cacheFolderUsable(dir)) {
        qCWarning(lcGlimora) << "the thumbnail folder" << dir
                             << "is not a folder of its own (a link?): nothing written";
        b->indices.clear();
    }
    const QList<PictureStamp> stamps = stampsOf(b->indices, list);  // outside the lock
    QMutexLocker lock(&mutex);
    b->generation = generation.current();
    if (b->indices.isEmpty() || preparedLocked(dir, b->indices, list, stamps, b->width, b->ratio)) {
        lock.unlock();
        post(b, 0, true);
        return b;
    }
    // The same page asked for twice (both neighbours of a two-page plan, the start
    // button while a worker still runs): the second request joins the first.
    for (const BatchPtr& other : std::as_const(active)) {
        if (other->generation == b->generation && other->dir == dir && other->page == b->page &&
            other->indices == b->indices && other->sliew == sliew && other->width == b->width) {
            return other;
        }
    }
    for (int index : std::as_const(b->indices)) {
        PictureJob job;
        job.index = index;
        job.path = index >= 0 && index < list.size() ? list[index] : QString();
        job.own = cacheFileName(index, job.path);
        job.fallback = fallbackFileName(index);
        b->jobs.append(job);
    }
    b->remaining = int(b->jobs.size());
    active.append(b);
    lock.unlock();
    for (int k = 0; k < b->jobs.size(); ++k) {
        pool.post(
            [this, b, k, hook = workerHook] {
                if (hook) hook(b->page, k);
                runJob(b, k);
            },
            priority);
    }
    return b;
}

// Worker thread: one picture, a value in and a file out.
void ThumbCache::Impl::runJob(const BatchPtr& b, int k) {
    const PictureJob& job = b->jobs[k];
    const bool last = k == b->jobs.size() - 1;
    std::optional<Made> made;
    try {
        const PictureStamp stamp = PictureStamp::of(job.path);
        bool current = false;
        {
            QMutexLocker lock(&mutex);
            if (!generation.isCurrent(b->generation)) current = true;  // emptied meanwhile: nothing to do
            else if (stamp.exists) {
                const QString name = validNameLocked(b->dir, job.index, job.path, stamp, b->width, b->ratio);
                // The last picture must be under its own name, or the page stays unprepared.
                current = !name.isEmpty() && (!last || name == job.own);
            }
        }
        if (!current && stamp.exists) {
            QString error;
            const int width = b->width;
            // Thumbnails are kept in sRGB, whatever screen shows them: a tagged picture is
            // converted here, so the cache's files and manifest mean the same on any screen.
            std::optional<QImage> thumb = decodeThumbnail(job.path, [width](QSize s) { return sf(s, width); },
                                                          &budget, &error, colour::ColourTarget::srgb());
            if (thumb) {
                // Videos and motion photos carry their mark in the tile itself.
                if (hasVideoSuffix(job.path))
                    drawTileMark(*thumb, TileMark::Video);
                else if (findMotionVideo(job.path))
                    drawTileMark(*thumb, TileMark::Motion);
                Made m;
                m.thumb = std::move(*thumb);
                m.record = ThumbRecord{QString(), job.path, stamp};
                m.record.width = b->width;
                m.record.ratio = b->ratio > 1.0 ? double(b->ratio) : 1.0;
                if (auto bytes = encodePicture(m.thumb, job.own, &error)) m.bytes = std::move(*bytes);
                made = std::move(m);
            } else {
                qCInfo(lcGlimora) << "no thumbnail:" << error;
            }
        } else if (!stamp.exists) {
            qCInfo(lcGlimora) << "no thumbnail, picture missing:" << job.path;
        }
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "thumbnail of" << job.path << "failed:" << e.what();
        made.reset();
    }

    if (made) store(b, *made, job);
    releaseThreadBuffers();
    complete(b);
}

// Worker thread: the thumbnail under its own name, or as PNG under the fallback name.
bool ThumbCache::Impl::store(const BatchPtr& b, Made& made, const PictureJob& job) {
    if (!made.bytes.isEmpty()) {
        ThumbRecord rec = made.record;
        rec.name = job.own;
        if (commitFile(b, job.index, job.own, made.bytes, rec)) return true;
    }
    QString error;
    const std::optional<QByteArray> png = encodePicture(made.thumb, job.fallback, &error);
    if (!png) {
        qCWarning(lcGlimora) << "thumbnail not written:" << error;
        return false;
    }
    ThumbRecord rec = made.record;
    rec.name = job.fallback;
    return commitFile(b, job.index, job.fallback, *png, rec);
}

// Worker thread: writes the file under a temporary name, then renames it into place, but
// only while the cache still belongs to the generation that asked for it. A failed write
// leaves the old file as it was and the thumbnail counts as not made.
bool ThumbCache::Impl::commitFile(const BatchPtr& b, int index, const QString& name,
                                  const QByteArray& bytes, const ThumbRecord& rec) {
    {
        QMutexLocker lock(&mutex);
        if (!generation.isCurrent(b->generation)) return true;  // emptied meanwhile: not even a temporary
    }
    StagedCacheFile file(b->dir);
    QString error;
    if (!file.write(bytes, &error)) {
        qCWarning(lcGlimora) << "thumbnail" << QDir(b->dir).filePath(name) << "not written:" << error;
        return false;
    }
    QMutexLocker lock(&mutex);
    if (!generation.isCurrent(b->generation)) return true;  // dropped on purpose: no fallback either
    if (!file.commit(name, &error)) {
        qCWarning(lcGlimora) << "thumbnail" << QDir(b->dir).filePath(name) << "not written:" << error;
        return false;
    }
    ensureManifest(b->dir);
    manifest.set(index, rec);
    b->manifestDirty = true;
    return true;
}

// Worker thread: one picture of the batch is done (made, skipped or dropped).
void ThumbCache::Impl::complete(const BatchPtr& b) {
    bool finished = false;
    int done = 0;
    {
        QMutexLocker lock(&mutex);
        --b->remaining;
        done = ++b->done;
        finished = b->remaining == 0;
        if (finished) {
            if (b->manifestDirty && generation.isCurrent(b->generation) && manifest.isFor(b->dir)) manifest.save();
            active.removeOne(b);
        }
    }
    post(b, done, false);
    if (finished) post(b, done, true);
}

void ThumbCache::Impl::onProgress(const BatchPtr& b, int done) {
    QList<std::pair<int, int>> reports;  // emitted after the loop: a receiver may ask again
    for (Request& r : requests) {
        if (r.batch != b || done <= r.reported) continue;
        r.reported = done;
        reports.append({r.page, done});
    }
    for (const auto& [page, n] : reports) emit q->pageProgress(page, n, b->total);
}

void ThumbCache::Impl::onFinished(const BatchPtr& b) {
    b->finishedSeen = true;
    QList<Request> ended;
    for (qsizetype i = 0; i < requests.size();) {
        if (requests[i].batch == b) ended.append(requests.takeAt(i));
        else ++i;
    }
    for (const Request& r : std::as_const(ended)) {
        // Also an already prepared page fills the bar.
        if (b->total > 0 && r.reported != b->total) emit q->pageProgress(r.page, b->total, b->total);
        emit q->pageDone(r.page);
    }
    // Only the latest pair is observed; a worker of an earlier pair finishes silently.
    // From here on the wall's paging key of that side acts (one pressed before was
    // dropped); the log says when, for whoever drives the wall from outside.
    const QString prepared = b->page >= 0 ? QStringLiteral("page %1").arg(b->page) : QStringLiteral("no page");
    if (b == t1) {
        qCInfo(lcGlimora).noquote() << "next-page worker ended," << prepared;
        emit q->nextReady();
    }
    if (b == t2) {
        qCInfo(lcGlimora).noquote() << "previous-page worker ended," << prepared;
        emit q->previousReady();
    }
}

ThumbCache::ThumbCache(Background& background, const QString& cacheDir, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(background)) {
    d->q = this;
    d->cacheDir = cacheDir;
}

ThumbCache::~ThumbCache() {
    {
        QMutexLocker lock(&d->mutex);
        d->generation.dropAll();
    }
    d->pool.clear();
    // Workers waiting for decode memory give up; only decodes under way are finished.
    d->budget.close();
    d->pool.wait();
    d->emptier.wait();
    d->reader.wait();
}

QString ThumbCache::cacheDir() const {
    return d->cacheDir;
}

namespace {

// Empties the cache folder and makes it again. Emptying must not reach into the folder a
// link points to: the link itself goes.
void emptyFolder(const QString& dir) {
    const sys::Result<sys::FileStatus> st = sys::nameStatus(QFile::encodeName(dir));
    if (st && !st->link) delete_dirs(dir);
    ownFolder(dir);
}

}  // namespace

void ThumbCache::emptyCache() {
    const QString dir = d->absoluteDir();
    QMutexLocker lock(&d->mutex);
    d->generation.dropAll();  // from here on no earlier preparation renames anything into the cache
    d->active.clear();
    d->manifest.reset(dir);
    emptyFolder(dir);
}

void ThumbCache::emptyCacheLater() {
    const QString dir = d->absoluteDir();
    {
        QMutexLocker lock(&d->mutex);
        d->generation.dropAll();
        d->active.clear();
        d->manifest.reset(dir);
    }
    d->emptier.post([this, dir] {
        // Under the lock, as emptyCache: no worker renames into the folder meanwhile.
        QMutexLocker lock(&d->mutex);
        emptyFolder(dir);
    });
}

void ThumbCache::waitForEmptying() {
    d->emptier.wait();
}

void ThumbCache::changepic(int page, const QStringList& list, int sliew) {
    const QString dir = d->absoluteDir();
    const std::optional<PagePlan> plan = readPlist(QDir(dir).filePath(QStringLiteral("plist")));
    BatchPtr b = d->makeBatch(dir, plan, page, list, sliew, INT_MAX);
    Impl::Request r{b, page, -1};
    {
        QMutexLocker lock(&d->mutex);
        r.reported = b->jobs.isEmpty() ? -1 : b->done;  // a joined batch may be under way
    }
    // The batch reports by queued calls, so nothing of it reaches this thread before the
    // request is noted.
    d->requests.append(r);
}

qreal ThumbCache::pixelRatio() const {
    if (d->ratio > 0) return d->ratio;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1.0;
    QScreen* screen = QGuiApplication::screenAt(QPoint(d->showX, 0));
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void ThumbCache::setPixelRatio(qreal ratio) {
    d->ratio = ratio > 0 ? ratio : 0;
}

bool ThumbCache::pagePrepared(int page, const QStringList& list, int sliew) const {
    const QString dir = d->absoluteDir();
    const std::optional<PagePlan> plan = readPlist(QDir(dir).filePath(QStringLiteral("plist")));
    if (!plan || page < 0 || page >= plan->size()) return false;
    const QList<int>& indices = plan->at(page);
    if (indices.isEmpty()) return true;
    const QList<PictureStamp> stamps = stampsOf(indices, list);
    QMutexLocker lock(&d->mutex);
    const qreal ratio = pixelRatio();
    const int width = sliew > 0 ? thumbnailWidth(sliew, ratio) : 0;
    return d->preparedLocked(dir, indices, list, stamps, width, ratio);
}

void ThumbCache::xc_pic(int current, const QStringList& list, int sliew) {
    const QString dir = d->absoluteDir();
    const std::optional<PagePlan> plan = readPlist(QDir(dir).filePath(QStringLiteral("plist")));
    const int pages = plan ? int(plan->size()) : 0;
    // Newer pairs go before older ones still queued; the next page before the previous.
    d->sequence = qMin(d->sequence + 2, INT_MAX - 2);
    d->t1 = d->makeBatch(dir, plan, nextWorkerTarget(current, pages), list, sliew, d->sequence + 1);
    d->t2 = d->makeBatch(dir, plan, previousWorkerTarget(current, pages), list, sliew, d->sequence);
}

bool ThumbCache::t1Running() const {
    return d->t1 && !d->t1->finishedSeen;
}

bool ThumbCache::t2Running() const {
    return d->t2 && !d->t2->finishedSeen;
}

QString ThumbCache::thumbnailFile(int index, const QString& picturePath, int sliew) const {
    const QString dir = d->absoluteDir();
    const PictureStamp stamp = PictureStamp::of(picturePath);
    const qreal ratio = pixelRatio();
    const int width = sliew > 0 ? thumbnailWidth(sliew, ratio) : 0;
    QMutexLocker lock(&d->mutex);
    const QString name = d->validNameLocked(dir, index, picturePath, stamp, width, ratio);
    return name.isEmpty() ? QString() : QDir(dir).filePath(name);
}

QImage readThumbnailFile(const QString& file) {
    QImageReader reader(file);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxThumbnailWidth || size.height() > kMaxThumbnailHeight)) return {};
    return reader.read();
}

void ThumbCache::readPage(QList<PageThumbnail> pictures, int sliew, const colour::ColourTarget& target,
                          QObject* receiver, std::function<void(QList<PageThumbnail>)> done) {
    // What depends on the screen and the working directory is settled here.
    const QString dir = d->absoluteDir();
    const qreal ratio = pixelRatio();
    const int width = sliew > 0 ? thumbnailWidth(sliew, ratio) : 0;
    const QPointer<QObject> to(receiver);
    d->reader.post([this, dir, ratio, width, target, to, pictures = std::move(pictures),
                     done = std::move(done)]() mutable {
        for (PageThumbnail& p : pictures) {
            if (!to) return;  // nobody is waiting any more
            const PictureStamp stamp = PictureStamp::of(p.path);
            QString name;
            {
                QMutexLocker lock(&d->mutex);
                name = d->validNameLocked(dir, p.index, p.path, stamp, width, ratio);
            }
            if (name.isEmpty()) continue;
            p.image = readThumbnailFile(QDir(dir).filePath(name));
            // Thumbnails are sRGB; the screen may not be.
            if (!p.image.isNull()) colour::convertToTarget(p.image, colour::ColourSource::srgb(), target);
        }
        // Through the cache, which outlives this thread; the receiver is asked after on its
        // own thread.
        QMetaObject::invokeMethod(
            this,
            [to, pictures = std::move(pictures), done = std::move(done)]() mutable {
                if (to) done(std::move(pictures));
            },
            Qt::QueuedConnection);
    });
}

void ThumbCache::waitForReading() {
    d->reader.wait();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ThumbCache::waitForWorkers() {
    d->pool.wait();
    // Their last reports are queued for this thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void ThumbCache::setShowX(int show_x) {
    d->showX = show_x;
}

void ThumbCache::setWorkerHook(std::function<void(int page, int position)> hook) {
    d->workerHook = std::move(hook);
}

}  // namespace glimora
