#include "library/docconvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <deque>
#include <exception>
#include <vector>

#include "base/atomicfile.h"
#include "base/files.h"
#include "base/platform.h"
#include "library/mupdfdocument.h"
#include "library/pngwriter.h"

namespace glimora {

namespace {

// Pictures made but not yet written, in bytes of pixels: beyond this the run waits for
// the encoders before it makes the next one.
constexpr qint64 kQueuedBytes = qint64(384) << 20;

QString writeFailure(const TempFile& file) { return userErrorText(file.errorNumber()); }

QString withoutTrailingSeparator(QString f) {
    while (f.size() > 1 && (f.endsWith(QLatin1Char('/')) || f.endsWith(QDir::separator()))) f.chop(1);
    return f;
}

// The output folder below the save folder, each level made when missing. A link in
// place of any of them is never written through: the folders of a run are the save
// folder's own.
bool prepareFolder(const QString& saveFolder, const QString& folder, QString* error) {
    const QString top = withoutTrailingSeparator(saveFolder);
    const QString f = withoutTrailingSeparator(folder);
    QStringList levels;
    for (QString at = f; at.size() > top.size() && at.startsWith(top); at = QFileInfo(at).path()) levels.prepend(at);
    if (levels.isEmpty()) levels << f;
    for (const QString& level : levels) {
        bool link = false;
        sys::FileStatus st;
        if (sys::nameStatus(QFile::encodeName(level), &st, &link)) {
            if (link) {
                *error = QStringLiteral("输出目录是一个符号链接，不写入：%1").arg(level);
                return false;
            }
            if (!st.directory) {
                *error = QStringLiteral("无法创建文件夹（已有同名文件）：%1").arg(level);
                return false;
            }
        } else if (!QDir().mkpath(level) || !QFileInfo(level).isDir()) {
            *error = QStringLiteral("无法创建文件夹：%1").arg(level);
            return false;
        }
    }
    // What an earlier, killed run left there.
    removeStaleTemporaries(f);
    return true;
}

// Removes "{i}.png" for every i from `from` on: pictures of an earlier conversion into the
// same folder that this run did not write, so that the folder never shows pages of two
// documents as one set. Other files stay.
void removeNumberedFrom(const QString& folder, int from) {
    static const QRegularExpression numbered(QStringLiteral("^(0|[1-9][0-9]{0,8})\\.png$"));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        const auto m = numbered.match(name);
        if (!m.hasMatch() || m.captured(1).toInt() < from) continue;
        if (sys::unlink(QFile::encodeName(joinNative(folder, name))) == 0)
            qCInfo(lcGlimora).noquote() << "removed a picture of an earlier conversion:" << joinNative(folder, name);
    }
}

// A PNG file made on a pool thread: the bytes, or why there are none.
struct Encoded {
    QByteArray bytes;
    QString error;
};

// Writes the pictures of a run in order as "{i}.png": each is encoded on the run's thread
// pool and written here as soon as all before it are. At most a few pictures (and
// kQueuedBytes of pixels) are held at once, however long the document. Stops at the
// first failure.
class OrderedWriter {
public:
    OrderedWriter(QString saveFolder, QString folder, int maximum, const ConvertProgress& progress, PngStyle style)
        : saveFolder_(std::move(saveFolder)), folder_(std::move(folder)), maximum_(maximum), progress_(progress),
          style_(style) {
        pool_.setMaxThreadCount(qBound(1, QThread::idealThreadCount(), 8));
    }
    ~OrderedWriter() { pool_.waitForDone(); }

    int written() const { return next_; }
    const QString& error() const { return error_; }
    bool failed() const { return !error_.isEmpty(); }
    bool folderMade() const { return folderMade_; }

    bool makeFolder() {
        if (!folderMade_) folderMade_ = prepareFolder(saveFolder_, folder_, &error_);
        return folderMade_;
    }

