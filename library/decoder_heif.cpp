// HEIC, HEIF and AVIF through libvips' HEIF loader (libheif): the header of the whole
// picture, already turned by libheif, and one decode of it whole into 8-bit RGB or RGBA,
// averaged down in the same pass toward the size asked for. Qt has no reader for them.
#include "library/decoder_vips.h"

#include "library/pictureinternal.h"

namespace glimora {

namespace {

// An ISO media file whose first box is "ftyp", which libvips' HEIF loader confirms.
bool looksLikeHeif(PictureProbe& probe) {
    const QByteArray head = probe.head(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    return vips_foreign_is_a("heifload", QFile::encodeName(probe.path()).constData()) != 0;
}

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
        auto open = openVipsPicture(v, path, "heif", error);
        if (!open) return nullptr;
        open->colour = source;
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
