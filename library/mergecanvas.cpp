#include "library/mergecanvas.h"

#include <QFile>

#include "base/log.h"
#include "library/picture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace glimora::merging {

qint64 wholeDecodeBytes(const WholeDecode& d) {
    const qint64 pixels = qint64(qMax(0, d.size.width())) * qMax(0, d.size.height());
    const qint64 decoded = pixels * qMax(1, d.bands) * qMax(1, d.sampleBytes);
    switch (d.decoder) {
        case WholeDecoder::Webp:
            // libwebp decodes the whole picture into 32-bit pixels (a lossless one into
            // its own ARGB buffer, a lossy one into its output) and libvips keeps its
            // own RGBA frame beside them: 8 bytes a pixel whatever the bands (measured:
            // 14000 x 14000, RGB or RGBA, lossless or lossy, peaks 1495 MB above the run).
            return pixels * 8;
        case WholeDecoder::ProgressiveJpeg: {
            // libjpeg keeps every DCT coefficient (16 bits) of every component until the
            // last scan; chroma subsampled 4:2:0 or 4:2:2 holds a quarter or a half of
            // the samples for each chroma component. Beside them the decoded picture.
            qint64 quarterSamples = 4 * qint64(qMax(1, d.bands));  // per pixel, in quarters
            if (d.bands == 3 && d.chroma == "4:2:0") quarterSamples = 4 + 1 + 1;
            if (d.bands == 3 && d.chroma == "4:2:2") quarterSamples = 4 + 2 + 2;
            return pixels * quarterSamples * 2 / 4 + decoded;
        }
        case WholeDecoder::Plain:
            break;
    }
    return decoded;
}

namespace {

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
    // Opens path; throws PictureFailure when it is no regular file, or not the file
    // measured before.
    static OpenedPicture open(const QString& path, const sys::FileStatus* measured = nullptr) {
        OpenedPicture f;
        const sys::Result<int> opened = sys::openToRead(QFile::encodeName(path));
        if (!opened)
            throw PictureFailure(failureKindOf(opened.error()), QStringLiteral("cannot open: ") + opened.error().text());
        f.fd_ = *opened;
        const sys::Result<sys::FileStatus> st = sys::status(f.fd_);
        if (!st) throw PictureFailure(failureKindOf(st.error()), st.error().text());
        if (!st->regular) throw PictureFailure(Failure::Kind::Unsupported, QStringLiteral("not a regular file"));
        f.status_ = *st;
        if (measured && !measured->sameFileAs(f.status_))
            throw PictureFailure(Failure::Kind::Other, QStringLiteral("replaced or changed since it was measured"));
        return f;
    }
    QByteArray name() const { return sys::descriptorPath(fd_); }
    const sys::FileStatus& status() const { return status_; }

private:
    int fd_ = -1;
    sys::FileStatus status_;
};


// How strictly libvips judges damaged data: as the wall's decoders do, which refuse what
// their libraries report as an error. libvips' JPEG loader demotes libjpeg's errors in
// the compressed data (an unknown marker) to warnings and fills the rest with grey, while
// it counts harmless warnings (bytes too many before a marker, as some cameras write)
// alike: no level of its own matches Qt's libjpeg-turbo reader, which refuses the one and
// shows the other. So a JPEG is judged by the wall's own decoder when it is measured
// (judgedLikeTheWall) and read here only refusing a cut file; every other loader fails
// at "error".
VipsFailOn failOnFor(bool jpeg) { return jpeg ? VIPS_FAIL_ON_TRUNCATED : VIPS_FAIL_ON_ERROR; }

// The wall's verdict on a JPEG: decoded through the wall's own path, at an eighth of its
// size (the decoder still reads all its compressed data, at a fraction of the cost).
void judgedLikeTheWall(const OpenedPicture& file) {
    QString why;
    const auto eighth = [](QSize s) { return QSize(qMax(1, s.width() / 8), qMax(1, s.height() / 8)); };
    if (!decodeScaled(QFile::decodeName(file.name()), eighth, true, &why))
        throw PictureFailure(Failure::Kind::Damaged, QStringLiteral("the wall refuses it: ") + why);
}

