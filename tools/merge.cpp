#include "tools/merge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/helpers.h"
#include "app/seams.h"
#include "library/imagelist.h"
#include "library/picture.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace glimora {

namespace {

int truncatedSide(double v) {
    if (!(v >= 1.0)) return 1;  // also NaN
    if (v >= double(INT_MAX)) return INT_MAX;
    return int(v);
}

}  // namespace

QSize hb_sf(QSize picture, MergeAxis axis, MergeScaling scaling, int TW, int TH) {
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0) return picture;
    if (axis == MergeAxis::Column) {
        if (scaling == MergeScaling::Sharpness && w <= TW) return picture;
        const double q = double(TW) / double(w);
        return {std::max(TW, 1), truncatedSide(q * double(h))};
    }
    if (scaling == MergeScaling::Sharpness && h <= TH) return picture;
    const double q = double(TH) / double(h);
    return {truncatedSide(q * double(w)), std::max(TH, 1)};
}

QStringList hb_sx(const QStringList& entries, bool random, QRandomGenerator& rng) {
    if (!random) return sortByNumber(entries);
    QStringList out = entries;
    // Fisher–Yates: every order equally likely.
    for (qsizetype i = out.size() - 1; i > 0; --i) {
        const auto j = qsizetype(rng.bounded(quint64(i) + 1));
        out.swapItemsAt(i, j);
    }
    return out;
}

std::optional<QSize> hb_width(MergeSizing sizing, const QString& pixelField, QSize screen) {
    switch (sizing) {
        case MergeSizing::Original:
            return QSize(0, 0);
        case MergeSizing::FitScreen:
            return screen;
        case MergeSizing::Custom:
            break;
    }
    // The image list's rule for a whole number (blanks around, sign, any script's digits,
    // single underscores between digits), on the whole field: "1.5" is not whole.
    if (pixelField.contains(QLatin1Char('.'))) return std::nullopt;
    const auto key = numberKey(pixelField);
    if (!key || key->negative || key->digits == QLatin1String("0")) return std::nullopt;
    bool ok = false;
    const qlonglong n = key->digits.size() <= 10 ? key->digits.toLongLong(&ok) : 0;
    if (!ok || n > INT_MAX) return std::nullopt;
    return QSize(int(n), int(n));
}

QString mergeOutputName(MergeAxis axis, const QDateTime& stamp) {
    const QString mode = axis == MergeAxis::Column ? QStringLiteral("单列") : QStringLiteral("单行");
    return QStringLiteral("Glimora_图片合并_%1_%2.png").arg(mode, timeStamp(stamp));
}

QString MergeSource::pathOf(const QString& entry) const { return folder.isEmpty() ? entry : joinNative(folder, entry); }

QStringList folderPictures(const QString& folder) {
    // Regular files only (symbolic links to them included): a folder or a FIFO named
    // like a picture is no picture.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    QStringList out;
    for (const QString& n : names) {
        if (hasPictureSuffix(n)) out << n;
    }
    return out;
}

namespace {

const QString kTooLarge = QStringLiteral("合并后的图片过大，无法保存");
const QString kDiskFull = QStringLiteral("磁盘空间不足，无法保存合并图片");

QString unreadable(const QString& path) {
    return QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(path));
}

struct Picture {
    QString path;
    QSize size;         // its own size, from the header
    QSize placed;       // where it lands on the canvas
    bool jpeg = false;  // the JPEG decoder can shrink while decoding
};

// Opens a picture for one streaming pass: only the header is read now; pixels are decoded
// top to bottom when the pipeline asks for them. A truncated file fails then.
vips::VImage openPicture(const QString& path, int shrink) {
    const QByteArray native = QFile::encodeName(path);
    auto opts = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (shrink > 1) opts->set("shrink", shrink);
    return vips::VImage::new_from_file(native.constData(), opts);
}

