#include "library/merge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "base/atomicfile.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/seams.h"
#include "library/imagelist.h"
#include "library/picture.h"
#include "library/toolsettings.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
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
    // Hidden files are no pictures of the user's: a half-written file of another program
    // (or of an earlier, killed run) lies there under a dot name.
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
    QStringList out;
    for (const QString& n : names) {
        if (hasPictureSuffix(n) && !n.startsWith(QLatin1Char('.'))) out << n;
    }
    return out;
}

QStringList undecodablePictureNames(const QString& folder) {
    QStringList out;
    for (const QByteArray& raw : sys::folderNames(QFile::encodeName(folder))) {
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw && hasPictureSuffix(name)) out << name;
    }
    return out;
}

namespace {

const QString kTooLarge = QStringLiteral("合并后的图片过大，无法保存");
const QString kDiskFull = QStringLiteral("磁盘空间不足，无法保存合并图片");

QString unreadable(const QString& path) {
    return QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(path));
}

// A picture file held open for one pass: opened once, without waiting (a FIFO swapped in
// for a picture has no writer) and checked on the descriptor; the decoder reads the very
// file that was checked.
class OpenedPicture {
public:
    OpenedPicture() = default;
    OpenedPicture(OpenedPicture&& o) noexcept : fd_(std::exchange(o.fd_, -1)), status_(o.status_) {}
    OpenedPicture& operator=(OpenedPicture&& o) noexcept {
        std::swap(fd_, o.fd_);
        status_ = o.status_;
        return *this;
    }
    ~OpenedPicture() {
        if (fd_ >= 0) sys::close(fd_);
    }
    // Opens path; throws when it is no regular file, or not the file measured before.
    static OpenedPicture open(const QString& path, const sys::FileStatus* measured = nullptr) {
        OpenedPicture f;
        f.fd_ = sys::openForReading(QFile::encodeName(path));
        if (f.fd_ < 0) throw vips::VError(std::string("cannot open: ") + std::strerror(errno));
        if (!sys::status(f.fd_, &f.status_) || !f.status_.regular) throw vips::VError("not a regular file");
        if (measured && (measured->device != f.status_.device || measured->inode != f.status_.inode))
            throw vips::VError("replaced since it was measured");
        return f;
    }
    QByteArray name() const { return sys::descriptorPath(fd_); }
    const sys::FileStatus& status() const { return status_; }

private:
    int fd_ = -1;
    sys::FileStatus status_;
};

struct Picture {
    QString path;
    sys::FileStatus file;   // which file was measured
    QSize size;             // its upright size: the orientation tag applied
    QSize placed;           // where it lands on the canvas
    bool jpeg = false;      // the JPEG decoder can shrink while decoding
    int orientation = 1;    // EXIF orientation, 1 to 8
    bool streams = true;    // decoded strip by strip; else whole
    qint64 wholeBytes = 0;  // memory of a whole decode (when it does not stream)
};

