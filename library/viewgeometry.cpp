/*
 * Computes the sizes, offsets and size text the single-picture viewers show, and turns picture
 * pixels. big_sf fits a picture inside the display less fixed margins, sf_no scales it to the
 * display's longer side, and actualGeometry places the actual-size viewer's canvas with minimum
 * sizes; the first two go through scaled, which truncates. fileSizeText formats a byte count that
 * get_FileSize reads from disk, and round_fx builds a new 32-bit image pixel by pixel. No function
 * keeps state, so calls need no order.
 */
#include "library/viewgeometry.h"

#include <QFileInfo>

#include <algorithm>

namespace glimora::viewer {

namespace {

// Division first, then the multiplication, truncated toward zero: the order matters for
// the last pixel and is kept on purpose.
int scaled(int target, int side, int other) {
    // Example: scaled(1000, 3000, 2000) gives 1000 / 3000 = 0.333…, times 2000 = 666.67, truncated
    // to 666.
    return static_cast<int>(static_cast<double>(target) / side * other);
}

}  // namespace

QSize big_sf(QSize size, int pw_root, int ph_root) {
    int w = size.width();
    int h = size.height();
    // Empty or negative sizes come back unchanged, which also keeps scaled from dividing by zero.
    if (w <= 0 || h <= 0) return size;
    const int pw = pw_root - 90;
    const int ph = ph_root - 150;
    if (pw <= 0 || ph <= 0) return size;

    if (w > h) {
        if (w > pw) {
            h = scaled(pw, w, h);
            w = pw;
        } else if (h > ph) {
            w = scaled(ph, h, w);
            h = ph;
        }
    } else if (h > ph) {
        w = scaled(ph, h, w);
        h = ph;
    }
    // Catches a width-limited result that is still too tall: on 1920x1080 (pw 1830, ph 930),
    // 2000x1500 first becomes 1830x1372, and this pass gives 1240x930. The h > 0 test guards
    // scaled, since truncation can leave h at 0 for a very wide picture.
    if (h >= ph && h > 0) {
        w = scaled(ph, h, w);
        h = ph;
    }
    return {w, h};
}

QSize sf_no(QSize size, int pw_root, int ph_root) {
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0 || pw_root <= 0 || ph_root <= 0) return size;
    // A display wider than tall lends its width, anything else its height; 800x600 on 1920x1080
    // becomes 1920x1440.
    if (pw_root > ph_root) return {pw_root, scaled(pw_root, w, h)};
    return {scaled(ph_root, h, w), ph_root};
}

QString fileSizeText(qint64 bytes) {
    constexpr qint64 mib = 1048576;
    if (bytes < 0) bytes = 0;
    // Up to and including one MiB, whole kibibytes truncated: 1023 gives 0K, 1048576 gives 1024K.
    if (bytes <= mib) return QString::number(bytes / 1024) + QLatin1Char('K');

    // bytes / 2^20 is exact, so hundredths can be rounded exactly in integers; an exact
    // half goes to the even hundredth.
    const qint64 scaledUp = bytes * 100;
    qint64 cents = scaledUp / mib;
    const qint64 rest = scaledUp % mib;
    // Example: 1179648 bytes give 117964800 / 1048576 = 112 rest 524288, an exact half with 112
    // even, so it stays 1.12M.
    if (rest * 2 > mib || (rest * 2 == mib && cents % 2 == 1)) ++cents;

    const qint64 whole = cents / 100;
    const qint64 frac = cents % 100;
    QString text = QString::number(whole) + QLatin1Char('.');
    if (frac % 10 == 0)
        text += QString::number(frac / 10);
    else
        text += QStringLiteral("%1").arg(frac, 2, 10, QLatin1Char('0'));
    return text + QLatin1Char('M');
}

QString get_FileSize(const QString& path) {
    const QFileInfo info(path);
    return fileSizeText(info.exists() ? info.size() : 0);
}

ActualGeometry actualGeometry(QSize picture, int pw_root, int ph_root) {
    const int w = picture.width();
    const int h = picture.height();
    ActualGeometry g;
    // Uses the same screen-less-120 threshold as actualExtraScroll; a picture under 300 tall gets
    // a 300-pixel canvas in a 370-pixel window.
    if (h >= ph_root - 120) {
        g.canvasHeight = g.windowHeight = ph_root - 120;
    } else if (h >= 300) {
        g.canvasHeight = g.windowHeight = h;
    } else {
        g.canvasHeight = 300;
        g.windowHeight = 370;
    }
    if (w >= pw_root) {
        g.canvasWidth = pw_root - 100;
        g.xOffset = 50;
    } else if (w >= 440) {
        g.canvasWidth = w;
        g.xOffset = (pw_root - w) / 2;
    } else {
        g.canvasWidth = 440;
        g.xOffset = (pw_root - 440) / 2;
    }
    return g;
}

int actualExtraScroll(int pictureHeight, int screenHeight) {
    return pictureHeight >= screenHeight - 120 ? 70 : 0;
}

bool offersShowcase(QSize picture, int pw_root, int ph_root) {
    return picture.width() >= pw_root && picture.height() >= ph_root;
}

int wheelUnits(int delta) {
    return -delta / 60;  // integer division truncates toward zero
}

QImage round_fx(const QImage& image, int fx) {
    // TurnNone and any value outside the enum hand back the input unchanged.
    if (fx <= TurnNone || fx > TurnMirror || image.isNull()) return image;

    const bool alpha = image.hasAlphaChannel();
    const QImage src = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = src.width();
    const int h = src.height();
    QImage out(w, h, src.format());
    out.setDevicePixelRatio(image.devicePixelRatio());
    const QRgb empty = alpha ? qRgba(0, 0, 0, 0) : qRgb(0, 0, 0);

    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        if (fx == TurnFlipVertical) {
            const auto* from = reinterpret_cast<const QRgb*>(src.constScanLine(h - 1 - y));
            std::copy(from, from + w, line);
            continue;
        }
        if (fx == TurnMirror) {
            const auto* from = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            std::reverse_copy(from, from + w, line);
            continue;
        }
        // Quarter turns about the centre, in doubled coordinates so that pixel centres
        // stay whole numbers: the output pixel's centre maps back to a source point whose
        // containing pixel is taken (nearest pixel).
        const qint64 dy2 = 2 * qint64(y) + 1 - h;
        for (int x = 0; x < w; ++x) {
            const qint64 dx2 = 2 * qint64(x) + 1 - w;
            qint64 sx2, sy2;
            if (fx == TurnLeft90) {  // counter-clockwise
                sx2 = w - dy2;
                sy2 = h + dx2;
            } else {  // clockwise
                sx2 = w + dy2;
                sy2 = h - dx2;
            }
            // Negatives are tested before halving because integer division truncates toward zero,
            // so -1 / 2 would pass as 0. Example, 4x2 turned right: output (0,0) maps to sx2 3,
            // sy2 5, past the last row, so empty; output (1,0) maps to source pixel (1,1).
            if (sx2 < 0 || sy2 < 0 || sx2 / 2 >= w || sy2 / 2 >= h) {
                line[x] = empty;
            } else {
                line[x] = reinterpret_cast<const QRgb*>(src.constScanLine(int(sy2 / 2)))[sx2 / 2];
            }
        }
    }
    return out;
}

}  // namespace glimora::viewer
