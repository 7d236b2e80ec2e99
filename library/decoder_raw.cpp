// Camera RAW files (DNG, CR2, CR3, NEF, NRW, ARW, RAF, ORF, RW2, PEF, SRW) through LibRaw.
// What is shown is the preview the camera embedded, the largest LibRaw finds: a JPEG
// preview is decoded by Qt's JPEG reader from memory, shrunk on load like any JPEG, an
// 8-bit bitmap preview as it is. A RAW without a usable preview is developed at half
// size (LibRaw's own demosaicing, camera white balance, sRGB). Either way the picture is
// turned upright by the RAW's own orientation, never by the preview's EXIF tag: the
// camera writes the preview as the sensor lies and records the turn in the RAW.
//
// LibRaw reads the probe's own open file (never the name again), under a time limit
// checked at every read and stage, a memory limit on the raw data, and the size guard on
// both the picture shown and, when developing, the sensor's pixels.
#include "library/decoder.h"

#include "base/log.h"
#include "library/pictureinternal.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFileInfo>

#include <lcms2.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace glimora {

namespace {

// Reading a RAW stops after this long: a damaged file must not hold a worker for ever.
// A preview takes milliseconds, developing a 60-megapixel sensor at half size about two
// seconds (several times that under the sanitizers).
constexpr qint64 kRawTimeLimitMs = 30'000;
// LibRaw's raw data of the largest picture accepted: 16 bits a pixel.
constexpr unsigned kRawMemoryMb = unsigned(kMaxPicturePixels * 2 / (1024 * 1024)) + 16;
// Embedded previews larger than this are no preview (the largest real ones, full-size
// JPEGs of 100-megapixel sensors, stay near 40 MB).
constexpr qint64 kMaxPreviewBytes = qint64(128) * 1024 * 1024;
// A preview is used when its longer side reaches this, or half the sensor's (a small
// sensor's small preview): a thumbnail of a few hundred pixels is no picture to view.
constexpr int kMinPreviewSide = 640;

// The suffixes of the RAW formats read here, and what their files start with: TIFF's
// byte order (DNG, CR2, NEF, NRW, ARW, PEF, SRW; ORF and RW2 change the magic number
// after it), Fujifilm's name, or an ISO media box (CR3).
enum class Magic { Tiff, Fuji, IsoMedia };
struct RawKind {
    const char* suffix;
    Magic magic;
};
constexpr RawKind kRawKinds[] = {
    {".dng", Magic::Tiff}, {".cr2", Magic::Tiff}, {".nef", Magic::Tiff}, {".nrw", Magic::Tiff},
    {".arw", Magic::Tiff}, {".orf", Magic::Tiff}, {".rw2", Magic::Tiff}, {".pef", Magic::Tiff},
    {".srw", Magic::Tiff}, {".raf", Magic::Fuji}, {".cr3", Magic::IsoMedia},
};

bool magicMatches(Magic magic, const QByteArray& head) {
    switch (magic) {
    case Magic::Tiff: return head.startsWith("II") || head.startsWith("MM");
    case Magic::Fuji: return head.startsWith("FUJIFILM");
    case Magic::IsoMedia: return head.size() >= 12 && head.mid(4, 4) == "ftyp" && head.mid(8, 3) == "crx";
    }
    return false;
}

bool looksLikeRaw(PictureProbe& probe) {
    const QString name = probe.name().toLower();
    for (const RawKind& kind : kRawKinds) {
        if (name.endsWith(QLatin1String(kind.suffix))) return magicMatches(kind.magic, probe.head(16));
    }
    return false;
}

// LibRaw numbers orientations as dcraw does: bit 4 swaps the sides, bit 2 flips top to
// bottom, bit 1 left to right (all after the swap). The EXIF number of each.
int orientationOfFlip(int flip) {
    static const int exif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? exif[flip] : 1;
}

// Adobe RGB (1998): the colours of a preview the camera made in Adobe RGB without
// embedding a profile (the DCF option: the RAW's colour space says it). Built once.
const QByteArray& adobeRgbProfile() {
    static const QByteArray profile = [] {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
        QByteArray bytes;
        cmsUInt32Number length = 0;
        if (p && cmsSaveProfileToMem(p, nullptr, &length) && length > 0) {
            bytes.resize(qsizetype(length));
            if (!cmsSaveProfileToMem(p, bytes.data(), &length)) bytes.clear();
        }
        if (p) cmsCloseProfile(p);
        if (gamma) cmsFreeToneCurve(gamma);
        return bytes;
    }();
    return profile;
}

// LibRaw's reads from the probe's open file, buffered by it. Every read checks the time
// limit: once past it, LibRaw is stopped the way its own cancellation stops it.
class ProbeStream : public LibRaw_abstract_datastream {
public:
    explicit ProbeStream(QFile& file) : file_(file), size_(file.size()) {}

