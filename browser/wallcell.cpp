/*
 * Builds one cell of the wall: a label that shows a thumbnail at device pixels on an accent
 * background, as wide as the column, with overlay buttons when count labels are on. Clicks on the
 * picture, the count label and the folder button become signals carrying the picture's path. The
 * favourite and mark buttons instead call like_cop_num and del_pic_full directly, passing the
 * button and the path. A wheel turn over the bare picture becomes wheelTurned, with a unit count
 * and whether every column should scroll; the cell itself scrolls nothing.
 */
#include "browser/wallcell.h"

#include "base/settings.h"
#include "widgets/kit.h"
#include "base/log.h"
#include "widgets/markactions.h"
#include "library/marks.h"
#include "library/wallpaging.h"

#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QWheelEvent>

#include <cmath>
#include <exception>

namespace glimora {

WallCell::WallCell(const QString& path, int position, const QImage& thumbnail, qreal ratio, const Settings& settings,
                   int sliew, bool marked, QWidget* parent)
    : QLabel(parent), path_(path), position_(position), accent_(accentColour(settings.color)),
      bigon_(settings.bigon == 1), damouse_(settings.damouse == 1) {
    setObjectName(QStringLiteral("cell"));
    setProperty("path", path);
    setFocusPolicy(Qt::NoFocus);
    // sliew wide, as high as the thumbnail, with a flat border of ck above and below; the
    // column's ring takes the border's place at the sides.
    QPixmap pixmap = QPixmap::fromImage(thumbnail);
    int height = thumbnail.height();
    // The thumbnail is shown at its point size, so at ratio 2 an image 601 pixels high takes
    // ceil(300.5) = 301 points, and rounding up keeps the last half point from being cut.
    if (ratio > 1.0) {
        pixmap.setDevicePixelRatio(ratio);
        height = int(std::ceil(double(height) / double(ratio)));
    }
    // The height is the point height plus ck above and below, so 301 points with ck 3 gives 307.
    setFixedSize(sliew, height + 2 * settings.ck);
    setAlignment(Qt::AlignCenter);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(accent_));
    setPalette(pal);
    setAutoFillBackground(true);
    setPixmap(pixmap);
    if (bigon_) setCursor(Qt::PointingHandCursor);

    // With count labels off (start not 1) the cell gets no buttons, and every button getter stays
    // nullptr.
    if (settings.start != 1) return;

    // The count shows the 1-based position passed in. The button rectangles are fixed pixel places
    // from the top-left corner and do not depend on sliew.
    count_ = makeButton(QString::number(position), QRect(10, 10, 20, 20));
    count_->setObjectName(QStringLiteral("countLabel"));
    QFont bold(font());
    bold.setFamilies({QStringLiteral("黑体"), QStringLiteral("Noto Sans CJK SC")});
    bold.setPointSize(12);
    bold.setBold(true);
    count_->setFont(bold);
    connect(count_, &QPushButton::clicked, this, [this] { emit countClicked(path_); });

    favourite_ = makeButton(QStringLiteral("收藏保存"), QRect(40, 12, 55, 16));
    favourite_->setObjectName(QStringLiteral("favouriteButton"));
    styleWallFavouriteButton(favourite_, false, accent_);
    // The favourite and mark buttons act on press, not on release like the count and folder
    // buttons.
    connect(favourite_, &QPushButton::pressed, this, [this] { like_cop_num(favourite_, path_); });

    mark_ = makeButton(QStringLiteral("标记删除"), QRect(99, 12, 60, 16));
    mark_->setObjectName(QStringLiteral("markButton"));
    styleWallMarkButton(mark_, marked, accent_);
    connect(mark_, &QPushButton::pressed, this, [this] { del_pic_full(mark_, path_); });

    folder_ = makeButton(QStringLiteral("打开目录"), QRect(163, 12, 60, 16));
    folder_->setObjectName(QStringLiteral("folderButton"));
    connect(folder_, &QPushButton::clicked, this, [this] { emit folderClicked(path_); });
}

QPushButton* WallCell::makeButton(const QString& text, const QRect& geometry) {
    auto* b = new QPushButton(text, this);
    b->setFocusPolicy(Qt::NoFocus);  // no focus ring
    b->setGeometry(geometry);
    QFont small(font());
    small.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")});
    small.setPixelSize(11);
    b->setFont(small);
    setButtonColours(b, accent_, colours::bg0);
    return b;
}

void WallCell::mousePressEvent(QMouseEvent* e) {
    // Only a left press with bigon on is taken. Any other press is ignored, so it passes on to the
    // parent widgets.
    if (e->button() == Qt::LeftButton && bigon_) {
        e->accept();
        emit pictureClicked(path_);
        return;
    }
    e->ignore();
}

void WallCell::wheelEvent(QWheelEvent* e) {
    // The binding sits on the picture only: over a button the wheel does nothing.
    if (childAt(e->position().toPoint())) {
        e->accept();
        return;
    }
    e->accept();
    const int units = wheelUnits(e->angleDelta().y());
    const bool ctrl = e->modifiers().testFlag(Qt::ControlModifier);
    // damouse 0: plain wheel one column, Ctrl all; damouse 1 the other way round.
    const bool all = damouse_ != ctrl;
    // When wheelUnits gives 0, nothing is emitted.
    if (units != 0) emit wheelTurned(units, all);
}

}  // namespace glimora
