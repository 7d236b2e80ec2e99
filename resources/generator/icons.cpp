// Small pictures: the option faces of the settings summary and the settings window,
// the scroll-mode icons, and the icons that sit beside a button's text.
#include "drawing.h"

#include <QPainterPath>
#include <QPolygonF>

namespace gmimg {

QImage canvas(int w, int h, const QColor& fill)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

QFont uiFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

void centredText(QPainter& p, const QRectF& r, const QString& text, const QFont& f,
                 const QColor& c)
{
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, text);
}

namespace {

constexpr int kFace = 30;

// Colours of one option face: the unselected face is white with a light frame and a
// grey glyph, the selected one is filled dark grey with a white glyph.
struct FaceTones {
    QColor glyph;   // main strokes
    QColor fill;    // secondary areas inside the glyph
    QColor detail;  // small details on the secondary areas
};

FaceTones paintFace(QPainter& p, bool selected)
{
    prepare(p);
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour::text);
        p.drawRoundedRect(QRectF(0, 0, kFace, kFace), 5, 5);
        return {colour::white, QColor(0x8f, 0x91, 0x92), QColor(0xc5, 0xc7, 0xc8)};
    }
    p.setPen(QPen(colour::frame, 1));
    p.setBrush(colour::white);
    p.drawRoundedRect(QRectF(0.5, 0.5, kFace - 1, kFace - 1), 4.5, 4.5);
    return {colour::accent[0], colour::frame, colour::light};
}

}  // namespace

QImage columnFace(int columns, bool selected)
{
    QImage img = canvas(kFace, kFace);
    QPainter p(&img);
    const FaceTones t = paintFace(p, selected);
    // bars of whole pixels: the widest that fit 18 pixels with 2-pixel gaps
    const int gap = 2;
    const int w = (18 - (columns - 1) * gap) / columns;
    const int total = columns * w + (columns - 1) * gap;
    int x = (kFace - total) / 2;
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < columns; ++i, x += w + gap)
        p.fillRect(QRect(x, 7, w, 16), t.glyph);
    return img;
}

QImage borderFace(int width, bool selected)
{
    QImage img = canvas(kFace, kFace);
    QPainter p(&img);
    const FaceTones t = paintFace(p, selected);
    const QRect outer(6, 6, 18, 18);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(outer, t.glyph);
    // the picture inside the frame: a plain sky with a hill and a sun
    const QRect photo = outer.adjusted(width, width, -width, -width);
    p.fillRect(photo, t.fill);
    p.setClipRect(photo);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(t.detail);
    p.drawPolygon(QPolygonF({QPointF(5, 25), QPointF(13, 15.5), QPointF(18, 20.5),
                             QPointF(20.5, 18), QPointF(26, 25)}));
    p.drawEllipse(QPointF(19.5, 11.5), 2.2, 2.2);
    return img;
}

QImage orderFace(int order, bool selected)
{
    QImage img = canvas(kFace, kFace);
    QPainter p(&img);
    const FaceTones t = paintFace(p, selected);
    static const char* const digits[3] = {"123", "321", "213"};
    const QFont f = uiFont(11, QFont::Bold);
    for (int i = 0; i < 3; ++i)
        centredText(p, QRectF(4.5 + i * 7, 3, 7, 14), QString(QChar(digits[order][i])), f,
                    t.glyph);
    QPen pen(t.glyph, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (order < 2) {
        // one arrow under the digits, pointing in reading direction
        p.drawLine(QPointF(7, 21.5), QPointF(22.5, 21.5));
        p.drawPolyline(QPolygonF({QPointF(19.5, 18.5), QPointF(22.8, 21.5), QPointF(19.5, 24.5)}));
    } else {
        // the shuffle sign: two paths that cross, each ending in an arrow head
        const QPolygonF upper({QPointF(7, 18.5), QPointF(10.5, 18.5), QPointF(16.5, 24.5),
                               QPointF(22.5, 24.5)});
        const QPolygonF lower({QPointF(7, 24.5), QPointF(10.5, 24.5), QPointF(16.5, 18.5),
                               QPointF(22.5, 18.5)});
        p.drawPolyline(upper);
        p.drawPolyline(lower);
        p.drawPolyline(QPolygonF({QPointF(20.5, 16.5), QPointF(22.7, 18.5), QPointF(20.5, 20.5)}));
        p.drawPolyline(QPolygonF({QPointF(20.5, 22.5), QPointF(22.7, 24.5), QPointF(20.5, 26.5)}));
    }
    return img;
}

QImage scrollModeIcon(bool severalColumns)
{
    QImage img = canvas(20, 20);
    QPainter p(&img);
    prepare(p);
    const QColor ink = colour::text;
    QColor faint = ink;
    faint.setAlphaF(0.35);
    for (int i = 0; i < 3; ++i) {
        const bool moving = severalColumns || i == 1;
        const qreal x = 2 + i * 6;
        p.setPen(Qt::NoPen);
        p.setBrush(moving ? ink : faint);
        p.drawRoundedRect(QRectF(x, 2, 4, 10.5), 1, 1);
        if (moving) {
            // a small arrow head under each column that scrolls
            p.setBrush(ink);
            p.drawPolygon(QPolygonF({QPointF(x + 0.2, 14), QPointF(x + 3.8, 14),
                                     QPointF(x + 2, 17.5)}));
        }
    }
    return img;
}

QImage swatchFace()
{
    // white around a rounded window: the swatch colour shows as a small chip, while
    // the chosen swatch shows its colour over the whole button
    QImage img = canvas(kFace, kFace, colour::white);
    QPainter p(&img);
    prepare(p);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(6, 6, 18, 18), 3, 3);
    return img;
}

