#include "library/merge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "base/files.h"
#include "base/seams.h"
#include "library/imagelist.h"
#include "library/picture.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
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
// format allows, bicubic to exactly the placed size.
vips::VImage placedPiece(const Picture& p) {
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
                slot.piece = placedPiece(pictures_[size_t(i)]);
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

// A row reads every picture in every strip, so each keeps its file open for the whole
// write: the soft limit on open files (often 1024) is raised towards the hard one for as
// long as the merge runs.
class OpenFileAllowance {
public:
    explicit OpenFileAllowance(qint64 needed) {
        if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
        enough_ = old_.rlim_cur == RLIM_INFINITY || rlim_t(needed) <= old_.rlim_cur;
        if (enough_) return;
        struct rlimit raised = old_;
        raised.rlim_cur = old_.rlim_max == RLIM_INFINITY ? rlim_t(needed) : std::min(old_.rlim_max, rlim_t(needed));
        raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        enough_ = raised_ && raised.rlim_cur >= rlim_t(needed);
    }
    ~OpenFileAllowance() {
        if (raised_) ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    OpenFileAllowance(const OpenFileAllowance&) = delete;
    OpenFileAllowance& operator=(const OpenFileAllowance&) = delete;
    bool enough() const { return enough_; }

private:
    struct rlimit old_ {};
    bool raised_ = false;
    bool enough_ = true;
};

// libvips keeps, behind every picture read in sequence, a cache of lines three times its
// buffer height, which follows the tile height: 768 lines at the default of 128. A row
// reads all of its pictures at once, so there that cache alone came to half the canvas
// for photos 1500 high. At 16 the merge runs as fast with a third of that memory (8
// costs time).
// The setting is libvips-wide and is put back after the run; nothing else runs libvips
// pipelines while the tools window is open.
class TileHeight {
public:
    explicit TileHeight(int lines) { set(lines); }
    ~TileHeight() { set(kDefault); }
    TileHeight(const TileHeight&) = delete;
    TileHeight& operator=(const TileHeight&) = delete;

private:
    static constexpr int kDefault = 128;
    // Through libvips' own option parser, the only public way to this setting.
    static void set(int lines) {
        GOptionGroup* group = g_option_group_new("vips", "", "", nullptr, nullptr);
        vips_add_option_entries(group);
        GOptionContext* context = g_option_context_new(nullptr);
        g_option_context_set_main_group(context, group);  // the context owns the group
        QByteArray arg = "--vips-tile-height=" + QByteArray::number(lines);
        char name[] = "glimora";
        char* argv[] = {name, arg.data(), nullptr};
        int argc = 2;
        char** args = argv;
        if (!g_option_context_parse(context, &argc, &args, nullptr)) {
            qCWarning(lcGlimora) << "merge: libvips refused its tile height";
        }
        g_option_context_free(context);
    }
};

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
    initPictureLibrary();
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
    const QDateTime stamp = clock ? clock() : QDateTime::currentDateTime();
    const QString output = joinNative(s_path, mergeOutputName(options.axis, stamp));
    if (canvas.isEmpty()) {
        result.error = kTooLarge;
        return result;
    }

    // Files libvips, Qt and the rest of the program keep open, besides the pictures.
    constexpr int kOtherFiles = 64;
    OpenFileAllowance files(column ? kOtherFiles : kOtherFiles + qint64(pictures.size()));
    if (!files.enough()) {
        result.error = QStringLiteral("图片太多，无法合并成一行");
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

    const TileHeight tileHeight(16);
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
        if (diskFull(temp.error())) {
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
