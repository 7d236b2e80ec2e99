// JPEG XL through libvips' loader (libjxl), which hands the pixels over upright (libjxl
// applies the picture's orientation) and with the picture's colours as an ICC profile,
// also where the file names its colour space by code: libjxl writes the profile out.
#include "library/decoder_vips.h"

#include "library/pictureinternal.h"

namespace glimora {

namespace {

// A bare codestream (FF 0A) or the ISO container's signature box.
bool looksLikeJxl(PictureProbe& probe) {
    static const char container[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, char(0x87), 0x0A};
    const QByteArray head = probe.head(12);
    if (head.startsWith(QByteArray("\xFF\x0A", 2))) return true;
    return head == QByteArray(container, sizeof container);
}

std::unique_ptr<OpenPicture> openJxl(PictureProbe& probe, OpenFor purpose, QString* error) {
    const QString& path = probe.path();
    probe.file().close();  // libvips reads the file by its name
    try {
        vips::VImage v = vips::VImage::jxlload(QFile::encodeName(path).constData(),
                                               vips::VImage::option()
                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                   ->set("fail_on", VIPS_FAIL_ON_ERROR));
        auto open = openVipsPicture(v, path, "jxl", error);
        if (!open) return nullptr;
        if (purpose == OpenFor::Pixels) open->colour = colour::colourFromVips(v.get_image());
        return open;
    } catch (const vips::VError& e) {
        setError(error, QStringLiteral("not a readable picture: %1 (%2)").arg(path, takeVipsError(e.what())));
        return nullptr;
    }
}

}  // namespace

// Listed in the table of library/decoders.cpp.
extern const PictureDecoder kJxlDecoder{"jxl", looksLikeJxl, openJxl};

}  // namespace glimora
