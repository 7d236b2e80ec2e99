// The whole-picture decode that libvips' HEIF and JPEG XL loaders share.
#include "library/decoder_vips.h"

#include "library/pictureinternal.h"

namespace glimora {

std::optional<QImage> OpenVipsPicture::decode(QSize atLeast, QString* error) {
    try {
        vips::VImage v = image_;
        // 10-, 12- and 16-bit pictures come as 16-bit samples; grey gains colour.
        if (v.interpretation() != VIPS_INTERPRETATION_sRGB || v.format() != VIPS_FORMAT_UCHAR) {
            v = v.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
        if (v.bands() > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
        // With `atLeast`, the decoded pixels are averaged down by the largest whole factor
        // that keeps them at least that large, in the same pass that reads them, so that no
        // full-size copy is made beside the loader's own.
        if (atLeast.isValid() && !atLeast.isEmpty()) {
            const int factor = qMin(v.width() / atLeast.width(), v.height() / atLeast.height());
            if (factor >= 2) v = v.shrink(factor, factor);
        }
        QImage image = fromVips(v);
        if (image.isNull()) throw vips::VError("out of memory");
        return image;
    } catch (const vips::VError& e) {
        setError(error, QStringLiteral("cannot decode %1: %2").arg(path_, takeVipsError(e.what())));
        return std::nullopt;
    }
}

std::unique_ptr<OpenVipsPicture> openVipsPicture(vips::VImage v, const QString& path, const char* format,
                                                 QString* error) {
    if (!pixelsAllowed(QSize(v.width(), v.height()), path, error)) return nullptr;
    auto open = std::make_unique<OpenVipsPicture>(v, path);
    PictureInfo& info = open->info;
    info.size = QSize(v.width(), v.height());
    info.format = format;
    info.orientation = 1;
    info.hasAlpha = v.bands() == 2 || v.bands() == 4;
    info.depth = info.hasAlpha ? 32 : 24;
    info.indexed = false;
    return open;
}

}  // namespace glimora