    void startClock() { deadline_ = QDeadlineTimer(kRawTimeLimitMs); }
    bool overTime() const { return deadline_.hasExpired(); }

    int valid() override { return file_.isOpen() ? 1 : 0; }
    int read(void* ptr, size_t size, size_t nmemb) override {
        checkTime();
        if (size == 0 || nmemb == 0) return 0;
        const qint64 want = qint64(std::min<size_t>(size * nmemb, size_t(1) << 30));
        const qint64 got = file_.read(static_cast<char*>(ptr), want);
        return got <= 0 ? 0 : int(got / qint64(size));
    }
    int seek(INT64 offset, int whence) override {
        checkTime();
        qint64 to = offset;
        if (whence == SEEK_CUR) to += file_.pos();
        else if (whence == SEEK_END) to += size_;
        to = std::clamp<qint64>(to, 0, size_);
        return file_.seek(to) ? 0 : -1;
    }
    INT64 tell() override { return file_.pos(); }
    INT64 size() override { return size_; }
    int get_char() override {
        char c;
        return file_.getChar(&c) ? int(uchar(c)) : -1;
    }
    char* gets(char* s, int n) override {
        checkTime();
        if (n <= 0) return nullptr;
        const qint64 got = file_.readLine(s, n);
        return got <= 0 ? nullptr : s;
    }
    // One number of a text header (a few formats keep their sizes as text): the next
    // word, read as `format` says.
    int scanf_one(const char* format, void* value) override {
        checkTime();
        char word[32];
        int n = 0;
        char c;
        while (file_.getChar(&c)) {
            if (std::strchr(" \t\r\n", c)) {
                if (n > 0) break;
                continue;
            }
            word[n++] = c;
            if (n == int(sizeof word) - 1) break;
        }
        word[n] = 0;
        return n == 0 ? EOF : std::sscanf(word, format, value);
    }
    int eof() override { return file_.pos() >= size_ ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    void checkTime() const {
        if (deadline_.hasExpired()) throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
    }

    QFile& file_;
    const qint64 size_;
    QDeadlineTimer deadline_{kRawTimeLimitMs};
};

// Stops LibRaw between the stages of its work once the time is up.
int progressCheck(void* data, LibRaw_progress, int, int) {
    return static_cast<ProbeStream*>(data)->overTime() ? 1 : 0;
}

// Whether a JPEG's bytes end with its end marker (cameras may pad the preview's space with
// zeros after it). A preview cut off inside its file does not, and is refused as a cut-off
// JPEG file is: Qt's decoder would quietly fill the rest with grey.
bool endsWithEndMarker(const QByteArray& jpeg) {
    qsizetype end = jpeg.size();
    while (end > 0 && jpeg[end - 1] == '\0') --end;
    return end >= 4 && jpeg[end - 2] == '\xFF' && jpeg[end - 1] == '\xD9';
}

class OpenRaw : public OpenPicture {
public:
    enum class Shown { JpegPreview, BitmapPreview, Developed };

    OpenRaw(QFile& file, const QString& path)
        : raw(std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK)),
          stream(file),
          path_(path) {
        raw->imgdata.params.max_raw_memory_mb = kRawMemoryMb;
        raw->set_progress_handler(progressCheck, &stream);
    }

    std::optional<QImage> decode(QSize atLeast, QString* error) override {
        stream.startClock();
        std::optional<QImage> image;
        switch (shown) {
        case Shown::JpegPreview: image = decodeJpeg(atLeast, error); break;
        case Shown::BitmapPreview: image = bitmap(error); break;
        case Shown::Developed: image = develop(error); break;
        }
        jpeg.clear();
        raw->recycle();  // the raw data and the preview's bytes, at once
        return image;
    }

