#include "library/docconvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSet>
#include <QThread>

#include <deque>
#include <exception>
#include <vector>

#include "base/atomicfile.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/folder.h"
#include "library/mupdfdocument.h"
#include "library/pagerecord.h"
#include "library/pngwriter.h"
#include "library/toolrequests.h"

namespace glimora {

namespace {

// Pictures made but not yet written, in bytes of pixels: beyond this the run waits for
// the encoders before it makes the next one.
constexpr qint64 kQueuedBytes = qint64(384) << 20;

// A system error as a run's failure: its kind, `what`, then its number and text.
Failure systemFailure(const sys::Error& err, const char* what, QString subject = {}, int index = -1) {
    return docFailure(failureKindOf(err), what, QStringLiteral("%1: %2").arg(err.code()).arg(err.text()),
                      std::move(subject), index);
}

// The output folder of a run: the save folder as the user named it (made when missing),
// then each level below it opened without following a link and made when missing, then
// locked for this run. Every later write, removal and listing of the run goes relative
// to the descriptor, so a folder swapped for a link mid-run is never written through.
Folder openOutputFolder(const QString& saveFolder, const QStringList& levels, Failure* error) {
    Folder at = Folder::open(saveFolder);
    if (!at.isOpen() && at.error().is(sys::Error::Kind::NotFound) && sys::makeFolders(QFile::encodeName(saveFolder)))
        at = Folder::open(saveFolder);
    if (!at.isOpen()) {
        *error = systemFailure(at.error(), convfail::kSaveFolder, QDir::toNativeSeparators(saveFolder));
        return Folder();
    }
    for (const QString& level : levels) {
        Folder next = at.child(level, true);
        if (!next.isOpen()) {
            const sys::Error& err = next.error();
            *error = err.is(sys::Error::Kind::IsLink)
                         ? docFailure(Failure::Kind::NotWritable, convfail::kFolderLink, err.text(), next.path())
                     : err.is(sys::Error::Kind::NotFolder)
                         ? docFailure(Failure::Kind::NotWritable, convfail::kFolderTaken, err.text(), next.path())
                         : systemFailure(err, convfail::kFolderMake, next.path());
            return Folder();
        }
        at = std::move(next);
    }
    if (!at.tryLock()) {
        *error = docFailure(Failure::Kind::Busy, convfail::kFolderBusy, {}, at.path());
        return Folder();
    }
    // What an earlier, killed run left there.
    removeStaleTemporaries(at);
    return at;
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1 << 20), 'f', 1); }

// A PNG file made on a pool thread: the bytes, or why there are none.
struct Encoded {
    QByteArray bytes;
    Failure error;
};

// Writes the pictures of a run in order as "{i}.png": each is encoded on the run's thread
// pool and written here as soon as all before it are. At most a few pictures (and
// kQueuedBytes of pixels) are held at once, however long the document. Stops at the
// first failure.
class OrderedWriter {
public:
    OrderedWriter(const Folder& folder, int maximum, const ConvertProgress& progress, PngStyle style,
                  const ConvertLimits& limits, Lane* encoders)
        : folder_(folder), maximum_(maximum), progress_(progress), style_(style), limits_(limits),
          encoders_(encoders) {}
    ~OrderedWriter() {
        for (Pending& p : queue_) p.future.waitForFinished();
    }

    int written() const { return next_; }
    qint64 bytesWritten() const { return bytes_; }
    // Why the run stopped: a bound (convfail::kOutputBound, kDiskReserve), or a picture
    // not written (convfail::kWrite, naming its file, its index that of the picture).
    const Failure& error() const { return error_; }
    bool failed() const { return error_.failed(); }
    // The run stopped at a bound (pages, bytes, disk), not at a fault of a picture.
    bool stoppedAtBound() const { return bound_; }
    const PageRecord& record() const { return record_; }

    void submit(Raster raster) {
        const qint64 bytes = raster.bytes();
        const int capacity = (encoders_ ? encoders_->width() : 1) + 2;
        while (!failed() && !queue_.empty() && (int(queue_.size()) >= capacity || queued_ + bytes > kQueuedBytes))
            writeNext();
        if (failed()) return;
        const PngStyle style = style_;
        queued_ += bytes;
        auto encode = [style, r = std::make_shared<Raster>(std::move(raster))] {
            Encoded e;
            try {
                Outcome<QByteArray> png = encodePng(r->pixels(), style, PngColour::srgb());
                if (png) e.bytes = std::move(png).value();
                else e.error = png.failure();
            } catch (const std::exception&) {
                e.error = docFailure(Failure::Kind::OutOfMemory, docfail::kMemory);
            }
            return e;
        };
        queue_.push_back({bytes, encoders_ ? encoders_->run(std::move(encode)) : QtFuture::makeReadyFuture(encode())});
        while (!failed() && !queue_.empty() && queue_.front().future.isFinished()) writeNext();
    }

