// HEIC, HEIF and AVIF through libvips' HEIF loader (libheif): the header of the whole
// picture, already turned by libheif, and one decode of it whole into 8-bit RGB or RGBA,
// averaged down in the same pass toward the size asked for. Qt has no reader for them.
#include "library/decoder.h"

#include "library/pictureinternal.h"
#include "library/vipsbridge.h"

namespace glimora {

namespace {

// An ISO media file whose first box is "ftyp", which libvips' HEIF loader confirms.
bool looksLikeHeif(PictureProbe& probe) {
    const QByteArray head = probe.head(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    return vips_foreign_is_a("heifload", QFile::encodeName(probe.path()).constData()) != 0;
}

class OpenHeif : public OpenPicture {
public:
    OpenHeif(vips::VImage image, const QString& path) : image_(std::move(image)), path_(path) {}

    // HEIF has no shrink on load: with `atLeast`, the decoded pixels are averaged down by
    // the largest whole factor that keeps them at least that large, in the same pass
    // that reads them, so that no full-size copy is made beside libheif's.
    std::optional<QImage> decode(QSize atLeast, QString* error) override {
        try {
            vips::VImage v = image_;
            // 10-, 12- and 16-bit pictures come as 16-bit samples; grey gains colour.
            if (v.interpretation() != VIPS_INTERPRETATION_sRGB || v.format() != VIPS_FORMAT_UCHAR) {
                v = v.colourspace(VIPS_INTERPRETATION_sRGB);
            }
            if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
            if (v.bands() > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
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

private:
    vips::VImage image_;
    QString path_;
};

// The loader's header: the size of the whole picture (a grid of tiles counts as the
// picture it makes), already turned by libheif, so orientation 1.
std::unique_ptr<OpenPicture> openHeif(PictureProbe& probe, OpenFor purpose, QString* error) {
    const QString& path = probe.path();
    // The primary picture's profile or nclx code points, from its boxes (libvips keeps
    // only an ICC profile).
    const colour::ColourSource source =
        purpose == OpenFor::Pixels ? colour::readHeifColour(probe.file()) : colour::ColourSource();
    probe.file().close();  // libvips reads the file by its name
    try {
        // Damaged data fails the decode rather than showing as grey, as the merge judges it.
        vips::VImage v = vips::VImage::heifload(QFile::encodeName(path).constData(),
                                                vips::VImage::option()
                                                    ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                    ->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (!pixelsAllowed(QSize(v.width(), v.height()), path, error)) return nullptr;
        auto open = std::make_unique<OpenHeif>(v, path);
        open->colour = source;
        PictureInfo& info = open->info;
        info.size = QSize(v.width(), v.height());
        info.format = "heif";
        info.orientation = 1;
        info.hasAlpha = v.bands() == 2 || v.bands() == 4;
        info.depth = info.hasAlpha ? 32 : 24;
        info.indexed = false;
        return open;
    } catch (const vips::VError& e) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, takeVipsError(e.what())));
        return nullptr;
    }
}

}  // namespace

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kHeifDecoder{"heif", looksLikeHeif, openHeif};

}  // namespace glimora