// The header of every picture, in merge order. Sets failedFile and error on the first
// that cannot be read.
bool measure(const QStringList& paths, std::vector<Picture>& out, MergeResult& result) {
    for (const QString& path : paths) {
        Picture p;
        p.path = path;
        try {
            // Only a regular file: opening a FIFO would wait for a writer for ever.
            if (!QFileInfo(path).isFile()) throw vips::VError("not a regular file");
            const char* loader = vips_foreign_find_load(QFile::encodeName(path).constData());
            if (!loader) throw vips::VError("no loader");
            p.jpeg = std::strcmp(loader, "VipsForeignLoadJpegFile") == 0;
            vips::VImage header = openPicture(path, 1);
            p.size = QSize(header.width(), header.height());
            if (p.size.isEmpty()) throw vips::VError("empty picture");
            // Baseline JPEG, non-interlaced PNG and TIFF are decoded strip by strip; any
            // other picture is decoded whole, so its size must be one that fits in memory.
            const bool streams = (p.jpeg || std::strcmp(loader, "VipsForeignLoadPngFile") == 0 ||
                                  std::strcmp(loader, "VipsForeignLoadTiffFile") == 0) &&
                                 !(header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0);
            if (!streams && qint64(p.size.width()) * p.size.height() > kMaxPicturePixels) {
                throw vips::VError("picture too large to decode");
            }
        } catch (const vips::VError& e) {
            vips_error_clear();
            qCWarning(lcGlimora) << "merge: cannot read" << path << e.what();
            result.failedFile = path;
            result.error = unreadable(path);
            return false;
        }
        out.push_back(p);
    }
    return true;
}

// 8-bit sRGB without alpha: grey, CMYK, 16-bit and palette pictures alike.
vips::VImage toRgb8(vips::VImage in) {
    if (in.interpretation() != VIPS_INTERPRETATION_sRGB || in.format() != VIPS_FORMAT_UCHAR) {
        in = in.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (in.bands() > 3) in = in.extract_band(0, vips::VImage::option()->set("n", 3));
    if (in.bands() < 3) {
        const vips::VImage first = in.bands() == 1 ? in : in.extract_band(0);
        in = first.bandjoin({first, first});
    }
    if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
    return in;
}

// One picture at its placed size, padded with black to the canvas' width (column) or
// height (row), so that the pieces join edge to edge.
vips::VImage placedPiece(const Picture& p, MergeAxis axis, int canvasSide) {
    int shrink = 1;
    if (p.jpeg && p.placed != p.size) shrink = jpegShrinkFor(p.size, p.placed);
    vips::VImage img = toRgb8(openPicture(p.path, shrink));
    if (img.width() != p.placed.width() || img.height() != p.placed.height()) {
        const double hs = double(p.placed.width()) / img.width();
        const double vs = double(p.placed.height()) / img.height();
        img = img.resize(hs, vips::VImage::option()->set("vscale", vs)->set("kernel", VIPS_KERNEL_CUBIC));
        // libvips rounds the scaled size; the piece must be exactly the placed size.
        if (img.width() != p.placed.width() || img.height() != p.placed.height()) {
            img = img.embed(0, 0, p.placed.width(), p.placed.height(),
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
    }
    if (axis == MergeAxis::Column && img.width() < canvasSide) {
        img = img.embed(0, 0, canvasSide, img.height());
    } else if (axis == MergeAxis::Row && img.height() < canvasSide) {
        img = img.embed(0, 0, img.width(), canvasSide);
    }
    return img;
}

// Joins the pieces pairwise, so that a strip of the canvas passes through log2(n) joins
// rather than n.
vips::VImage joinPieces(const std::vector<vips::VImage>& pieces, size_t lo, size_t hi, MergeAxis axis) {
    if (hi - lo == 1) return pieces[lo];
    const size_t mid = lo + (hi - lo) / 2;
    const VipsDirection dir = axis == MergeAxis::Column ? VIPS_DIRECTION_VERTICAL : VIPS_DIRECTION_HORIZONTAL;
    return joinPieces(pieces, lo, mid, axis).join(joinPieces(pieces, mid, hi, axis), dir);
}

// The output file while it is being written: a temporary in the save folder, written
// through our own descriptor so that the reason of a failed write is known.
class TempOutput {
public:
    explicit TempOutput(const QString& folder) {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            QString name = QStringLiteral(".glimora-merge-");
            for (int i = 0; i < 6; ++i) {
                name += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
            }
            path_ = joinNative(folder, name + QStringLiteral(".png"));
            fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) {
                error_ = errno;
                break;
            }
        }
        if (fd_ < 0 && error_ == 0) error_ = EEXIST;
    }
    ~TempOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(QFile::encodeName(path_).constData());
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Writes all bytes; on failure remembers errno.
    bool write(const char* data, size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(fd_, data, length);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            data += n;
            length -= size_t(n);
        }
        return true;
    }

    // Makes the content durable and gives the file its final name.
    bool commit(const QString& target) {
        if (::fsync(fd_) != 0 && errno != EINVAL) {
            error_ = errno;
            return false;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = errno;
            return false;
        }
        // rename() replaces a name: a symbolic link there is replaced, not followed.
        if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
            error_ = errno;
            return false;
        }
        kept_ = true;
        return true;
    }

