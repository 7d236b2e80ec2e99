// Larger pictures: window backgrounds, the tab face, the big picture buttons of the
// start and tools windows, and the three banners.
#include "drawing.h"

#include <QPainterPath>
#include <QPolygonF>

#include <vector>

namespace gmimg {

namespace {

// A thin band of the five accent colours along the top edge.
void accentBand(QPainter& p, int width, int height)
{
    // Antialiasing is off while the stripes are filled so their edges stay hard; it is switched on
    // afterwards whatever it was before.
    p.setRenderHint(QPainter::Antialiasing, false);
    const int n = 5;
    for (int i = 0; i < n; ++i) {
        // Both edges come from integer division, so neighbouring stripes meet without gaps and the
        // last ends at width: width 394 gives edges 0, 78, 157, 236, 315, 394.
        const int x0 = width * i / n;
        const int x1 = width * (i + 1) / n;
        p.fillRect(QRect(x0, 0, x1 - x0, height), colour::accent[i]);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
}

// Panel grey with a one-pixel frame and the accent band: the look of every window.
QImage windowFrame(int w, int h)
{
    QImage img = canvas(w, h, colour::panel);
    QPainter p(&img);
    p.setPen(colour::frame);
    // Width and height less one keep the one-pixel outline inside the image.
    p.drawRect(0, 0, w - 1, h - 1);
    // The three-pixel band is drawn after the frame and covers its top edge.
    accentBand(p, w, 3);
    return img;
}

// A sheet with a folded top-right corner.
QPainterPath sheetPath(const QRectF& r, qreal fold)
{
    QPainterPath path;
    path.moveTo(r.topLeft());
    // The top edge stops fold short of the corner and a diagonal runs down to fold below it,
    // cutting the corner off.
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    return path;
}

void drawSheet(QPainter& p, const QRectF& r, qreal fold, const QColor& line, const QColor& fill)
{
    p.setPen(QPen(line, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(fill);
    p.drawPath(sheetPath(r, fold));
    p.setBrush(line);
    // The triangle between the cut's two ends and the point inside the corner is filled with the
    // line colour, drawing the turned-over flap.
    p.drawPolygon(QPolygonF({QPointF(r.right() - fold, r.top()),
                             QPointF(r.right() - fold, r.top() + fold),
                             QPointF(r.right(), r.top() + fold)}));
}

// A small landscape picture: frame, hill, sun.
void drawPhoto(QPainter& p, const QRectF& r, const QColor& line, const QColor& fill,
               const QColor& hill)
{
    p.setPen(QPen(line, 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    p.save();
    // The clip is inset one pixel so the hill and sun stay inside the rounded frame's stroke.
    p.setClipRect(r.adjusted(1, 1, -1, -1));
    p.setPen(Qt::NoPen);
    p.setBrush(hill);
    const qreal w = r.width(), h = r.height();
    p.drawPolygon(QPolygonF({QPointF(r.left(), r.bottom()),
                             QPointF(r.left() + w * 0.38, r.top() + h * 0.42),
                             QPointF(r.left() + w * 0.62, r.top() + h * 0.72),
                             QPointF(r.left() + w * 0.75, r.top() + h * 0.58),
                             QPointF(r.right(), r.bottom())}));
    // The sun's radius follows the height alone, 0.11 of it, and both radii match, so it stays
    // round in wide frames.
    p.drawEllipse(QPointF(r.left() + w * 0.74, r.top() + h * 0.28), h * 0.11, h * 0.11);
    p.restore();
}

// A simple arrow pointing right.
void drawArrow(QPainter& p, QPointF from, QPointF to, const QColor& c, qreal width)
{
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(from, to);
    // The head's arms grow with the stroke: width 1.4 gives arms 3.08 long each way.
    const qreal head = width * 2.2;
    p.drawPolyline(QPolygonF({QPointF(to.x() - head, to.y() - head), to,
                              QPointF(to.x() - head, to.y() + head)}));
}

// Rounded tiles in columns, like the thumbnail wall.
void drawWall(QPainter& p, const QRectF& area, int columns, const std::vector<std::vector<qreal>>& heights,
              const std::vector<QColor>& colours, qreal gap)
{
    // Tile width is the area less the gaps, shared by the columns: (84 - 10) / 3 ≈ 24.67 in
    // bannerWall.
    const qreal w = (area.width() - gap * (columns - 1)) / columns;
    size_t k = 0;
    p.setPen(Qt::NoPen);
    for (int c = 0; c < columns; ++c) {
        qreal y = area.top();
        for (qreal h : heights[c]) {
            // heights needs an entry per column and colours at least one; k runs across all
            // columns, so colours cycle over the whole wall.
            p.setBrush(colours[k++ % colours.size()]);
            p.drawRoundedRect(QRectF(area.left() + c * (w + gap), y, w, h), 3, 3);
            y += h + gap;
        }
    }
}

}  // namespace

QImage startBackground()
{
    return windowFrame(394, 410);
}

QImage windowBackground()
{
    return windowFrame(390, 410);
}

QImage innerPanel()
{
    QImage img = canvas(360, 360, colour::panel);
    QPainter p(&img);
    prepare(p);
    p.setPen(QPen(colour::frame, 1));
    p.setBrush(colour::white);
    // Half-pixel coordinates put the one-pixel line on pixel centres so it draws sharp.
    p.drawRoundedRect(QRectF(0.5, 0.5, 359, 359), 6, 6);
    return img;
}

QImage tabFace()
{
    // a white tab open at the bottom, standing on the panel below it
    QImage img = canvas(78, 25, colour::panel);
    QPainter p(&img);
    prepare(p);
    p.setPen(QPen(colour::frame, 1));
    p.setBrush(colour::white);
    // The rectangle is 30 tall on a 25-pixel image, so its bottom edge and lower corners fall
    // outside and the tab reads as open.
    p.drawRoundedRect(QRectF(0.5, 0.5, 77, 30), 5, 5);
    return img;
}

QImage folderButton()
{
    QImage img = canvas(90, 90);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    // back of the folder with its tab
    p.setBrush(colour::accent[0]);
    QPainterPath back;
    back.addRoundedRect(QRectF(22, 13, 18, 8), 2.5, 2.5);
    back.addRoundedRect(QRectF(22, 17, 46, 36), 3, 3);
    // Winding fill makes the overlap of tab and body fill solid; the path's default odd-even rule
    // would leave it hollow.
    back.setFillRule(Qt::WindingFill);
    p.drawPath(back);
    // pictures peeking out of it
    p.setBrush(colour::white);
    p.drawRoundedRect(QRectF(27, 21, 36, 20), 1.5, 1.5);
    const QColor strips[4] = {colour::accent[1], colour::accent[2], colour::accent[3],
                              colour::accent[4]};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(strips[i]);
        // Strips step 8.25 and are 7.25 wide, leaving one-pixel gaps; the fourth ends at 61,
        // inside the white card from 27 to 63.
        p.drawRect(QRectF(29 + i * 8.25, 23, 7.25, 5));
    }
    // front flap
    p.setBrush(colour::light);
    // Drawn after the card, so it covers the card's lower part from 28 down and the pictures seem
    // to sit inside.
    p.drawRoundedRect(QRectF(22, 28, 46, 25), 3, 3);
    p.setBrush(colour::white);
    p.drawRoundedRect(QRectF(38, 39.5, 14, 2.5), 1.25, 1.25);
    centredText(p, QRectF(0, 58, 90, 20), QStringLiteral("选择目录"), uiFont(13), colour::text);
    return img;
}

QImage toolsButton()
{
    QImage img = canvas(90, 57);
    QPainter p(&img);
    prepare(p);
    // a document turning into a picture
    drawSheet(p, QRectF(20.5, 6.5, 17, 22), 5, colour::accent[0], colour::white);
    p.setPen(QPen(colour::light, 1.2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(24, 15.5 + i * 4), QPointF(34, 15.5 + i * 4));
    // The arrow spans the gap between the sheet, ending at 37.5, and the photo, starting at 52.5.
    drawArrow(p, QPointF(41, 17.5), QPointF(48.5, 17.5), colour::accent[0], 1.4);
    drawPhoto(p, QRectF(52.5, 9.5, 19, 16), colour::accent[0], colour::white, colour::light);
    centredText(p, QRectF(0, 33, 90, 18), QStringLiteral("转换·合并"), uiFont(12),
                colour::text);
    return img;
}

QImage documentButton()
{
    QImage img = canvas(90, 90);
    QPainter p(&img);
    prepare(p);
    drawSheet(p, QRectF(30.5, 10.5, 29, 38), 8, colour::accent[0], colour::white);
    p.setPen(QPen(colour::light, 1.4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(35.5, 23 + i * 5), QPointF(54.5, 23 + i * 5));
    // a tag naming the kinds of document
    p.setPen(Qt::NoPen);
    p.setBrush(colour::accent[2]);
    // The tag starts at 24, left of the sheet's edge at 30.5, so it hangs over the sheet's lower
    // left.
    p.drawRoundedRect(QRectF(24, 37, 28, 13), 2.5, 2.5);
    centredText(p, QRectF(24, 37, 28, 13), QStringLiteral("PDF"), uiFont(9, QFont::Bold),
                colour::white);
    centredText(p, QRectF(0, 58, 90, 20), QStringLiteral("选择文件"), uiFont(13), colour::text);
    return img;
}

QImage picturesButton()
{
    QImage img = canvas(90, 60);
    QPainter p(&img);
    prepare(p);
    // two pictures, one behind the other, and a plus badge
    drawPhoto(p, QRectF(36.5, 5.5, 24, 18), colour::light, colour::white, colour::frame);
    drawPhoto(p, QRectF(30.5, 10.5, 24, 18), colour::accent[0], colour::white, colour::light);
    p.setPen(QPen(colour::white, 1.5));
    p.setBrush(colour::accent[3]);
    // The badge is centred near the front picture's lower right corner at 54.5, 28.5; its white
    // ring separates it from both pictures.
    p.drawEllipse(QPointF(55, 27), 6.5, 6.5);
    p.setPen(QPen(colour::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(55, 24), QPointF(55, 30));
    p.drawLine(QPointF(52, 27), QPointF(58, 27));
    centredText(p, QRectF(0, 37, 90, 18), QStringLiteral("添加图片"), uiFont(12), colour::text);
    return img;
}

namespace {

QImage bannerWall()
{
    // light banner: a little thumbnail wall and the name with the viewer's slogan
    QImage img = canvas(265, 125, colour::white);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::panel);
    p.drawRect(QRectF(0, 0, 112, 125));
    // Column sums with 5-pixel gaps are 112, 110 and 110, so from top 12 the tallest ends at 124,
    // one pixel above the bottom; the nine colours give each of the nine tiles its own.
    drawWall(p, QRectF(14, 12, 84, 113), 3,
             {{34, 28, 40}, {22, 44, 34}, {40, 24, 36}},
             {colour::accent[1], colour::frame, colour::accent[3], colour::light,
              colour::accent[2], colour::accent[4], colour::frame, colour::accent[0],
              colour::accent[1]},
             5);
    centredText(p, QRectF(112, 18, 153, 40), QStringLiteral("Glimora"), uiFont(28, QFont::Bold),
                colour::text);
    centredText(p, QRectF(112, 56, 153, 20), QStringLiteral("全屏多列 · 看图更畅快"), uiFont(13),
                colour::accent[0]);
    // a small call to action
    p.setPen(Qt::NoPen);
    p.setBrush(colour::accent[2]);
    // Corner radius 11 is half the height 22, making a pill.
    p.drawRoundedRect(QRectF(148, 87, 82, 22), 11, 11);
    centredText(p, QRectF(148, 87, 82, 22), QStringLiteral("访问主页 ›"), uiFont(12),
                colour::white);
    return img;
}

QImage bannerConvert()
{
    // green banner: documents become pictures
    QImage img = canvas(265, 125, colour::accent[3]);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    QColor veil = colour::white;
    // White at 12 percent opacity; the first circle runs off the top and right edges and the
    // second, centred at y 128, shows only its top above the 125-pixel bottom.
    veil.setAlphaF(0.12);
    p.setBrush(veil);
    p.drawEllipse(QPointF(232, 22), 62, 62);
    p.drawEllipse(QPointF(180, 128), 38, 38);
    p.setPen(colour::white);
    p.setFont(uiFont(28, QFont::Bold));
    p.drawText(QRectF(20, 16, 150, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Glimora"));
    p.setFont(uiFont(14));
    p.drawText(QRectF(20, 58, 160, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("文档一键转图片"));
    p.setFont(uiFont(11));
    QColor soft = colour::white;
    soft.setAlphaF(0.85);
    p.setPen(soft);
    p.drawText(QRectF(20, 84, 160, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("PDF · EPUB · XPS"));
    // document -> pictures
    drawSheet(p, QRectF(176.5, 40.5, 26, 34), 7, colour::white, QColor(0, 0, 0, 0));
    p.setPen(QPen(colour::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(182, 53 + i * 6), QPointF(197, 53 + i * 6));
    drawArrow(p, QPointF(208, 57.5), QPointF(220, 57.5), colour::white, 1.8);
    QColor hill = colour::white;
    hill.setAlphaF(0.7);
    // A transparent photo fill lets the green show through; only the hill is a softened white.
    drawPhoto(p, QRectF(226.5, 47.5, 26, 21), colour::white, QColor(0, 0, 0, 0), hill);
    return img;
}

QImage bannerMerge()
{
    // dark banner: many pictures joined into one long picture
    QImage img = canvas(265, 125, QColor(0x4a, 0x4c, 0x4d));
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    // a long strip of pictures, stacked, in the five accents
    const qreal x = 196, w = 46;
    qreal y = 14;
    const qreal heights[5] = {18, 22, 14, 20, 19};
    for (int i = 0; i < 5; ++i) {
        // Colours are shifted by one, so the strips run accent 1 to 4 and end with accent 0.
        p.setBrush(colour::accent[(i + 1) % 5]);
        p.drawRect(QRectF(x, y, w, heights[i]));
        // The strips total 93 pixels, so y ends at 107.
        y += heights[i];
    }
    p.setPen(QPen(colour::white, 1.5));
    p.setBrush(Qt::NoBrush);
    // The outline starts half a pixel above the first strip and is y - 13 = 94 tall, enclosing the
    // stack by half a pixel at each end.
    p.drawRoundedRect(QRectF(x - 0.5, 13.5, w + 1, y - 13), 2, 2);
    // joins between the pictures
    QPen dash(QColor(255, 255, 255, 160), 1, Qt::DashLine);
    p.setPen(dash);
    qreal yy = 14;
    // Dashed joins at the four inner boundaries: y 32, 54, 68 and 88.
    for (int i = 0; i < 4; ++i) {
        yy += heights[i];
        p.drawLine(QPointF(x, yy), QPointF(x + w, yy));
    }
    p.setPen(colour::white);
    p.setFont(uiFont(28, QFont::Bold));
    p.drawText(QRectF(20, 16, 160, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Glimora"));
    p.setPen(colour::light);
    p.setFont(uiFont(14));
    p.drawText(QRectF(20, 58, 170, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("多张图片 拼成一张长图"));
    // five dots: the accent colours
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(colour::accent[i]);
        // Five dots 13 pixels apart, centres from x 25 to 77.
        p.drawEllipse(QPointF(25 + i * 13, 96), 4, 4);
    }
    return img;
}

}  // namespace

QImage banner(int which)
{
    // Any value other than 1 or 2, including 0 and negatives, gives the merge banner.
    switch (which) {
    case 1:
        return bannerWall();
    case 2:
        return bannerConvert();
    default:
        return bannerMerge();
    }
}

}  // namespace gmimg