    void submit(Raster raster) {
        const qint64 bytes = raster.bytes();
        const int capacity = pool_.maxThreadCount() + 2;
        while (!failed() && !queue_.empty() && (int(queue_.size()) >= capacity || queued_ + bytes > kQueuedBytes))
            writeNext();
        if (failed()) return;
        const PngStyle style = style_;
        queued_ += bytes;
        queue_.push_back({bytes, QtConcurrent::run(&pool_, [style, r = std::make_shared<Raster>(std::move(raster))] {
                              Encoded e;
                              try {
                                  if (auto png = encodePng(r->pixels(), style, &e.error)) e.bytes = std::move(*png);
                              } catch (const std::exception&) {
                                  e.error = QStringLiteral("内存不足");
                              }
                              return e;
                          })});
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

    void writeNext() {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= p.bytes;
        const Encoded e = p.future.result();
        if (e.bytes.isEmpty()) {
            error_ = e.error.isEmpty() ? QStringLiteral("PNG 编码失败") : e.error;
            return;
        }
        if (!makeFolder()) return;
        const QString path = joinNative(folder_, QString::number(next_) + QStringLiteral(".png"));
        // A link planted under an output name is replaced as a link, never written through.
        TempFile tmp(folder_);
        tmp.copyModeFrom(path);
        if (!tmp.isOpen() || !tmp.write(e.bytes) || !tmp.finish() || !tmp.replace(path)) {
            qCWarning(lcGlimora).noquote() << "cannot write" << path + QStringLiteral(":") << tmp.errorString();
            error_ = writeFailure(tmp);
            return;
        }
        ++next_;
        if (progress_) progress_(next_, maximum_);
    }

    QString saveFolder_;
    QString folder_;
    int maximum_;
    const ConvertProgress& progress_;
    PngStyle style_;
    QThreadPool pool_;
    std::deque<Pending> queue_;
    qint64 queued_ = 0;
    int next_ = 0;
    bool folderMade_ = false;
    QString error_;
};

// Why a conversion could not go on, as the run reports it.
ConvertResult failure(ConvertResult r, const QString& error) {
    r.ok = false;
    r.error = error;
    qCWarning(lcGlimora).noquote() << "document conversion:" << error;
    return r;
}

// Opens the document of a run and counts its pages, the password asked first; on
// failure nothing, with `result` holding the reason.
std::unique_ptr<MupdfDocument> openForRun(const QString& document, ConvertResult& result, int* pages) {
    QString why;
    auto doc = MupdfDocument::open(document, &why);
    if (!doc) {
        result = failure(result, why);
        return nullptr;
    }
    if (doc->needsPassword()) {
        result.needsPassword = true;
        result = failure(result, kPdfEncrypted);
        return nullptr;
    }
    const std::optional<int> count = doc->pageCount(&why);
    if (!count) {
        result = failure(result, why);
        return nullptr;
    }
    *pages = *count;
    return doc;
}

}  // namespace

std::optional<int> pdf_page_num(const QString& document, QString* error, bool* needsPassword) {
    if (needsPassword) *needsPassword = false;
    QString why;
    std::optional<int> pages;
    try {
        if (auto doc = MupdfDocument::open(document, &why)) {
            // An encrypted document may count no pages at all: asked first.
            if (doc->needsPassword()) {
                why = kPdfEncrypted;
                if (needsPassword) *needsPassword = true;
            } else {
                pages = doc->pageCount(&why);
            }
        }
    } catch (const std::exception&) {
        why = QStringLiteral("内存不足");
    }
    if (!pages && error) *error = why;
    return pages;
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

ConvertResult pdf2img(const QString& document, const QString& s_path, double zoom, bool testPage,
                      const ConvertProgress& progress) {
    ConvertResult result;
    result.folder = pagesFolder(s_path, documentStem(document));
    if (!isConvertZoom(zoom)) return failure(result, QStringLiteral("缩放比例无效：%1").arg(zoom));
    try {
        int count = 0;
        auto doc = openForRun(document, result, &count);
        if (!doc) return result;
        const int pages = testPage ? qMin(count, 1) : count;

        OrderedWriter writer(s_path, result.folder, pages, progress, PngStyle::Auto);
        int failedPage = -1;
        QString renderError;
        // The folder first: a link in its place stops the run before any page is drawn.
        if (!writer.makeFolder()) return failure(result, writer.error());
        for (int i = 0; i < pages && !writer.failed(); ++i) {
            std::optional<Raster> raster = doc->renderPage(i, zoom, &renderError);
            if (!raster) {
                failedPage = i;
                break;
            }
            writer.submit(std::move(*raster));
        }
        writer.finish();  // the pages before a failed one are still written
        result.written = writer.written();
        if (result.written > 0 || pages == 0) removeNumberedFrom(result.folder, result.written);
        if (writer.failed()) {
            return failure(result, QStringLiteral("第 %1 页（%2.png）无法写入：%3")
                                       .arg(writer.failedIndex() + 1)
                                       .arg(writer.failedIndex())
                                       .arg(writer.error()));
        }
        if (failedPage >= 0) {
            return failure(result, QStringLiteral("第 %1 页无法转换：%2").arg(failedPage + 1).arg(renderError));
        }
        result.ok = true;
    } catch (const std::exception&) {
        return failure(result, QStringLiteral("转换中断：内存不足"));
    }
    return result;
}

ConvertResult pdf2image1(const QString& document, const QString& s_path, const ConvertProgress& progress) {
    ConvertResult result;
    result.folder = imagesFolder(s_path, documentStem(document));
    try {
        int pageCount = 0;
        auto doc = openForRun(document, result, &pageCount);
        if (!doc) return result;
        const int objects = doc->objectCount();
        if (objects == 0) result.note = kNoImagesOutsidePdf;

        // Progress counts pictures against pages; objectOf names the object behind each
        // picture when its file fails.
        OrderedWriter out(s_path, result.folder, pageCount, progress, PngStyle::Photo);
        const bool existed = QFileInfo(result.folder).isDir();
        if (!out.makeFolder()) return failure(result, out.error());
        std::vector<int> objectOf;
        int failedObject = -1;
        QString objectError;
        for (int num = 1; num < objects && !out.failed(); ++num) {
            objectError.clear();
            std::optional<MupdfDocument::Picture> picture = doc->imageObject(num, kMinImageObjectSize, &objectError);
            if (!picture) {
                if (objectError.isEmpty()) continue;  // no image
                failedObject = num;
                break;
            }
            if (picture->small) continue;
            objectOf.push_back(num);
            out.submit(std::move(picture->raster));
        }
        out.finish();
        result.written = out.written();
        if (result.written > 0 || (failedObject < 0 && !out.failed())) removeNumberedFrom(result.folder, result.written);
        // A run that stopped before its first picture leaves no empty folder of its own.
        if (result.written == 0 && !existed && (failedObject >= 0 || out.failed()))
            QDir().rmdir(result.folder);
        if (out.failed()) {
            const int num = objectOf.at(size_t(out.failedIndex()));
            return failure(result,
                           QStringLiteral("对象 %1（%2.png）无法写入：%3").arg(num).arg(out.failedIndex()).arg(out.error()));
        }
        if (failedObject >= 0) {
            return failure(result, QStringLiteral("对象 %1 无法导出：%2").arg(failedObject).arg(objectError));
        }
        result.ok = true;
    } catch (const std::exception&) {
        return failure(result, QStringLiteral("导出中断：内存不足"));
    }
    return result;
}

}  // namespace glimora