private:
    QString path_;
    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
};

gint64 writeToTemp(VipsTargetCustom*, const void* data, gint64 length, void* user) {
    auto* out = static_cast<TempOutput*>(user);
    return out->write(static_cast<const char*>(data), size_t(length)) ? length : -1;
}

bool diskFull(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

// Progress of the write, from libvips' eval signal on the written image (raised on the
// thread that runs the save): rows written become pictures placed.
struct WriteProgress {
    std::vector<qint64> ends;  // per picture: the canvas row (column) where it ends
    qint64 width = 0;
    qint64 height = 0;
    bool column = true;
    int placed = 0;
    qint64 rows = 0;
    const MergeProgress* report = nullptr;

    void advanceTo(qint64 rowsDone) {
        rows = std::max(rows, rowsDone);
        const int total = int(ends.size());
        int now = 0;
        if (column) {
            now = int(std::upper_bound(ends.begin(), ends.end(), rows) - ends.begin());
        } else {
            now = height > 0 ? int(qint64(total) * rows / height) : total;
        }
        while (placed < std::min(now, total)) {
            ++placed;
            if (report && *report) (*report)(placed, total);
        }
    }
};

void onEval(VipsImage*, VipsProgress* progress, void* user) {
    auto* wp = static_cast<WriteProgress*>(user);
    if (wp->width > 0) wp->advanceTo(qint64(progress->npels) / wp->width);
}

}  // namespace