// What a picture's numbers mean, from the very file measured: the format's own
// description (an ICC profile, PNG's cICP or sRGB chunk, HEIF's nclx), else the profile
// libvips found (TIFF, JPEG XL). CMYK is left to libvips, which converts it through its
// profile (or its built-in one) when the picture is read.
colour::ColourSource colourOf(const OpenedPicture& file, const vips::VImage& header) {
    if (header.interpretation() == VIPS_INTERPRETATION_CMYK) return {};
    QFile f(QFile::decodeName(file.name()));
    colour::ColourSource source;
    if (f.open(QIODevice::ReadOnly)) source = colour::readColour(f);
    if (source.kind() == colour::ColourSource::Kind::Srgb) source = colour::colourFromVips(header.get_image());
    if (source.kind() == colour::ColourSource::Kind::CmykDefault) return {};
    return source;
}

// Converts rows of 8-bit RGB on the canvas from the picture's colours to sRGB, in place.
// A grey picture (its rows grey in all three) goes through its grey profile.
void toSrgb(VipsRegion* region, const VipsRect& rect, const colour::ColourSource& source) {
    if (source.kind() == colour::ColourSource::Kind::Srgb) return;
    const bool grey = source.kind() == colour::ColourSource::Kind::Icc && colour::isGreyProfile(source.icc());
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        auto* row = reinterpret_cast<uchar*>(VIPS_REGION_ADDR(region, rect.left, y));
        if (grey) {
            QImage g(rect.width, 1, QImage::Format_Grayscale8);
            uchar* gr = g.scanLine(0);
            for (int x = 0; x < rect.width; ++x) gr[x] = row[3 * x];
            colour::convertToTarget(g, source, colour::ColourTarget::srgb());
            const uchar* out = g.constScanLine(0);
            for (int x = 0; x < rect.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = out[x];
            continue;
        }
        QImage line(row, rect.width, 1, rect.width * 3, QImage::Format_RGB888);
        colour::convertToTarget(line, source, colour::ColourTarget::srgb());
        // Converted in place unless the conversion had to make a picture of its own.
        if (line.constBits() != row) std::memcpy(row, line.constScanLine(0), size_t(rect.width) * 3);
    }
}

// A camera RAW (library/decoder_raw.cpp): libvips would read a TIFF-based one as a plain
// TIFF (its CFA data or a small thumbnail), so the picture library reads it as the wall
// shows it, its preview turned upright, whole. False for any other file.
bool measuredAsRaw(const OpenedPicture& file, Picture& p) {
    const QString name = QFile::decodeName(file.name());
    if (!isCameraRaw(name, p.path)) return false;
    QString why;
    const std::optional<PictureInfo> info = readPictureInfo(name, &why, p.path);
    if (!info) throw PictureFailure(Failure::Kind::Damaged, why);
    p.raw = true;
    p.size = info->size;
    p.orientation = 1;  // the picture library turns it
    p.streams = false;
    p.wholeBytes = estimateDecodeBytes(*info, info->size);
    return true;
}

// A RAW at its placed size, 8-bit sRGB, upright: decoded by the picture library from the
// file opened and checked, into memory that the piece owns.
vips::VImage rawPiece(const Picture& p, const OpenedPicture& file) {
    QString why;
    const QSize placed = p.placed;
    const std::optional<QImage> image = decodeScaled(
        QFile::decodeName(file.name()), [placed](QSize) { return placed; }, true, &why, {}, p.path);
    if (!image || image->format() != QImage::Format_RGB888 || image->size() != placed)
        throw PictureFailure(Failure::Kind::Damaged, QStringLiteral("cannot decode: ") + why);
    QByteArray packed;
    packed.reserve(qsizetype(placed.width()) * 3 * placed.height());
    for (int y = 0; y < image->height(); ++y)
        packed.append(reinterpret_cast<const char*>(image->constScanLine(y)), qsizetype(placed.width()) * 3);
    VipsImage* v = vips_image_new_from_memory_copy(packed.constData(), size_t(packed.size()), placed.width(),
                                                   placed.height(), 3, VIPS_FORMAT_UCHAR);
    if (!v) throw PictureFailure(Failure::Kind::OutOfMemory, takeVipsError("cannot hold the decoded picture"));
    return vips::VImage(v);
}

