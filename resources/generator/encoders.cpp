/*
 * Turns drawn QImages into file bytes. PNG goes through Qt's own writer into an in-memory buffer,
 * and GIF goes through libvips from an RGBA copy of the pixels. ICO is packed by hand: one
 * directory entry per image, then the payloads. 256-pixel entries reuse encodePng and smaller ones
 * use the local bitmapEntry, with the little-endian helpers writing every header field. Each
 * encoder reports failure as an empty QByteArray, and encodeIco returns empty as soon as any entry
 * fails.
 */
#include "encoders.h"

#include <QBuffer>
#include <QtEndian>

#include <vips/vips8>

namespace gmimg {

// The QBuffer writes straight into out; a failed save returns an empty array rather than a partial
// file.
QByteArray encodePng(const QImage& img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG"))
        return {};
    return out;
}

// Converting to RGBA8888 gives four bytes per pixel in R, G, B, A order, which matches the 4-band
// unsigned-char layout handed to libvips below.
QByteArray encodeGif(const QImage& img)
{
    // GIF keeps one transparent index at most; our GIFs are opaque pictures.
    const QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
    try {
        // The copy tags the bands as sRGB so the saver treats them as colour, and copy_memory
        // renders the result into memory owned by vips.
        vips::VImage v = vips::VImage::new_from_memory(
                             const_cast<uchar*>(rgba.constBits()), rgba.sizeInBytes(),
                             rgba.width(), rgba.height(), 4, VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set(
                                 "interpretation", VIPS_INTERPRETATION_sRGB))
                             .copy_memory();
        // flat artwork: no dithering, best palette
        VipsBlob* blob = v.gifsave_buffer(vips::VImage::option()
                                              ->set("dither", 0.0)
                                              ->set("effort", 10)
                                              ->set("strip", true));
        // The blob's bytes are copied into out before vips_area_unref releases the blob; reading
        // them after the unref would touch freed memory.
        size_t len = 0;
        const void* data = vips_area_get_data(VIPS_AREA(blob), &len, nullptr, nullptr, nullptr);
        QByteArray out(static_cast<const char*>(data), qsizetype(len));
        vips_area_unref(VIPS_AREA(blob));
        return out;
    } catch (const vips::VError&) {
        return {};
    }
}

namespace {

// ICO and BMP header fields are little-endian, so every field goes through these helpers.
void putU16(QByteArray& b, quint16 v)
{
    char s[2];
    qToLittleEndian(v, s);
    b.append(s, 2);
}

void putU32(QByteArray& b, quint32 v)
{
    char s[4];
    qToLittleEndian(v, s);
    b.append(s, 4);
}

// A 32-bit bottom-up bitmap with its AND mask, as stored inside an icon file.
QByteArray bitmapEntry(const QImage& src)
{
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    // Mask rows hold one bit per pixel, padded to whole 4-byte words: w = 16 gives 4 bytes, and w
    // = 48 gives 8.
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray b;
    // This is a 40-byte BITMAPINFOHEADER: width, doubled height, one plane, 32 bits per pixel, no
    // compression, image size, then zeroed resolution and palette fields.
    putU32(b, 40);
    putU32(b, quint32(w));
    putU32(b, quint32(h * 2));  // colour rows plus mask rows
    putU16(b, 1);
    putU16(b, 32);
    putU32(b, 0);
    // For 16 x 16 this is 16*16*4 + 4*16 = 1088 bytes.
    putU32(b, quint32(w * h * 4 + maskStride * h));
    putU32(b, 0);
    putU32(b, 0);
    putU32(b, 0);
    putU32(b, 0);
    // Rows are written bottom-up and pixels as B, G, R, A. Format_ARGB32 is unpremultiplied, so
    // the alpha stays separate.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            b.append(char(qBlue(line[x])));
            b.append(char(qGreen(line[x])));
            b.append(char(qRed(line[x])));
            b.append(char(qAlpha(line[x])));
        }
    }
    // A mask bit is set only where alpha is 0, most significant bit first: x = 9 sets 0x40 in byte
    // 1.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b.append(row);
    }
    return b;
}

}  // namespace

QByteArray encodeIco(const QList<QImage>& images)
{
    // All payloads are built first so their sizes are known before the directory offsets are
    // written.
    QList<QByteArray> payloads;
    for (const QImage& img : images) {
        if (img.isNull() || img.width() > 256 || img.height() > 256)
            return {};
        payloads.append(img.width() == 256 ? encodePng(img) : bitmapEntry(img));
        if (payloads.last().isEmpty())
            return {};
    }
    QByteArray out;
    // The ICONDIR header: reserved 0, type 1, then the entry count.
    putU16(out, 0);
    putU16(out, 1);  // icon
    putU16(out, quint16(images.size()));
    // The first payload follows the 6-byte header and a 16-byte entry per image: three images give
    // 6 + 48 = 54.
    quint32 offset = quint32(6 + 16 * images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage& img = images[i];
        // A width or height byte cannot hold 256, so 256 is stored as 0.
        out.append(char(img.width() == 256 ? 0 : img.width()));
        out.append(char(img.height() == 256 ? 0 : img.height()));
        out.append(char(0));  // no palette
        out.append(char(0));
        putU16(out, 1);
        putU16(out, 32);
        putU32(out, quint32(payloads[i].size()));
        putU32(out, offset);
        offset += quint32(payloads[i].size());
    }
    for (const QByteArray& p : payloads)
        out.append(p);
    return out;
}

}  // namespace gmimg