    // The preview JPEG's header, read by Qt from its bytes; false when it is no JPEG Qt
    // reads or fails the size guard (then the RAW is developed instead).
    bool readJpegHeader(QString* why) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(false);
        if (!reader.canRead()) {
            setError(why, reader.errorString());
            return false;
        }
        storedSize = reader.size();
        return pixelsAllowed(storedSize, path_, why);
    }

    std::unique_ptr<LibRaw> raw;
    ProbeStream stream;
    Shown shown = Shown::Developed;
    QByteArray jpeg;   // the preview's bytes, inside LibRaw's buffer, when a JPEG
    QSize storedSize;  // of what is shown, as stored

private:
    std::optional<QImage> decodeJpeg(QSize atLeast, QString* error) {
        if (!endsWithEndMarker(jpeg)) {
            setError(error, QStringLiteral("the preview of %1 is cut off").arg(path_));
            return std::nullopt;
        }
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // The RAW's orientation turns the picture; the preview's own EXIF tag is ignored.
        reader.setAutoTransform(false);
        if (atLeast.isValid()) {
            const int shrink = jpegShrinkFor(storedSize, atLeast);
            if (shrink > 1) reader.setScaledSize(QSize(storedSize.width() / shrink, storedSize.height() / shrink));
        }
        reader.setQuality(75);  // below 50 Qt takes a blurry fast path
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            setError(error, QStringLiteral("cannot decode the preview of %1: %2").arg(path_, reader.errorString()));
            return std::nullopt;
        }
        return image;
    }

    std::optional<QImage> bitmap(QString* error) {
        const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
        QImage image(t.twidth, t.theight, t.tcolors == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (image.isNull()) {
            setError(error, QStringLiteral("out of memory reading the preview of %1").arg(path_));
            return std::nullopt;
        }
        const qsizetype row = qsizetype(t.twidth) * t.tcolors;
        for (int y = 0; y < t.theight; ++y) std::memcpy(image.scanLine(y), t.thumb + row * y, size_t(row));
        return image;
    }

    std::optional<QImage> develop(QString* error) {
        libraw_output_params_t& p = raw->imgdata.params;
        p.half_size = 1;
        p.user_flip = 0;        // turned upright after scaling, as every picture is
        p.use_fuji_rotate = 0;  // the size stays the one the header gave
        p.use_camera_wb = 1;
        p.output_bps = 8;
        p.output_color = 1;  // sRGB
        int rc = raw->unpack();
        if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
        libraw_processed_image_t* out = nullptr;
        if (rc == LIBRAW_SUCCESS) out = raw->dcraw_make_mem_image(&rc);
        if (!out || rc != LIBRAW_SUCCESS) {
            if (out) LibRaw::dcraw_clear_mem(out);
            setError(error, QStringLiteral("cannot develop %1: %2")
                                .arg(path_, stream.overTime() ? QStringLiteral("took too long")
                                                              : QString::fromLatin1(libraw_strerror(rc))));
            return std::nullopt;
        }
        QImage image;
        if (out->type == LIBRAW_IMAGE_BITMAP && out->bits == 8 && (out->colors == 3 || out->colors == 1) &&
            qsizetype(out->width) * out->height * out->colors <= qsizetype(out->data_size)) {
            image = QImage(out->width, out->height, out->colors == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            const qsizetype row = qsizetype(out->width) * out->colors;
            for (int y = 0; !image.isNull() && y < out->height; ++y)
                std::memcpy(image.scanLine(y), out->data + row * y, size_t(row));
        }
        LibRaw::dcraw_clear_mem(out);
        if (image.isNull()) {
            setError(error, QStringLiteral("cannot develop %1: no 8-bit picture came out").arg(path_));
            return std::nullopt;
        }
        return image;
    }

    QString path_;
};

// The preview LibRaw chose (the largest of the file), read into memory, when it is one to
// show: a JPEG Qt reads, or an 8-bit bitmap, large enough. `why` says why not.
bool takePreview(OpenRaw& open, const QString& path, qint64 fileSize, QString* why) {
    LibRaw& lr = *open.raw;
    const qint64 length = lr.imgdata.thumbnail.tlength;
    if (length <= 0) {
        setError(why, QStringLiteral("no preview"));
        return false;
    }
    if (length > fileSize || length > kMaxPreviewBytes) {
        setError(why, QStringLiteral("preview of %1 bytes").arg(length));
        return false;
    }
    const int rc = lr.unpack_thumb();
    const libraw_thumbnail_t& t = lr.imgdata.thumbnail;
    if (rc != LIBRAW_SUCCESS || !t.thumb || t.tlength == 0) {
        setError(why, QString::fromLatin1(libraw_strerror(rc)));
        return false;
    }
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        open.jpeg = QByteArray::fromRawData(t.thumb, qsizetype(t.tlength));
        if (!open.readJpegHeader(why)) return false;
        open.shown = OpenRaw::Shown::JpegPreview;
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && (t.tcolors == 3 || t.tcolors == 1) &&
               qint64(t.twidth) * t.theight * t.tcolors <= qint64(t.tlength)) {
        open.storedSize = QSize(t.twidth, t.theight);
        if (!pixelsAllowed(open.storedSize, path, why)) return false;
        open.shown = OpenRaw::Shown::BitmapPreview;
    } else {
        setError(why, QStringLiteral("preview in a form not shown (%1)").arg(int(t.tformat)));
        return false;
    }
    const libraw_image_sizes_t& s = lr.imgdata.sizes;
    const int longer = std::max(open.storedSize.width(), open.storedSize.height());
    if (longer < std::min<int>(kMinPreviewSide, std::max(s.width, s.height) / 2)) {
        setError(why, QStringLiteral("preview of only %1 x %2").arg(open.storedSize.width()).arg(open.storedSize.height()));
        open.shown = OpenRaw::Shown::Developed;
        open.jpeg.clear();
        return false;
    }
    return true;
}