int orientationOf(const vips::VImage& header) {
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    const int o = header.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

// Orientations 5 to 8 turn the picture a quarter: width and height change places.
bool transposes(int orientation) { return orientation >= 5; }

// Opens a picture for one streaming pass: only the header is read now; pixels are decoded
// top to bottom when the pipeline asks for them. A truncated or damaged file fails then.
// A picture that must be turned or flipped upside down is read whole (random access).
vips::VImage openPicture(const OpenedPicture& file, bool jpeg, int shrink, bool sequential) {
    const QByteArray name = file.name();
    auto opts = vips::VImage::option()->set("fail_on", failOnFor(jpeg));
    opts->set("access", sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM);
    if (shrink > 1) opts->set("shrink", shrink);
    return vips::VImage::new_from_file(name.constData(), opts);
}

}  // namespace

namespace {

// A picture's failure at the canvas's boundary: ours as thrown, libvips' own as a damaged
// picture with libvips' words; either with its path and place.
Failure pictureFailure(const std::exception& e, const QString& path, int index) {
    Failure f;
    if (const auto* ours = dynamic_cast<const PictureFailure*>(&e)) {
        f = ours->failure();
        // Nothing of libvips' is left for the next picture's message.
        if (const QString vips = takeVipsError(); !vips.isEmpty()) f.detail += QStringLiteral(" (%1)").arg(vips);
    } else {
        f = Failure(Failure::Kind::Damaged, takeVipsError(e.what()));
    }
    f.subject = path;
    f.index = index;
    return f;
}

}  // namespace

Outcome<std::vector<Picture>> measure(const QStringList& paths) {
    std::vector<Picture> out;
    out.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        Picture p;
        p.path = path;
        try {
            const OpenedPicture file = OpenedPicture::open(path);
            p.file = file.status();
            if (measuredAsRaw(file, p)) {
                out.push_back(p);
                continue;
            }
            const char* loader = vips_foreign_find_load(file.name().constData());
            if (!loader) throw PictureFailure(Failure::Kind::Unsupported, QStringLiteral("no loader"));
            p.jpeg = std::strcmp(loader, "VipsForeignLoadJpegFile") == 0;
            if (p.jpeg) judgedLikeTheWall(file);
            vips::VImage header = openPicture(file, p.jpeg, 1, true);
            p.orientation = orientationOf(header);
            p.colour = colourOf(file, header);
            p.size = QSize(header.width(), header.height());
            if (transposes(p.orientation)) p.size.transpose();
            if (p.size.isEmpty()) throw PictureFailure(Failure::Kind::Damaged, QStringLiteral("empty picture"));
            // Baseline JPEG, non-interlaced PNG and TIFF are decoded strip by strip, when
            // upright or only mirrored; any other picture is decoded whole, so its size
            // must be one that fits in memory.
            const bool interlaced = header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0;
            p.streams = (p.jpeg || std::strcmp(loader, "VipsForeignLoadPngFile") == 0 ||
                         std::strcmp(loader, "VipsForeignLoadTiffFile") == 0) &&
                        !interlaced && p.orientation <= 2;
            if (!p.streams) {
                if (qint64(p.size.width()) * p.size.height() > kMaxPicturePixels)
                    throw PictureFailure(Failure::Kind::TooLarge, QStringLiteral("picture too large to decode"));
                WholeDecode d;
                if (std::strcmp(loader, "VipsForeignLoadWebpFile") == 0) {
                    d.decoder = WholeDecoder::Webp;
                } else if (p.jpeg && interlaced) {
                    d.decoder = WholeDecoder::ProgressiveJpeg;
                    d.chroma = header.get_typeof("jpeg-chroma-subsample") != 0
                                   ? QByteArray(header.get_string("jpeg-chroma-subsample"))
                                   : QByteArray();
                }
                d.size = QSize(header.width(), header.height());
                d.bands = header.bands();
                d.sampleBytes = int(vips_format_sizeof(header.format()));
                p.wholeBytes = wholeDecodeBytes(d);
            }
        } catch (const PictureFailure& e) {
            const Failure f = pictureFailure(e, path, int(out.size()));
            qCWarning(lcGlimora) << "merge: cannot read" << path << f.detail;
            return f;
        } catch (const vips::VError& e) {
            const Failure f = pictureFailure(e, path, int(out.size()));
            qCWarning(lcGlimora) << "merge: cannot read" << path << f.detail;
            return f;
        }
        out.push_back(p);
    }
    return out;
}