    void finish() {
        while (!failed() && !queue_.empty()) writeNext();
    }

    // Which picture failed, for the caller's message: the index of the next one to write.
    int failedIndex() const { return next_; }

private:
    struct Pending {
        qint64 bytes;
        QFuture<Encoded> future;
    };

    bool stopAtBound(Failure why) {
        bound_ = true;
        error_ = why;
        return false;
    }

    // Whether `size` more bytes may be written: within what this document may produce,
    // and leaving the disk its reserve.
    bool mayWrite(qint64 size) {
        if (bytes_ + size > limits_.maxBytes) {
            return stopAtBound(docFailure(Failure::Kind::TooLarge, convfail::kOutputBound,
                                          QStringLiteral("%1 MB, %2 MB written").arg(limits_.maxBytes >> 20).arg(megabytes(bytes_))));
        }
        const qint64 free = sys::freeBytes(folder_.fd());
        if (free >= 0 && free - size < limits_.diskReserve) {
            return stopAtBound(docFailure(Failure::Kind::NoSpace, convfail::kDiskReserve,
                                          QStringLiteral("%1 MB free, %2 MB written").arg(megabytes(free)).arg(megabytes(bytes_))));
        }
        return true;
    }

    // Picture `path` was not written, for `cause`; the index is set by the run.
    static Failure notWritten(const Failure& cause, const QString& path) {
        return docFailure(cause.kind, convfail::kWrite, cause.detail, path);
    }

    void writeNext() {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= p.bytes;
        // The picture may still be encoding: it is waited for. A job dropped unrun (the
        // program ending) leaves its future finished without a value.
        p.future.waitForFinished();
        const Encoded e = p.future.resultCount() > 0
                              ? p.future.result()
                              : Encoded{{}, docFailure(Failure::Kind::Other, convfail::kDropped)};
        const QString name = QString::number(next_) + QStringLiteral(".png");
        const QString path = folder_.pathOf(name);
        if (e.bytes.isEmpty()) {
            error_ = notWritten(e.error ? e.error : docFailure(Failure::Kind::Other, pngfail::kEncode), path);
            return;
        }
        if (!mayWrite(e.bytes.size())) return;
        // A link planted under an output name is replaced as a link, never written through.
        TempFile tmp(folder_);
        tmp.copyModeFrom(name);
        if (!tmp.isOpen() || !tmp.write(e.bytes) || !tmp.finish() || !tmp.replace(path)) {
            qCWarning(lcGlimora).noquote() << "cannot write" << path + QStringLiteral(":") << tmp.errorString();
            error_ = notWritten(systemFailure(tmp.error(), convfail::kWriteFile), path);
            return;
        }
        if (const sys::Result<sys::FileStatus> st = sys::status(tmp.fd())) record_.add(name, *st);
        bytes_ += e.bytes.size();
        ++next_;
        if (progress_) progress_(next_, maximum_);
    }

    const Folder& folder_;
    int maximum_;
    const ConvertProgress& progress_;
    PngStyle style_;
    ConvertLimits limits_;
    Lane* encoders_;
    std::deque<Pending> queue_;
    qint64 queued_ = 0;
    int next_ = 0;
    qint64 bytes_ = 0;
    bool bound_ = false;
    PageRecord record_;
    Failure error_;
};

// After a run that wrote pictures, or found none to write: the pictures an earlier
// conversion into the folder wrote and this run did not write again go (only where the
// record shows they are the earlier run's, unchanged), so that the folder never shows the
// pictures of two documents as one set; and the folder's record names this run's.
void settleRecord(const Folder& folder, const PageRecord& earlier, const PageRecord& written,
                  const QString& document) {
    if (written.size() == 0 && earlier.size() == 0) return;
    QSet<QString> keep;
    for (int i = 0; i < written.size(); ++i) keep.insert(QString::number(i) + QStringLiteral(".png"));
    earlier.removeAllBut(folder, keep);
    written.write(folder, QFileInfo(document).absoluteFilePath());  // a failure is logged there
}

// Why a conversion could not go on, as the run reports it.
ConvertResult failure(ConvertResult r, Failure error) {
    r.ok = false;
    qCWarning(lcGlimora).noquote() << "document conversion:" << error.detail << error.subject << error.index;
    r.failure = std::move(error);
    return r;
}

