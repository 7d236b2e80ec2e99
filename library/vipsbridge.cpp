// Pixels between Qt's images and libvips, libvips' bicubic reduction turned to its fast
// direction, the exact scaling of the viewers (scaleImage), and libvips' error text.
#include "library/vipsbridge.h"

#include "base/log.h"
#include "library/picture.h"
#include "library/pictureinternal.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace glimora {

vips::VImage toVips(const QImage& image, QByteArray& storage) {
    const int bands = image.format() == QImage::Format_RGBA8888 ? 4 : 3;
    const qsizetype rowBytes = qsizetype(image.width()) * bands;
    if (image.bytesPerLine() == rowBytes) {
        return vips::VImage::new_from_memory(const_cast<uchar*>(image.constBits()),
                                             size_t(rowBytes) * size_t(image.height()), image.width(),
                                             image.height(), bands, VIPS_FORMAT_UCHAR);
    }
    storage.resize(rowBytes * image.height());
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(storage.data() + rowBytes * y, image.constScanLine(y), size_t(rowBytes));
    }
    return vips::VImage::new_from_memory(storage.data(), size_t(storage.size()), image.width(),
                                         image.height(), bands, VIPS_FORMAT_UCHAR);
}

// libvips' vertical reduction is vectorised and its horizontal one is not, so the
// horizontal pass runs vertically on the picture turned a quarter: the same kernel,
// several times faster.
vips::VImage reduceCubic(const vips::VImage& in, double hshrink, double vshrink) {
    auto cubic = [] { return vips::VImage::option()->set("kernel", VIPS_KERNEL_CUBIC); };
    vips::VImage out = in;
    if (vshrink > 1.0) out = out.reducev(vshrink, cubic());
    if (hshrink > 1.0) out = out.rot90().reducev(hshrink, cubic()).rot270();
    return out;
}

QImage fromVips(const vips::VImage& v) {
    const int bands = v.bands();
    const QImage::Format f = bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    size_t size = 0;
    void* mem = v.write_to_memory(&size);
    QImage out(v.width(), v.height(), f);
    const size_t rowBytes = size_t(v.width()) * size_t(bands);
    if (out.isNull() || size < rowBytes * size_t(v.height())) {
        g_free(mem);
        return {};
    }
    const auto* src = static_cast<const uchar*>(mem);
    for (int y = 0; y < v.height(); ++y) std::memcpy(out.scanLine(y), src + rowBytes * y, rowBytes);
    g_free(mem);
    return out;
}

int orientationFromVips(const QString& path) {
    if (!QFileInfo(path).isFile()) return 1;
    try {
        const vips::VImage v = vips::VImage::new_from_file(QFile::encodeName(path).constData());
        if (vips_image_get_typeof(v.get_image(), VIPS_META_ORIENTATION) == 0) return 1;
        return validOrientation(v.get_int(VIPS_META_ORIENTATION));
    } catch (const vips::VError&) {
        takeVipsError();  // no orientation: shown as stored
        return 1;
    }
}

QString takeVipsError(const char* fallback) {
    char* text = vips_error_buffer_copy();  // copies and clears under libvips' lock
    QString taken = QString::fromUtf8(text).trimmed();
    g_free(text);
    if (taken.isEmpty() && fallback) taken = QString::fromUtf8(fallback).trimmed();
    return taken;
}

QImage scaleImage(const QImage& source, QSize target, bool nearest) {
    requirePictureLibrary("scaleImage");
    if (source.isNull() || !target.isValid() || target.isEmpty()) return {};
    QImage image = source;
    const QImage::Format wanted = workingFormat(source, true);
    if (image.format() != wanted) image = image.convertToFormat(wanted);
    if (image.isNull()) return {};
    if (image.size() == target) return image;

    try {
        QByteArray storage;
        vips::VImage in = toVips(image, storage);
        const bool alpha = in.bands() == 4;
        const double hscale = double(target.width()) / image.width();
        const double vscale = double(target.height()) / image.height();
        vips::VImage out;
        if (nearest) {
            out = in.resize(hscale, vips::VImage::option()
                                        ->set("vscale", vscale)
                                        ->set("kernel", VIPS_KERNEL_NEAREST));
        } else {
            vips::VImage work = alpha ? in.premultiply() : in;
            // Beyond a shrink of 100 the kernel grows too large for reduce alone; resize
            // then box-shrinks by an integer factor first.
            if (hscale <= 1.0 && vscale <= 1.0 && hscale >= 0.01 && vscale >= 0.01) {
                work = reduceCubic(work, double(image.width()) / target.width(),
                                   double(image.height()) / target.height());
            } else {
                work = work.resize(hscale, vips::VImage::option()
                                               ->set("vscale", vscale)
                                               ->set("kernel", VIPS_KERNEL_CUBIC));
            }
            if (alpha) work = work.unpremultiply();
            out = work.format() == VIPS_FORMAT_UCHAR ? work : work.cast(VIPS_FORMAT_UCHAR);
        }
        // The resampler rounds its output size; settle any odd pixel at the far edges.
        if (out.width() != target.width() || out.height() != target.height()) {
            const int w = qMin(out.width(), target.width());
            const int h = qMin(out.height(), target.height());
            out = out.crop(0, 0, w, h);
            if (w != target.width() || h != target.height()) {
                out = out.embed(0, 0, target.width(), target.height(),
                                vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
        }
        return fromVips(out);  // evaluates while `storage` is still alive
    } catch (const vips::VError& e) {
        qCWarning(lcGlimora) << "scaling failed:" << takeVipsError(e.what());
        return {};
    }
}

}  // namespace glimora