namespace {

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
    if (p.raw) return rawPiece(p, file);
    int shrink = 1;
    if (p.jpeg && p.placed != p.size) shrink = jpegShrinkFor(p.size, p.placed);
    vips::VImage img = openPicture(file, p.jpeg, shrink, p.streams);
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
}  // namespace

struct CanvasSource::Impl {
    Impl(std::vector<Picture> pictures, MergeAxis axis) : pictures_(std::move(pictures)), axis_(axis) {
        qint64 at = 0;
        for (const Picture& p : pictures_) {
            starts_.push_back(at);
            at += axis_ == MergeAxis::Column ? p.placed.height() : p.placed.width();
        }
        slots_.resize(pictures_.size());
    }

    // The failure of the first picture that failed to decode, or none.
    Failure failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

    // Makes the canvas image; the source must outlive it.
    Outcome<vips::VImage> image(QSize canvas) {
        VipsImage* out = vips_image_new();
        vips_image_init_fields(out, canvas.width(), canvas.height(), 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
        if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
            vips_image_generate(out, &Impl::start, &Impl::generate, &Impl::stop, this,
                                nullptr) != 0) {
            g_object_unref(out);
            return Failure(Failure::Kind::Other, takeVipsError("cannot make the canvas"));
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

    // Keeps the first picture's failure; later ones only go to the log.
    void fail(int i, Failure why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_) return;
        why.subject = pictures_[size_t(i)].path;
        why.index = i;
        failure_ = std::move(why);
    }

    // A new reference to picture i's piece, opened when needed; null (and the picture's
    // failure kept) when it cannot be opened. Called inside libvips' callbacks: nothing is
    // thrown out of here.
    VipsImage* acquire(int i) {
        Failure failed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& slot = slots_[size_t(i)];
            if (slot.open) {
                VipsImage* img = slot.piece.get_image();
                g_object_ref(img);
                return img;
            }
            try {
                const Picture& p = pictures_[size_t(i)];
                slot.file = OpenedPicture::open(p.path, &p.file);
                slot.piece = placedPiece(p, slot.file);
                slot.open = true;
                VipsImage* img = slot.piece.get_image();
                g_object_ref(img);
                return img;
            } catch (const PictureFailure& e) {
                failed = pictureFailure(e, pictures_[size_t(i)].path, i);
            } catch (const vips::VError& e) {
                failed = pictureFailure(e, pictures_[size_t(i)].path, i);
            }
        }
        qCWarning(lcGlimora) << "merge: cannot read" << failed.subject << failed.detail;
        fail(i, failed);
        return nullptr;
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
            if (!in) return -1;  // its failure is kept
            if (vips_region_prepare(in, &part.local) != 0) {
                // Taken here, on the worker that met it: the message is this picture's.
                const QString why = takeVipsError("no message from the decoder");
                qCWarning(lcGlimora) << "merge: cannot decode" << pictures_[size_t(part.index)].path << why;
                fail(part.index, Failure(Failure::Kind::Damaged, why));
                return -1;
            }
            const colour::ColourSource& source = pictures_[size_t(part.index)].colour;
            if (source.kind() != colour::ColourSource::Kind::Srgb) {
                // Copied onto the canvas and converted there: the picture's own pixels
                // stay as decoded, should its strip be asked for again.
                vips_region_copy(in, out, &part.local, part.onCanvas.left, part.onCanvas.top);
                toSrgb(out, part.onCanvas, source);
            } else if (whole && parts.size() == 1) {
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
        return static_cast<Impl*>(a)->fill(out, *static_cast<Reader*>(seq));
    }
    static int stop(void* seq, void*, void*) {
        delete static_cast<Reader*>(seq);
        return 0;
    }

    const std::vector<Picture> pictures_;
    const MergeAxis axis_;
    std::vector<qint64> starts_;  // where each picture begins along the axis
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    Failure failure_;  // the first picture that failed, under mutex_
};

CanvasSource::CanvasSource(std::vector<Picture> pictures, MergeAxis axis)
    : d(std::make_unique<Impl>(std::move(pictures), axis)) {}
CanvasSource::~CanvasSource() = default;
Failure CanvasSource::failure() const { return d->failure(); }
Outcome<vips::VImage> CanvasSource::image(QSize canvas) { return d->image(canvas); }

}  // namespace glimora::merging
