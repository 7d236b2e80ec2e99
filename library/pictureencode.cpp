// Encoding pictures (the thumbnails, the snapshot): PNG through the program's own writer,
// GIF and WebP through libvips, JPEG, BMP and TIFF through Qt's writers.
#include "library/picture.h"

#include "library/pictureinternal.h"
#include "library/pngwriter.h"
#include "library/vipsbridge.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>

namespace glimora {

namespace {

// The format that encodePicture writes for this file name's extension, or nothing.
QByteArray encoderFor(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "jpeg";
    if (ext == QLatin1String("png")) return "png";
    if (ext == QLatin1String("bmp")) return "bmp";
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return "tiff";
    if (ext == QLatin1String("gif")) return "gif";
    if (ext == QLatin1String("webp")) return "webp";
    return {};
}

}  // namespace

bool canEncodeExtension(const QString& fileName) {
    return !encoderFor(fileName).isEmpty();
}

std::optional<QByteArray> encodePicture(const QImage& image, const QString& fileName, QString* error) {
    requirePictureLibrary("encodePicture");
    if (image.isNull()) {
        setError(error, QStringLiteral("nothing to write"));
        return std::nullopt;
    }
    const QByteArray format = encoderFor(fileName);
    if (format.isEmpty()) {
        setError(error, QStringLiteral("no picture format for %1").arg(fileName));
        return std::nullopt;
    }

    if (format == "png") {
        const QImage img = image.convertToFormat(workingFormat(image, true));
        if (auto bytes = encodePng(img, PngStyle::Fastest)) return std::move(bytes).value();
        setError(error, QStringLiteral("%1 not written").arg(fileName));
        return std::nullopt;
    }

    // GIF: Qt reads it but cannot write it. WebP: libvips asks libwebp for its fastest
    // method, which Qt's writer cannot (a 960 x 720 photo thumbnail in about 30 ms, twice
    // its PNG but an eighth of decoding the picture).
    if (format == "gif" || format == "webp") {
        try {
            QImage rgb = image.convertToFormat(workingFormat(image, true));
            QByteArray storage;
            vips::VImage v = toVips(rgb, storage);
            VipsBlob* blob = format == "gif"
                                 ? v.gifsave_buffer()
                                 : v.webpsave_buffer(vips::VImage::option()->set("Q", 80)->set("effort", 0));
            size_t size = 0;
            const void* data = vips_blob_get(blob, &size);
            QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
            vips_area_unref(VIPS_AREA(blob));
            if (bytes.isEmpty()) throw vips::VError("nothing encoded");
            return bytes;
        } catch (const vips::VError& e) {
            setError(error, QStringLiteral("%1 not written: %2").arg(fileName, takeVipsError(e.what())));
            return std::nullopt;
        }
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (format == "jpeg") writer.setQuality(90);
    if (!writer.write(image)) {
        setError(error, QStringLiteral("%1 not written: %2").arg(fileName, writer.errorString()));
        return std::nullopt;
    }
    return bytes;
}

}  // namespace glimora