MergeResult mergePictures(const MergeSource& source, const MergeOptions& options, const QString& s_path,
                          QRandomGenerator& rng, const std::function<QDateTime()>& clock,
                          const MergeProgress& progress) {
    initPictureLibrary();
    MergeResult result;
    const bool column = options.axis == MergeAxis::Column;

    if (source.entries.isEmpty()) {
        result.error = QStringLiteral("没有要合并的图片");
        return result;
    }
    const auto target = hb_width(options.sizing, options.pixelField, options.screen);
    if (!target) {
        result.error = QStringLiteral("像素值无效：%1").arg(options.pixelField.trimmed());
        return result;
    }
    if (!QFileInfo(s_path).isDir()) {
        result.error = QStringLiteral("保存目录不存在：%1").arg(QDir::toNativeSeparators(s_path));
        return result;
    }

    QStringList paths;
    for (const QString& e : hb_sx(source.entries, options.random, rng)) paths << source.pathOf(e);

    // Measuring: headers only.
    std::vector<Picture> pictures;
    pictures.reserve(size_t(paths.size()));
    if (!measure(paths, pictures, result)) return result;

    int TW = target->width();
    int TH = target->height();
    if (options.sizing == MergeSizing::Original) {
        for (const Picture& p : pictures) {
            if (column)
                TW = std::max(TW, p.size.width());
            else
                TH = std::max(TH, p.size.height());
        }
    }
    qint64 along = 0;  // the canvas' height (column) or width (row)
    std::vector<qint64> ends;
    for (Picture& p : pictures) {
        p.placed = hb_sf(p.size, options.axis, options.scaling, TW, TH);
        along += column ? p.placed.height() : p.placed.width();
        ends.push_back(along);
        if (p.placed.width() > VIPS_MAX_COORD || p.placed.height() > VIPS_MAX_COORD) along = qint64(VIPS_MAX_COORD) + 1;
    }
    const qint64 across = column ? TW : TH;
    const QSize canvas = along <= VIPS_MAX_COORD && across <= VIPS_MAX_COORD && across > 0
                             ? (column ? QSize(int(across), int(along)) : QSize(int(along), int(across)))
                             : QSize();
    const QDateTime stamp = clock();
    const QString output = joinNative(s_path, mergeOutputName(options.axis, stamp));
    if (canvas.isEmpty()) {
        result.error = kTooLarge;
        return result;
    }

    TempOutput temp(s_path);
    if (!temp.isOpen()) {
        result.error =
            diskFull(temp.error())
                ? kDiskFull
                : QStringLiteral("无法保存合并图片：%1").arg(QString::fromLocal8Bit(std::strerror(temp.error())));
        return result;
    }

    WriteProgress wp;
    wp.ends = ends;
    wp.width = canvas.width();
    wp.height = canvas.height();
    wp.column = column;
    wp.report = &progress;

    try {
        std::vector<vips::VImage> pieces;
        pieces.reserve(pictures.size());
        for (const Picture& p : pictures) {
            try {
                pieces.push_back(placedPiece(p, options.axis, int(across)));
            } catch (const vips::VError& e) {
                vips_error_clear();
                qCWarning(lcGlimora) << "merge: cannot read" << p.path << e.what();
                result.failedFile = p.path;
                result.error = unreadable(p.path);
                return result;
            }
        }
        vips::VImage canvasImage = joinPieces(pieces, 0, pieces.size(), options.axis);
        pieces.clear();
        if (canvasImage.width() != canvas.width() || canvasImage.height() != canvas.height()) {
            throw vips::VError("canvas of unexpected size");
        }

        VipsTargetCustom* custom = vips_target_custom_new();
        g_signal_connect(custom, "write", G_CALLBACK(writeToTemp), &temp);
        vips::VTarget out(VIPS_TARGET(custom));

        vips_image_set_progress(canvasImage.get_image(), TRUE);
        g_signal_connect(canvasImage.get_image(), "eval", G_CALLBACK(onEval), &wp);
        canvasImage.pngsave_target(
            out, vips::VImage::option()->set("compression", 6)->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE));
    } catch (const vips::VError& e) {
        const QString why = QString::fromUtf8(e.what()).trimmed();
        vips_error_clear();
        qCWarning(lcGlimora) << "merge: writing" << output << "failed:" << why;
        if (diskFull(temp.error())) {
            result.error = kDiskFull;
            return result;
        }
        // A picture that failed while its pixels were decoded: the first one not yet
        // complete when the write stopped, unless the message names another.
        int failed = -1;
        for (int i = 0; i < int(pictures.size()); ++i) {
            if (why.contains(QFileInfo(pictures[size_t(i)].path).fileName())) {
                failed = i;
                break;
            }
        }
        if (failed < 0 && column) {
            failed = int(std::upper_bound(ends.begin(), ends.end(), wp.rows) - ends.begin());
            if (failed >= int(pictures.size())) failed = -1;
        }
        if (failed >= 0) {
            result.failedFile = pictures[size_t(failed)].path;
            result.error = unreadable(result.failedFile);
        } else {
            result.error = QStringLiteral("无法保存合并图片");
        }
        return result;
    }

    if (!temp.commit(output)) {
        result.error =
            diskFull(temp.error())
                ? kDiskFull
                : QStringLiteral("无法保存合并图片：%1").arg(QString::fromLocal8Bit(std::strerror(temp.error())));
        return result;
    }
    wp.advanceTo(canvas.height());
    result.ok = true;
    result.output = output;
    result.canvas = canvas;
    return result;
}

}  // namespace glimora
