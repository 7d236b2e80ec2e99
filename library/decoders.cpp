// The table of picture decoders, in the order they are tried, and the probe they judge a
// file by. A new format is one file defining its PictureDecoder and one line here.
#include "library/decoder.h"

#include <array>

namespace glimora {

// Defined each in its own file.
extern const PictureDecoder kHeifDecoder;  // decoder_heif.cpp: HEIC, HEIF, AVIF via libvips
extern const PictureDecoder kJxlDecoder;   // decoder_jxl.cpp: JPEG XL via libvips
extern const PictureDecoder kJpegDecoder;  // decoder_qt.cpp: JPEG via Qt, cut-off files refused
extern const PictureDecoder kPngDecoder;   // decoder_png.cpp: PNG via libdeflate or libspng
extern const PictureDecoder kQtDecoder;    // decoder_qt.cpp: GIF, BMP, TIFF, WebP, any Qt reads
extern const PictureDecoder kRawDecoder;   // decoder_raw.cpp: camera RAW via LibRaw, by suffix and magic
extern const PictureDecoder kVideoDecoder;  // decoder_video.cpp: a video's first frame via FFmpeg

namespace {

// Videos go first: they are told by their name alone, and an MP4 starts like a HEIF.
// HEIF next: its test is the cheapest (twelve bytes) and Qt has no reader for it.
// Qt's readers last, for every file the others leave.
const std::array<const PictureDecoder*, 7> kDecoders = {
    &kVideoDecoder,
    &kRawDecoder,  // before every TIFF and ISO media reader: only RAW suffixes are looked at
    &kHeifDecoder,
    &kJxlDecoder,
    &kJpegDecoder,
    &kPngDecoder,
    &kQtDecoder,
};

}  // namespace

bool PictureProbe::open(QString* error) {
    if (file_.open(QIODevice::ReadOnly)) return true;
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(path_, file_.errorString());
    return false;
}

const QByteArray& PictureProbe::qtFormat() {
    // Through the open file: Qt judges by its name and its first bytes, as it would by
    // the path, and puts the position back.
    if (!qtFormat_) qtFormat_ = file_.isOpen() ? QImageReader::imageFormat(&file_) : QByteArray();
    return *qtFormat_;
}

const PictureDecoder& decoderFor(PictureProbe& probe) {
    for (const PictureDecoder* decoder : kDecoders) {
        if (decoder->recognises(probe)) return *decoder;
    }
    return *kDecoders.back();
}

}  // namespace glimora