// Opens the document of a run and counts its pages, the password asked first; on
// failure nothing, with `result` holding the reason.
std::unique_ptr<MupdfDocument> openForRun(const QString& document, ConvertResult& result, int* pages) {
    Outcome<std::unique_ptr<MupdfDocument>> opened = MupdfDocument::open(document);
    if (!opened) {
        result = failure(result, opened.failure());
        return nullptr;
    }
    std::unique_ptr<MupdfDocument> doc = std::move(opened).value();
    if (doc->needsPassword()) {
        result = failure(result, Failure(Failure::Kind::Encrypted, QStringLiteral("needs a password"), document));
        return nullptr;
    }
    const Outcome<int> count = doc->pageCount();
    if (!count) {
        result = failure(result, count.failure());
        return nullptr;
    }
    *pages = *count;
    return doc;
}

}  // namespace

Outcome<int> pdf_page_num(const QString& document) {
    try {
        Outcome<std::unique_ptr<MupdfDocument>> doc = MupdfDocument::open(document);
        if (!doc) return doc.failure();
        // An encrypted document may count no pages at all: asked first.
        if ((*doc)->needsPassword()) return Failure(Failure::Kind::Encrypted, QStringLiteral("needs a password"), document);
        return (*doc)->pageCount();
    } catch (const std::exception&) {
        return docFailure(Failure::Kind::OutOfMemory, docfail::kMemory);
    }
}

QString documentStem(const QString& document) {
    const QString name = QFileInfo(document).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    // "..pdf" and "...pdf" would name the save folder itself or its parent.
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String("..")) return kUnnamedStem;
    return stem;
}

QString pagesFolder(const QString& s_path, const QString& stem) {
    return QDir::toNativeSeparators(joinNative(s_path, stem) + QDir::separator());
}

QString imagesFolder(const QString& s_path, const QString& stem) {
    return QDir::toNativeSeparators(joinNative(pagesFolder(s_path, stem), kImagesFolder) + QDir::separator());
}

ConvertLimits ConvertLimits::forDocument(qint64 documentBytes) {
    ConvertLimits l;
    const qint64 bytes = qMax<qint64>(0, documentBytes);
    l.maxPages = kPagesOfAnyDocument + bytes / kDocumentBytesPerPage;
    l.maxBytes = kOutputOfAnyDocument + qMin<qint64>(bytes, qint64(1) << 40) * kOutputPerDocumentByte;
    return l;
}

namespace {

ConvertLimits limitsOf(const QString& document, const ConvertControl& control) {
    if (control.limits) return *control.limits;
    const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(document));
    return ConvertLimits::forDocument(st ? st->size : 0);
}

bool isCancelled(const ConvertControl& control) { return control.cancel && control.cancel->cancelled(); }

// A run that failed because it was stopped (its document refused to open once stopped)
// says it was stopped.
ConvertResult stoppedIfCancelled(ConvertResult r, const ConvertControl& control) {
    if (isCancelled(control)) r.failure = docFailure(Failure::Kind::Cancelled, convfail::kRunStopped);
    return r;
}

}  // namespace

ConvertResult pdf2img(const QString& document, const QString& s_path, double zoom, bool testPage,
                      const ConvertProgress& progress, const ConvertControl& control) {
    ConvertResult result;
    const QString stem = documentStem(document);
    result.folder = pagesFolder(s_path, stem);
    if (!isConvertZoom(zoom))
        return failure(result, docFailure(Failure::Kind::Unsupported, convfail::kZoom, QStringLiteral("%1").arg(zoom)));
    // A stop reaches the document's helper too (an outer scope stays when none is given).
    std::optional<DocumentCancelScope> scope;
    if (control.cancel) scope.emplace(control.cancel);
    try {
        int count = 0;
        auto doc = openForRun(document, result, &count);
        if (!doc) return stoppedIfCancelled(result, control);
        const ConvertLimits limits = limitsOf(document, control);
        const int wanted = testPage ? qMin(count, 1) : count;
        const int pages = int(qMin<qint64>(wanted, limits.maxPages));

        // The folder first: a link in its place stops the run before any page is drawn.
        Failure why;
        const Folder folder = openOutputFolder(s_path, {stem}, &why);
        if (!folder.isOpen()) return failure(result, why);
        const PageRecord earlier = PageRecord::read(folder);
        OrderedWriter writer(folder, pages, progress, PngStyle::Auto, limits, control.encoders);
        Failure renderError;
        bool cancelled = false;
        for (int i = 0; i < pages && !writer.failed(); ++i) {
            if ((cancelled = isCancelled(control))) break;
            Outcome<Raster> raster = doc->renderPage(i, zoom);
            if (!raster) {
                renderError = raster.failure();
                renderError.index = i;
                break;
            }
            writer.submit(std::move(raster).value());
        }
        writer.finish();  // the pages before a failed one are still written
        result.written = writer.written();
        cancelled = cancelled || isCancelled(control);  // also a stop in the middle of a page
        if (result.written > 0 || pages == 0) settleRecord(folder, earlier, writer.record(), document);
        if (writer.failed() && writer.stoppedAtBound()) return failure(result, writer.error());
        if (writer.failed()) {
            Failure f = writer.error();
            f.index = writer.failedIndex();
            return failure(result, f);
        }
        if (cancelled) return failure(result, docFailure(Failure::Kind::Cancelled, convfail::kRunStopped));
        if (renderError) return failure(result, renderError);
        if (pages < wanted) {
            return failure(result, docFailure(Failure::Kind::TooLarge, convfail::kPageBound,
                                              QStringLiteral("%1 pages, %2 allowed").arg(wanted).arg(pages)));
        }
        result.ok = true;
    } catch (const std::exception&) {
        return failure(result, docFailure(Failure::Kind::OutOfMemory, convfail::kInterrupted));
    }
    return result;
}

