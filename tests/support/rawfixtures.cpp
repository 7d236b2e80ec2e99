/*
 * Makes DNG camera RAW fixtures with libtiff. dngWithPreview turns a picture into a DngSpec,
 * encoding it as JPEG through jpegBytes. writeDng then writes that spec as a main 16-bit CFA
 * image, optionally followed by the JPEG as a sub-IFD. When a colour space is set, it also adds an
 * EXIF directory and links it back into IFD 0.
 */
#include "support/rawfixtures.h"

#include "support/testsupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QTemporaryDir>

#include <tiffio.h>

#include <vector>

namespace glimora::test {

QByteArray jpegBytes(const QImage& image, int orientation) {
    // With no orientation, the picture is encoded in memory at quality 95; otherwise it goes
    // through a file in a temporary folder that is removed when dir leaves scope. Either path
    // returns empty on failure.
    if (orientation == 0) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 95)) return {};
        return bytes;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preview.jpg"));
    if (!writeWithOrientation(path, image, orientation)) return {};
    return readAll(path);
}

DngSpec dngWithPreview(const QImage& preview, int rawOrientation, int previewOrientation, const QByteArray& icc,
                       QSize sensor) {
    // The ICC profile, when given, is attached before encoding; previewSize keeps the original
    // picture's size.
    QImage tagged = preview.convertToFormat(QImage::Format_RGB32);
    if (!icc.isEmpty()) tagged.setColorSpace(QColorSpace::fromIccProfile(icc));
    DngSpec spec;
    spec.sensor = sensor;
    spec.orientation = rawOrientation;
    spec.preview = jpegBytes(tagged, previewOrientation);
    spec.previewSize = preview.size();
    return spec;
}

bool writeDng(const QString& path, const DngSpec& spec) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) return false;
    static const uint8_t version[4] = {1, 4, 0, 0};
    const int w = spec.sensor.width(), h = spec.sensor.height();
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (spec.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, spec.orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "Glimora");
    TIFFSetField(t, TIFFTAG_MODEL, "Fixture");
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Glimora Fixture");
    const short repeat[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, "\x00\x01\x01\x02");
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, identity);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    uint64_t subIfd[1] = {0};
    // Declaring one sub-IFD makes libtiff write the next directory as its child and fill in this
    // slot with its offset.
    if (!spec.preview.isEmpty()) TIFFSetField(t, TIFFTAG_SUBIFD, 1, subIfd);
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        // A left-to-right ramp from 4096 at the first column to 60096 at the last; qMax avoids a
        // division by zero when w is 1.
        for (int x = 0; x < w; ++x) row[size_t(x)] = uint16_t(4096 + x * 56000 / qMax(1, w - 1));
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(t);
            return false;
        }
    }
    // The preview directory is written only if the main one was.
    bool ok = TIFFWriteDirectory(t) != 0;
    if (ok && !spec.preview.isEmpty()) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, 1);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, spec.previewSize.width());
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, spec.previewSize.height());
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, spec.previewSize.height());
        // The camera's JPEG as it is: written raw, not re-encoded by libtiff.
        ok = TIFFWriteRawStrip(t, 0, const_cast<char*>(spec.preview.constData()), spec.preview.size()) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    // A colorSpace of 0 adds no EXIF directory. Otherwise the steps run in order: go to IFD 0,
    // create and write the EXIF directory to learn its offset, return to IFD 0 and rewrite it with
    // that offset; any failing step skips the rest.
    if (ok && spec.colorSpace != 0) {
        // The EXIF IFD, where LibRaw reads the colour space the camera was set to.
        ok = TIFFSetDirectory(t, 0) != 0;
        // Written as a custom directory after the others, then linked from IFD 0.
        uint64_t exifOffset = 0;
        ok = ok && TIFFCreateEXIFDirectory(t) == 0;
        ok = ok && TIFFSetField(t, EXIFTAG_COLORSPACE, uint16_t(spec.colorSpace)) != 0;
        ok = ok && TIFFWriteCustomDirectory(t, &exifOffset) != 0;
        ok = ok && TIFFSetDirectory(t, 0) != 0;
        ok = ok && TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset) != 0;
        ok = ok && TIFFRewriteDirectory(t) != 0;
    }
    // The file is closed whether or not the writes succeeded.
    TIFFClose(t);
    return ok;
}

}  // namespace glimora::test
