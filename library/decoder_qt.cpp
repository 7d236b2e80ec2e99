// The pictures Qt's readers decode: JPEG (shrunk on load by its DCT scale, and refused
// when cut off before its end), and GIF, BMP, TIFF, WebP and any other format a Qt
// plugin reads, whole. Also the header checks every decoder that reads through Qt shares.
#include "library/decoder.h"

#include "library/pictureinternal.h"
#include "library/vipsbridge.h"

#include <QColorSpace>
#include <QImageIOHandler>

namespace glimora {

namespace {

// Qt numbers orientations by the transformation that turns the stored pixels upright.
int orientationOf(QImageIOHandler::Transformations t) {
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// A file that notes when the decoder asks for bytes beyond its end. A complete JPEG
// stops reading at its end marker; a cut-off one keeps asking (and Qt's decoder then
// quietly fills the rest with grey).
class EndWatchingFile : public QFile {
public:
    using QFile::QFile;
    bool readPastEnd() const { return readPastEnd_; }
    void resetWatch() { readPastEnd_ = false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QFile::readData(data, maxSize);
        if (n == 0 && maxSize > 0) readPastEnd_ = true;
        return n;
    }

private:
    bool readPastEnd_ = false;
};

// A picture read whole by Qt's reader on the probe's own file.
class OpenQt : public OpenPicture {
public:
    OpenQt(QIODevice* device, const QString& path) : reader(device), path_(path) {}

    std::optional<QImage> decode(QSize, QString* error) override {
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            setError(error, QStringLiteral("cannot decode %1: %2").arg(path_, reader.errorString()));
            return std::nullopt;
        }
        // TIFF and BMP carry their profiles where only Qt's reader looks: the colour
        // space it attaches keeps the profile's own bytes.
        if (colour.kind() == colour::ColourSource::Kind::Srgb && image.colorSpace().isValid() &&
            image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
            colour = colour::ColourSource::fromIcc(image.colorSpace().iccProfile());
        }
        return image;
    }

    QImageReader reader;

protected:
    QString path_;
};

bool anyFile(PictureProbe&) {
    return true;
}

std::unique_ptr<OpenPicture> openWithQt(PictureProbe& probe, OpenFor purpose, QString* error) {
    auto open = std::make_unique<OpenQt>(&probe.file(), probe.path());
    if (purpose == OpenFor::Pixels) {
        // WebP's ICCP chunk, read from the chunk heads; other formats give sRGB here.
        open->colour = colour::readColour(probe.file());
        probe.file().seek(0);
    }
    if (!readQtHeader(open->reader, probe.path(), open->info, error)) return nullptr;
    return open;
}

// A JPEG through Qt's reader on a file of its own, unbuffered, so that a read beyond the
// end reaches the watch (other formats read in small pieces that would each become a
// system call, and keep the probe's buffered file).
class OpenJpeg : public OpenPicture {
public:
    explicit OpenJpeg(const QString& path) : file(path), reader(&file), path_(path) {}

    // Shrunk on load by the largest DCT scale that keeps at least `atLeast`.
    std::optional<QImage> decode(QSize atLeast, QString* error) override {
        if (atLeast.isValid()) {
            // The decoder picks its DCT scale from the requested size; asking for the
            // rounded-down shrunk size makes it pick exactly `shrink`.
            const QSize stored = uprightSize(info.size, info.orientation);
            const int shrink = jpegShrinkFor(stored, atLeast);
            if (shrink > 1) reader.setScaledSize(QSize(stored.width() / shrink, stored.height() / shrink));
        }
        reader.setQuality(75);  // below 50 Qt takes a blurry fast path
        file.resetWatch();
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            setError(error, QStringLiteral("cannot decode %1: %2").arg(path_, reader.errorString()));
            return std::nullopt;
        }
        if (file.readPastEnd()) {
            setError(error, QStringLiteral("picture is cut off: %1").arg(path_));
            return std::nullopt;
        }
        return image;
    }

    EndWatchingFile file;
    QImageReader reader;

private:
    QString path_;
};

bool isJpeg(PictureProbe& probe) {
    return probe.qtFormat() == "jpeg";
}

std::unique_ptr<OpenPicture> openJpeg(PictureProbe& probe, OpenFor purpose, QString* error) {
    // The header alone is read from the probe's buffered file: no end to watch.
    if (purpose == OpenFor::Header) return openWithQt(probe, purpose, error);
    // The profile's segments, read through the buffered file before the pixels' own.
    const colour::JpegColour jpegColour = colour::readJpegColour(probe.file());
    probe.file().close();
    auto open = std::make_unique<OpenJpeg>(probe.path());
    // Qt's reader turns CMYK into RGB itself, without the profile: those pixels are
    // taken as sRGB rather than read through a CMYK profile that no longer fits them.
    if (!jpegColour.isCmyk()) open->colour = jpegColour.source;
    if (!open->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(probe.path(), open->file.errorString()));
        return nullptr;
    }
    if (!readQtHeader(open->reader, probe.path(), open->info, error)) return nullptr;
    return open;
}

}  // namespace

bool readQtHeader(QImageReader& reader, const QString& path, PictureInfo& info, QString* error) {
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, reader.errorString()));
        return false;
    }
    const QSize size = reader.size();
    if (!pixelsAllowed(size, path, error)) return false;
    const QImage::Format f = reader.imageFormat();
    info.format = reader.format();
    if (info.format == "jpeg" || info.format == "tiff") {
        info.orientation = orientationOf(reader.transformation());
    } else if (info.format == "webp") {
        info.orientation = orientationFromVips(path);
    }
    info.size = uprightSize(size, info.orientation);
    if (f != QImage::Format_Invalid) info.depth = qMax(8, int(QImage::toPixelFormat(f).bitsPerPixel()));
    // Every GIF is a palette picture, whatever pixel format Qt decodes it into.
    info.indexed = isIndexedFormat(f) || info.format == "gif";
    info.hasAlpha = formatHasAlpha(f);
    return true;
}

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kJpegDecoder{"jpeg", isJpeg, openJpeg};
extern const PictureDecoder kQtDecoder{"qt", anyFile, openWithQt};

}  // namespace glimora