QImage pageBadge()
{
    QImage img = canvas(kFace, kFace);
    QPainter p(&img);
    prepare(p);
    // a sheet with a folded corner; the page size is written over its middle
    QPainterPath sheet;
    sheet.moveTo(5.5, 3.5);
    sheet.lineTo(19.5, 3.5);
    sheet.lineTo(24.5, 8.5);
    sheet.lineTo(24.5, 26.5);
    sheet.lineTo(5.5, 26.5);
    sheet.closeSubpath();
    p.setPen(QPen(colour::light, 1));
    p.setBrush(colour::white);
    p.drawPath(sheet);
    p.setBrush(colour::frame);
    p.drawPolygon(QPolygonF({QPointF(19.5, 3.5), QPointF(19.5, 8.5), QPointF(24.5, 8.5)}));
    return img;
}

QImage closeButton()
{
    QImage img = canvas(32, 32, colour::panel);
    QPainter p(&img);
    prepare(p);
    p.setPen(QPen(colour::accent[0], 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
    return img;
}

QImage settingsIcon()
{
    // three sliders
    QImage img = canvas(20, 20);
    QPainter p(&img);
    prepare(p);
    const qreal knobs[3] = {13, 6.5, 11};
    for (int i = 0; i < 3; ++i) {
        const qreal y = 4.5 + i * 5.5;
        p.setPen(QPen(colour::text, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.5, y), QPointF(17.5, y));
        p.setPen(QPen(colour::text, 1.4));
        p.setBrush(colour::button);
        p.drawEllipse(QPointF(knobs[i], y), 2.2, 2.2);
    }
    return img;
}

QImage startIcon()
{
    // a wall of thumbnails in three columns, white on the accent colour
    QImage img = canvas(24, 24);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::white);
    const QRectF tiles[] = {{2, 3, 6, 9},  {2, 13, 6, 8}, {9, 3, 6, 5},
                            {9, 9, 6, 12}, {16, 3, 6, 11}, {16, 15, 6, 6}};
    for (const QRectF& r : tiles)
        p.drawRoundedRect(r, 1.2, 1.2);
    return img;
}

QImage openIcon()
{
    // an open folder, outlined
    QImage img = canvas(18, 18);
    QPainter p(&img);
    prepare(p);
    p.setPen(QPen(colour::text, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath back;
    back.moveTo(3.5, 14.5);
    back.lineTo(2, 14.5);
    back.lineTo(2, 3.5);
    back.lineTo(6.5, 3.5);
    back.lineTo(8, 5.5);
    back.lineTo(13.5, 5.5);
    back.lineTo(13.5, 7.8);
    p.drawPath(back);
    p.setBrush(colour::frame);
    p.drawPolygon(QPolygonF({QPointF(2, 14.5), QPointF(4.5, 7.8), QPointF(16.5, 7.8),
                             QPointF(14, 14.5)}));
    return img;
}

QImage folderIcon()
{
    // a closed folder, filled
    QImage img = canvas(18, 18);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::accent[0]);
    QPainterPath back;
    back.addRoundedRect(QRectF(1.5, 3, 6.5, 4), 1, 1);
    back.addRoundedRect(QRectF(1.5, 4.5, 15, 11), 1.2, 1.2);
    back.setFillRule(Qt::WindingFill);
    p.drawPath(back);
    p.setBrush(colour::light);
    p.drawRoundedRect(QRectF(1.5, 7, 15, 8.5), 1.2, 1.2);
    return img;
}

QImage blank()
{
    return canvas(1, 1);
}

namespace {

// The program's icon on a 32 x 32 grid: a dark rounded square with a wall of tiles in
// the accent colours. One table for the pixel icons and the scalable one.
const QColor kIconGround{0x4a, 0x4c, 0x4d};
const QRectF kIconSquare{0.5, 0.5, 31, 31};
constexpr qreal kIconSquareRadius = 7;
constexpr qreal kIconTileRadius = 1.5;
struct IconTile {
    QRectF r;
    int colour;  // index into colour::accent; 0 stands for the light grey
};
const IconTile kIconTiles[] = {{{5, 5, 6.5, 10}, 1},      {{5, 16.5, 6.5, 10.5}, 3},
                               {{12.75, 5, 6.5, 6}, 2},   {{12.75, 12.5, 6.5, 14.5}, 4},
                               {{20.5, 5, 6.5, 13}, 3},   {{20.5, 19.5, 6.5, 7.5}, 0}};

QColor tileColour(const IconTile& t)
{
    return t.colour == 0 ? colour::light : colour::accent[t.colour];
}

}  // namespace

QImage appIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const qreal s = size / 32.0;
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(kIconGround);
    p.drawRoundedRect(kIconSquare, kIconSquareRadius, kIconSquareRadius);
    for (const IconTile& t : kIconTiles) {
        p.setBrush(tileColour(t));
        p.drawRoundedRect(t.r, kIconTileRadius, kIconTileRadius);
    }
    return img;
}

QByteArray appIconSvg()
{
    auto rect = [](const QRectF& r, qreal radius, const QColor& c) {
        return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .arg(radius)
            .arg(c.name());
    };
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                                 "viewBox=\"0 0 32 32\">\n");
    svg += rect(kIconSquare, kIconSquareRadius, kIconGround);
    for (const IconTile& t : kIconTiles)
        svg += rect(t.r, kIconTileRadius, tileColour(t));
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

}  // namespace gmimg