int orientationOf(const vips::VImage& header) {
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    const int o = header.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

// Orientations 5 to 8 turn the picture a quarter: width and height change places.
bool transposes(int orientation) { return orientation >= 5; }

// Opens a picture for one streaming pass: only the header is read now; pixels are decoded
// top to bottom when the pipeline asks for them. A truncated file fails then. A picture
// that must be turned or flipped upside down is read whole (random access).
vips::VImage openPicture(const OpenedPicture& file, int shrink, bool sequential) {
    const QByteArray name = file.name();
    auto opts = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    opts->set("access", sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM);
    if (shrink > 1) opts->set("shrink", shrink);
    return vips::VImage::new_from_file(name.constData(), opts);
}

// The header of every picture, in merge order. Sets failedFile and error on the first
// that cannot be read.
bool measure(const QStringList& paths, std::vector<Picture>& out, MergeResult& result) {
    for (const QString& path : paths) {
        Picture p;
        p.path = path;
        try {
            const OpenedPicture file = OpenedPicture::open(path);
            p.file = file.status();
            const char* loader = vips_foreign_find_load(file.name().constData());
            if (!loader) throw vips::VError("no loader");
            p.jpeg = std::strcmp(loader, "VipsForeignLoadJpegFile") == 0;
            vips::VImage header = openPicture(file, 1, true);
            p.orientation = orientationOf(header);
            p.size = QSize(header.width(), header.height());
            if (transposes(p.orientation)) p.size.transpose();
            if (p.size.isEmpty()) throw vips::VError("empty picture");
            // Baseline JPEG, non-interlaced PNG and TIFF are decoded strip by strip, when
            // upright or only mirrored; any other picture is decoded whole, so its size
            // must be one that fits in memory.
            p.streams = (p.jpeg || std::strcmp(loader, "VipsForeignLoadPngFile") == 0 ||
                         std::strcmp(loader, "VipsForeignLoadTiffFile") == 0) &&
                        !(header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0) &&
                        p.orientation <= 2;
            if (!p.streams) {
                if (qint64(p.size.width()) * p.size.height() > kMaxPicturePixels)
                    throw vips::VError("picture too large to decode");
                p.wholeBytes = qint64(p.size.width()) * p.size.height() * header.bands() *
                               qint64(vips_format_sizeof(header.format()));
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

// 8-bit sRGB without alpha: grey, CMYK, 16-bit, float and palette pictures alike.
// Transparency is laid over black, the colour where no picture falls; float samples
// run from 0 to 1.
vips::VImage toRgb8(vips::VImage in) {
    const VipsBandFormat f = in.format();
    const bool floating = f == VIPS_FORMAT_FLOAT || f == VIPS_FORMAT_DOUBLE;
    if (floating && in.interpretation() != VIPS_INTERPRETATION_scRGB &&
        in.interpretation() != VIPS_INTERPRETATION_XYZ && in.interpretation() != VIPS_INTERPRETATION_LAB &&
        in.interpretation() != VIPS_INTERPRETATION_LCH && in.interpretation() != VIPS_INTERPRETATION_CMC &&
        in.interpretation() != VIPS_INTERPRETATION_LABS) {
        const bool grey = in.bands() <= 2;
        in = (in * 255.0).cast(VIPS_FORMAT_UCHAR);
        in = in.copy(vips::VImage::option()->set(
            "interpretation", grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    }
    if (in.has_alpha()) in = in.flatten();  // background black
    if ((in.interpretation() != VIPS_INTERPRETATION_sRGB || in.format() != VIPS_FORMAT_UCHAR) &&
        vips_colourspace_issupported(in.get_image())) {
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

// One picture at its placed size: decoded strip by strip, shrunk on load where the
// format allows, set upright (after the shrink, where it is cheap), bicubic to exactly
// the placed size.
vips::VImage placedPiece(const Picture& p, const OpenedPicture& file) {
    int shrink = 1;
    if (p.jpeg && p.placed != p.size) shrink = jpegShrinkFor(p.size, p.placed);
    vips::VImage img = openPicture(file, shrink, p.streams);
    if (p.orientation != 1) img = img.autorot();
    img = toRgb8(img);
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
    return img;
}

// The canvas as a libvips image whose strips are made on demand from the pictures they
// cross. A picture's pipeline (and its open file) exists only while its strips are being
// made: it is opened for its first strip and let go once all its pixels have been
// delivered, so a column of hundreds of pictures holds one or two at a time. (A row
// crosses every picture in every strip, so there they all stay open.) Strips are made on
// libvips' worker threads; the shared state is behind a mutex.
class CanvasSource {
public:
    CanvasSource(std::vector<Picture> pictures, MergeAxis axis) : pictures_(std::move(pictures)), axis_(axis) {
        qint64 at = 0;
        for (const Picture& p : pictures_) {
            starts_.push_back(at);
            at += axis_ == MergeAxis::Column ? p.placed.height() : p.placed.width();
        }
        slots_.resize(pictures_.size());
    }

    // The first picture that failed to decode, or -1.
    int failed() const { return failed_.load(); }

    // Makes the canvas image; the source must outlive it.
    vips::VImage image(QSize canvas) {
        VipsImage* out = vips_image_new();
        vips_image_init_fields(out, canvas.width(), canvas.height(), 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
        if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
            vips_image_generate(out, &CanvasSource::start, &CanvasSource::generate, &CanvasSource::stop, this,
                                nullptr) != 0) {
            g_object_unref(out);
            throw vips::VError();
        }
        return vips::VImage(out);
    }

private:
    struct Slot {
        OpenedPicture file;
        vips::VImage piece;
        bool open = false;
        qint64 delivered = 0;  // pixels handed out so far
    };
    // Per worker thread: a region on each picture it is reading.
    struct Reader {
        std::vector<std::pair<int, VipsRegion*>> regions;
        ~Reader() {
            for (auto& [i, r] : regions) g_object_unref(r);
        }
    };

    VipsRect rectOf(int i) const {
        const Picture& p = pictures_[size_t(i)];
        const int at = int(starts_[size_t(i)]);
        if (axis_ == MergeAxis::Column) return {0, at, p.placed.width(), p.placed.height()};
        return {at, 0, p.placed.width(), p.placed.height()};
    }

    void fail(int i) {
        int none = -1;
        failed_.compare_exchange_strong(none, i);
    }

    // A new reference to picture i's piece, opened when needed; null (and a libvips error
    // set) when it cannot be opened.
    VipsImage* acquire(int i) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[size_t(i)];
        if (!slot.open) {
            try {
                const Picture& p = pictures_[size_t(i)];
                slot.file = OpenedPicture::open(p.path, &p.file);
                slot.piece = placedPiece(p, slot.file);
                slot.open = true;
            } catch (const vips::VError& e) {
                qCWarning(lcGlimora) << "merge: cannot read" << pictures_[size_t(i)].path << e.what();
                return nullptr;
            }
        }
        VipsImage* img = slot.piece.get_image();
        g_object_ref(img);
        return img;
    }

    // Lets go of a picture once every one of its pixels has been handed out. Should a strip
    // of it be asked for again, it is opened afresh.
    void delivered(int i, qint64 pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[size_t(i)];
        slot.delivered += pixels;
        const QSize s = pictures_[size_t(i)].placed;
        if (slot.open && slot.delivered >= qint64(s.width()) * s.height()) {
            slot.piece = vips::VImage();
            slot.file = OpenedPicture();
            slot.open = false;
            slot.delivered = 0;
        }
    }

    VipsRegion* regionFor(Reader& reader, int i) {
        for (auto& [j, r] : reader.regions) {
            if (j == i) return r;
        }
        VipsImage* img = acquire(i);
        if (!img) return nullptr;
        VipsRegion* r = vips_region_new(img);  // holds its own reference
        g_object_unref(img);
        reader.regions.emplace_back(i, r);
        return r;
    }

    int fill(VipsRegion* out, Reader& reader) {
        const VipsRect* want = &out->valid;
        const bool column = axis_ == MergeAxis::Column;
        const qint64 from = column ? want->top : want->left;
        const qint64 to = from + (column ? want->height : want->width);
        // The pictures this strip crosses.
        const int first = int(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
        const int last = int(std::lower_bound(starts_.begin(), starts_.end(), to) - starts_.begin());
        struct Part {
            int index;
            VipsRect local;  // in the picture
            VipsRect onCanvas;
        };
        std::vector<Part> parts;
        qint64 covered = 0;
        for (int i = std::max(first, 0); i < last; ++i) {
            const VipsRect placed = rectOf(i);
            VipsRect part;
            vips_rect_intersectrect(want, &placed, &part);
            if (vips_rect_isempty(&part)) continue;
            parts.push_back({i, {part.left - placed.left, part.top - placed.top, part.width, part.height}, part});
            covered += qint64(part.width) * part.height;
        }
        const bool whole = covered == qint64(want->width) * want->height;
        if (!whole) vips_region_black(out);
        for (const Part& part : parts) {
            VipsRegion* in = regionFor(reader, part.index);
            if (!in || vips_region_prepare(in, &part.local) != 0) {
                fail(part.index);
                return -1;
            }
            if (whole && parts.size() == 1) {
                // The strip lies inside one picture: hand out its pixels without a copy.
                if (vips_region_region(out, in, want, part.local.left, part.local.top) != 0) return -1;
            } else {
                vips_region_copy(in, out, &part.local, part.onCanvas.left, part.onCanvas.top);
            }
            delivered(part.index, qint64(part.local.width) * part.local.height);
        }
        // Strips come top to bottom: pictures above this one are not needed again here.
        auto done = [&](const std::pair<int, VipsRegion*>& e) {
            if (e.first >= first) return false;
            g_object_unref(e.second);
            return true;
        };
        reader.regions.erase(std::remove_if(reader.regions.begin(), reader.regions.end(), done), reader.regions.end());
        return 0;
    }

    static void* start(VipsImage*, void*, void*) { return new Reader; }
    static int generate(VipsRegion* out, void* seq, void* a, void*, gboolean*) {
        return static_cast<CanvasSource*>(a)->fill(out, *static_cast<Reader*>(seq));
    }
    static int stop(void* seq, void*, void*) {
        delete static_cast<Reader*>(seq);
        return 0;
    }

    const std::vector<Picture> pictures_;
    const MergeAxis axis_;
    std::vector<qint64> starts_;  // where each picture begins along the axis
    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::atomic<int> failed_{-1};
};

gint64 writeToTemp(VipsTargetCustom*, const void* data, gint64 length, void* user) {
    auto* out = static_cast<TempFile*>(user);
    return out->write(static_cast<const char*>(data), length) ? length : -1;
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
            // Called from inside libvips: nothing may be thrown through it.
            if (report && *report) guarded("merge progress", [&] { (*report)(placed, total); });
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
    applyToolSettings();
    // Last out: libvips' buffers of this thread go once the pipeline is gone (the run
    // may be on a pool thread that does other work afterwards).
    struct ReleaseBuffers {
        ~ReleaseBuffers() { releaseThreadBuffers(); }
    } releaseBuffers;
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
    if (options.sizing == MergeSizing::FitScreen && target->isEmpty()) {
        result.error = QStringLiteral("无法获取屏幕大小");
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
    // The canvas: libvips' limit on a side (ten million pixels) is the tighter one; PNG
    // allows 2^31 - 1.
    qint64 along = 0;  // the canvas' height (column) or width (row)
    std::vector<qint64> ends;
    bool fits = true;
    for (Picture& p : pictures) {
        p.placed = hb_sf(p.size, options.axis, options.scaling, TW, TH);
        fits = fits && p.placed.width() <= VIPS_MAX_COORD && p.placed.height() <= VIPS_MAX_COORD;
        along += column ? p.placed.height() : p.placed.width();
        ends.push_back(along);
    }
    const qint64 across = column ? TW : TH;
    fits = fits && along <= VIPS_MAX_COORD && across <= VIPS_MAX_COORD && across > 0;
    const QSize canvas = !fits ? QSize() : column ? QSize(int(across), int(along)) : QSize(int(along), int(across));
    if (canvas.isEmpty()) {
        result.error = kTooLarge;
        return result;
    }
    if (qint64(canvas.width()) * canvas.height() > kMaxCanvasPixels) {
        result.error = QStringLiteral("合并后的图片有 %1 × %2 像素，超过上限 %3 亿像素")
                           .arg(canvas.width())
                           .arg(canvas.height())
                           .arg(kMaxCanvasPixels / 100'000'000);
        return result;
    }
    // Pictures that are decoded whole: a row holds all of them at once, a column at most
    // two neighbours.
    qint64 heldAtOnce = 0;
    if (column) {
        for (size_t i = 0; i < pictures.size(); ++i)
            heldAtOnce = std::max(heldAtOnce, pictures[i].wholeBytes + (i > 0 ? pictures[i - 1].wholeBytes : 0));
    } else {
        for (const Picture& p : pictures) heldAtOnce += p.wholeBytes;
    }
    if (heldAtOnce > kMergeMemoryBudget) {
        result.error = QStringLiteral("合并需要同时解码约 %1 MB 的图片，超过上限 %2 MB")
                           .arg((heldAtOnce + (1 << 20) - 1) >> 20)
                           .arg(kMergeMemoryBudget >> 20);
        return result;
    }
    // A row reads every picture in every strip: each keeps its file open (and the
    // decoder its own) for the whole write. The limit was raised at start-up.
    constexpr int kOtherFiles = 64;
    if (!column && kOtherFiles + 2 * qint64(pictures.size()) > sys::openFileLimit()) {
        result.error = QStringLiteral("图片太多，无法合并成一行");
        return result;
    }

    // Whatever an earlier, killed run left in the save folder goes first (also the
    // temporaries of earlier versions).
    removeStaleTemporaries(s_path, QStringLiteral("^\\.glimora-merge-[a-z0-9]{6}\\.png$"));
    TempFile temp(s_path);
    if (!temp.isOpen()) {
        result.error = diskFull(temp.errorNumber())
                           ? kDiskFull
                           : QStringLiteral("无法保存合并图片：%1").arg(errnoText(temp.errorNumber()));
        return result;
    }
    const QDateTime stamp = clock ? clock() : QDateTime::currentDateTime();
    const QString output = joinNative(s_path, mergeOutputName(options.axis, stamp));

    WriteProgress wp;
    wp.ends = ends;
    wp.width = canvas.width();
    wp.height = canvas.height();
    wp.column = column;
    wp.report = &progress;

    CanvasSource canvasSource(std::move(pictures), options.axis);
    try {
        vips::VImage canvasImage = canvasSource.image(canvas);
        // libvips' thread count is kept at 1 for the thumbnail workers; this one pipeline
        // may use every core: decoding, scaling and PNG encoding overlap.
        canvasImage.set("concurrency", std::max(2, QThread::idealThreadCount()));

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
        if (diskFull(temp.errorNumber())) {
            result.error = kDiskFull;
            return result;
        }
        // A picture whose pixels could not be decoded (cut off, corrupt).
        const int failed = canvasSource.failed();
        if (failed >= 0) {
            result.failedFile = paths[failed];
            result.error = unreadable(result.failedFile);
        } else {
            result.error = QStringLiteral("无法保存合并图片");
        }
        return result;
    }

    // Never over a file: a merge of the same second, or the user's own file of that
    // name, stays; the next free name is taken.
    QString written;
    if (temp.finish()) written = temp.placeAtFreeName(output);
    if (written.isEmpty()) {
        result.error = diskFull(temp.errorNumber())
                           ? kDiskFull
                           : QStringLiteral("无法保存合并图片：%1").arg(errnoText(temp.errorNumber()));
        return result;
    }
    wp.advanceTo(canvas.height());
    result.ok = true;
    result.output = written;
    result.canvas = canvas;
    return result;
}

}  // namespace glimora