ConvertResult pdf2image1(const QString& document, const QString& s_path, const ConvertProgress& progress,
                         const ConvertControl& control) {
    ConvertResult result;
    const QString stem = documentStem(document);
    result.folder = imagesFolder(s_path, stem);
    // A stop reaches the document's helper too (an outer scope stays when none is given).
    std::optional<DocumentCancelScope> scope;
    if (control.cancel) scope.emplace(control.cancel);
    try {
        int pageCount = 0;
        auto doc = openForRun(document, result, &pageCount);
        if (!doc) return stoppedIfCancelled(result, control);
        const int objects = doc->objectCount();
        if (objects == 0) result.note = kNoImagesOutsidePdf;
        const ConvertLimits limits = limitsOf(document, control);

        Failure why;
        // Whether the pictures' folder is there already: a run that stops before its first
        // picture leaves no empty folder of its own.
        const Folder stemFolder = Folder::open(s_path).child(stem, false);
        const bool existed = stemFolder.isOpen() && stemFolder.child(kImagesFolder, false).isOpen();
        const Folder folder = openOutputFolder(s_path, {stem, kImagesFolder}, &why);
        if (!folder.isOpen()) return failure(result, why);
        const PageRecord earlier = PageRecord::read(folder);
        // Progress counts pictures against pages; objectOf names the object behind each
        // picture when its file fails.
        OrderedWriter out(folder, pageCount, progress, PngStyle::Photo, limits, control.encoders);
        std::vector<int> objectOf;
        Failure objectError;
        bool cancelled = false, tooMany = false;
        for (int num = 1; num < objects && !out.failed(); ++num) {
            if ((cancelled = isCancelled(control))) break;
            Outcome<std::optional<MupdfDocument::Picture>> got = doc->imageObject(num, kMinImageObjectSize);
            if (!got) {
                objectError = got.failure();
                objectError.index = num;
                break;
            }
            std::optional<MupdfDocument::Picture> picture = std::move(got).value();
            if (!picture) continue;  // no image
            if (picture->small) continue;
            if ((tooMany = qint64(objectOf.size()) >= limits.maxPages)) break;
            objectOf.push_back(num);
            out.submit(std::move(picture->raster));
        }
        out.finish();
        result.written = out.written();
        cancelled = cancelled || isCancelled(control);  // also a stop in the middle of a picture
        const bool stopped = objectError.failed() || out.failed() || cancelled || tooMany;
        if (result.written > 0 || !stopped) settleRecord(folder, earlier, out.record(), document);
        if (result.written == 0 && !existed && stopped && stemFolder.isOpen())
            stemFolder.removeEmptyFolder(kImagesFolder);
        if (out.failed() && out.stoppedAtBound()) return failure(result, out.error());
        if (out.failed()) {
            Failure f = out.error();
            f.index = objectOf.at(size_t(out.failedIndex()));
            return failure(result, f);
        }
        if (cancelled) return failure(result, docFailure(Failure::Kind::Cancelled, convfail::kRunStopped));
        if (objectError) return failure(result, objectError);
        if (tooMany) {
            return failure(result, docFailure(Failure::Kind::TooLarge, convfail::kPictureBound,
                                              QStringLiteral("%1 allowed").arg(limits.maxPages)));
        }
        result.ok = true;
    } catch (const std::exception&) {
        return failure(result, docFailure(Failure::Kind::OutOfMemory, convfail::kInterrupted));
    }
    return result;
}

}  // namespace glimora