std::unique_ptr<OpenPicture> openRaw(PictureProbe& probe, OpenFor purpose, QString* error) {
    const QString& path = probe.path();
    auto open = std::make_unique<OpenRaw>(probe.file(), path);
    LibRaw& lr = *open->raw;
    open->stream.startClock();
    int rc = lr.open_datastream(&open->stream);
    if (rc != LIBRAW_SUCCESS) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, QString::fromLatin1(libraw_strerror(rc))));
        return nullptr;
    }
    PictureInfo& info = open->info;
    info.orientation = orientationOfFlip(lr.imgdata.sizes.flip);
    QString why;
    if (takePreview(*open, path, probe.file().size(), &why)) {
        info.format = "raw-preview";
        if (purpose == OpenFor::Pixels && open->shown == OpenRaw::Shown::JpegPreview) {
            // An embedded profile wins; else the colour space the RAW records.
            QBuffer buffer(&open->jpeg);
            buffer.open(QIODevice::ReadOnly);
            const colour::JpegColour jc = colour::readJpegColour(buffer);
            if (!jc.isCmyk()) open->colour = jc.source;
        }
        if (purpose == OpenFor::Pixels && open->colour.kind() == colour::ColourSource::Kind::Srgb &&
            lr.imgdata.color.ExifColorSpace == LIBRAW_COLORSPACE_AdobeRGB) {
            open->colour = colour::ColourSource::fromIcc(adobeRgbProfile());
        }
    } else {
        // Developed at half size: the sensor's pixels must fit first.
        qCInfo(lcGlimora) << "RAW" << path << "developed, its preview is not used:" << why;
        const libraw_image_sizes_t& s = lr.imgdata.sizes;
        if (!pixelsAllowed(QSize(s.raw_width, s.raw_height), path, error)) return nullptr;
        const int shrink = lr.imgdata.idata.filters ? 1 : 0;
        open->storedSize = QSize((s.width + shrink) >> shrink, (s.height + shrink) >> shrink);
        if (!pixelsAllowed(open->storedSize, path, error)) return nullptr;
        info.format = "raw";
        open->shown = OpenRaw::Shown::Developed;
    }
    info.size = uprightSize(open->storedSize, info.orientation);
    info.hasAlpha = false;
    info.indexed = false;
    info.depth = 24;
    return open;
}

}  // namespace

bool isCameraRaw(const QString& path, const QString& name) {
    PictureProbe probe(path, name);
    return probe.open(nullptr) && looksLikeRaw(probe);
}

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kRawDecoder{"raw", looksLikeRaw, openRaw};

}  // namespace glimora
