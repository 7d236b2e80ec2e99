/*
 * Opens a window that shows one picture at its own size. The constructor sizes the window from the
 * picture's device-independent size and the display settings, puts a PictureCanvas below a
 * 44-pixel bar, and lays scrollbars over the canvas's edges. It then hands the picture over and
 * sets a scroll region. buildBar lays out buttons and labels in two rows and leaves out the
 * favourites and deletion buttons when the start setting is 1. Each button's action catches and
 * logs exceptions. tieScrollBars keeps the scrollbars and the canvas in step both ways.
 * Right-click and the x and f keys run the bar's actions directly.
 */
#include "viewer/actualviewer.h"

#include "widgets/kit.h"
#include "widgets/session.h"
#include "base/log.h"
#include "widgets/placement.h"
#include "widgets/markactions.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"
#include "library/viewgeometry.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

namespace glimora::viewer {

namespace {

// The canvas starts below the 44-pixel bar.
constexpr int kCanvasTop = 50;

// Bar rows: the 44-pixel column of the first button spans two rows of 25 and 19 pixels.
constexpr int kRow0Top = 0;
constexpr int kRow0Height = 25;
constexpr int kRow1Top = 25;
constexpr int kRow1Height = 19;

// Rounds down. centredIn(0, 25, 16) is 4 and centredIn(25, 19, 16) is 26.
int centredIn(int rowTop, int rowHeight, int height) {
    return rowTop + (rowHeight - height) / 2;
}

// A fixed size keeps later style or font changes from resizing the button out of its slot in the
// bar.
QPushButton* barButton(QWidget* parent, const QString& text, const QString& name, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(geometry);
    b->setFixedSize(geometry.size());
    return b;
}

QLabel* barLabel(QWidget* parent, const QString& text, const QString& name, QRect geometry, Qt::Alignment align) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(align);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(false);
    l->setGeometry(geometry);
    l->setFixedSize(geometry.size());
    return l;
}

// Screen height as the windowing system reports it for the wall's window.
int screenHeightFor(const QWidget* wall) {
    // Falls back to the primary screen when there is no wall. It returns 0 when no screen is
    // found, and that 0 is then passed to actualExtraScroll.
    const QScreen* screen = wall ? wall->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

}  // namespace

ActualViewer::ActualViewer(QWidget* wall, const QString& path, QImage picture)
    : ViewerWindow(wall, Kind::Actual, path, {}) {
    const Session& st = sessionOf(wall);
    setWindowTitle(QStringLiteral(
        "Glimora - 浏览(原始大小) - 【空格键】关闭当前窗口。 鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));

    // The window rules work in points; the picture holds device pixels (one per picture
    // pixel), so on a screen of several device pixels to a point it covers fewer points.
    const QSize pixels = picture.size();
    // A 2000x1000 picture at device pixel ratio 2 gives 1000x500 points. The label still reports
    // the 2000x1000 held in pixels.
    const QSize pictureSize = picture.deviceIndependentSize().toSize();
    const ActualGeometry g = actualGeometry(pictureSize, st.display.pw_root, st.display.ph_root);
    const bool showcase = offersShowcase(pictureSize, st.display.pw_root, st.display.ph_root);
    // The window is the canvas's width, but its height can differ from the canvas's height. The
    // visible height below takes the smaller of the two.
    resize(g.canvasWidth, g.windowHeight);

    auto* canvas = new PictureCanvas(this);
    canvas->setObjectName(QStringLiteral("big_can1"));
    canvas->setBackground(QColor(accentColour(st.settings().color)));
    canvas->setGeometry(0, kCanvasTop, g.canvasWidth, g.canvasHeight);
    setCanvas(canvas);

    buildBar(pixels, g.canvasWidth, showcase);

    // Both scrollbars lie over the canvas's right and bottom edges.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    vbar_->setGeometry(g.canvasWidth - extent, 0, extent, g.windowHeight);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    hbar_->setGeometry(0, g.windowHeight - extent, g.canvasWidth, extent);
    for (QScrollBar* bar : {vbar_, hbar_}) bar->setFocusPolicy(Qt::NoFocus);

    // The view reaches every edge of the picture: it scrolls over the part of the canvas
    // that neither the window's edge nor the scrollbars cover.
    canvas->setVisibleSize(QSize(g.canvasWidth - extent,
                                 qMin(g.canvasHeight, g.windowHeight - kCanvasTop - extent)));
    // Wired before the picture is set, so the limitsChanged that follows updates the bars.
    tieScrollBars();

    // pixels and pictureSize were read before this move, which leaves picture empty.
    canvas->setPicture(std::move(picture));  // dealWith
    const int extra = actualExtraScroll(pictureSize.height(), screenHeightFor(wall));
    // The scroll region is taller than the picture by extra pixels, so the scroll range can go
    // past the picture's bottom.
    canvas->setScrollRegion(QRect(0, 0, pictureSize.width(), pictureSize.height() + extra));

    // Kept wholly on the wall's screen, even with a display file from another layout.
    placeBeside(this, wall, QPoint(st.display.show_x + g.xOffset, 50));
}

void ActualViewer::buildBar(QSize picture, int canvasWidth, bool showcase) {
    const Session& st = sessionOf(wall());
    // When start is 1, only the fit button is on the left, and the right column takes the hibgw
    // colours.
    const bool cellButtons = st.settings().start == 1;  // the wall's cells carry their own buttons
    const int W = canvasWidth;

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setGeometry(0, 0, W, 44);
    bar->setAutoFillBackground(true);

    // The only button that spans both rows, 44 pixels high.
    fit_ = barButton(bar, QStringLiteral("适合屏幕"), QStringLiteral("fit"), QRect(5, 0, 50, 44));
    setButtonColours(fit_, accentColour(st.settings().color), colours::bg0);
    // Each action catches and logs, so an exception never leaves the slot into Qt's event loop.
    connect(fit_, &QPushButton::clicked, this, [this] {
        try {
            big_img_full(wall(), this->path(), 0);
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "fit to screen:" << e.what();
        }
    });

    // With the two mark buttons present, the labels start at 111 instead of 55.
    int column2 = 55;
    if (!cellButtons) {
        // centredIn gives 2, plus 2 puts the 16-high button at y 4.
        big_can_coy_ = barButton(bar, QStringLiteral("收藏保存"), QStringLiteral("big_can_coy"),
                                 QRect(58, centredIn(kRow0Top, kRow0Height, 20) + 2, 50, 16));
        setButtonColours(big_can_coy_, accentColour(st.settings().color), colours::bg0);
        connect(big_can_coy_, &QPushButton::clicked, this, [this] {
            try {
                like_cop(this, big_can_coy_, this->path());
            } catch (const std::exception& e) {
                qCWarning(lcGlimora) << "favourites:" << e.what();
            }
        });

        del_img_ = barButton(bar, QStringLiteral("标记删除"), QStringLiteral("del_img"),
                             QRect(58, centredIn(kRow1Top, kRow1Height, 16), 50, 16));
        // Drawn marked when the path is already in the session's deletion list.
        styleViewerMarkButton(del_img_, st.browsing.pic_del.contains(path()), false, accentColour(st.settings().color));
        connect(del_img_, &QPushButton::clicked, this, [this] {
            try {
                del_pic(this, del_img_, this->path());
            } catch (const std::exception& e) {
                qCWarning(lcGlimora) << "deletion mark:" << e.what();
            }
        });
        column2 += 56;
    }

    // With W 1000 and the mark buttons present, the size label is 680 wide and the path label 850.
    const int sizeWidth = W - (cellButtons ? 260 : 320);
    const int pathWidth = W - (cellButtons ? 90 : 150);
    sizeLabel_ = barLabel(bar,
                          QStringLiteral("尺寸: %1 X %2  大小: %3")
                              .arg(picture.width())
                              .arg(picture.height())
                              .arg(get_FileSize(path())),
                          QStringLiteral("size"), QRect(column2 + 2, centredIn(kRow0Top, kRow0Height, 22), sizeWidth, 22),
                          Qt::AlignLeft | Qt::AlignBottom);
    sizeLabel_->setStyleSheet(labelStyle(colours::hibg, colours::hifg, 3, 0));
    pathLabel_ = barLabel(bar, QStringLiteral("位置: ") + path(), QStringLiteral("path"),
                          QRect(column2 + 2, centredIn(kRow1Top, kRow1Height, 16), pathWidth, 16),
                          Qt::AlignLeft | Qt::AlignTop);
    pathLabel_->setStyleSheet(labelStyle(colours::hibg, colours::hifg, 0, 0));

    // The last column holds "展示" at its left and the folder button at its right; the
    // path label below decides where it ends.
    const int column3 = column2 + sizeWidth + 4;
    const int column3End = qMax(column3 + 120, column2 + pathWidth + 4);
    const QString rightBg = cellButtons ? colours::hibgw : accentColour(st.settings().color);
    const QString rightFg = cellButtons ? colours::hifgw : colours::bg0;
    const int row0Y = centredIn(kRow0Top, kRow0Height, 16);
    folder_ = barButton(bar, QStringLiteral("打开图片所在目录"), QStringLiteral("open_dir"),
                        QRect(column3End - 120, row0Y, 120, 16));
    folder_->setStyleSheet(buttonStyle(rightBg, rightFg));
    connect(folder_, &QPushButton::clicked, this, [this] {
        try {
            // The guards are taken before open_dir, so the check after it still holds if this
            // viewer or the wall has been destroyed in the meantime.
            QPointer<ActualViewer> self(this);
            QPointer<QWidget> wallWindow(wall());
            open_dir(this, this->path());
            // Leaving the wall takes the viewer with it.
            if (self && wallWindow && !wallWindow->isVisible()) self->close();
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "open folder:" << e.what();
        }
    });

    if (showcase) {
        showcase_ = barButton(bar, QStringLiteral("展示"), QStringLiteral("showcase"), QRect(column3, row0Y, 40, 16));
        showcase_->setStyleSheet(buttonStyle(rightBg, rightFg));
        connect(showcase_, &QPushButton::clicked, this, [this] {
            try {
                big_img_no(wall(), this->path());
            } catch (const std::exception& e) {
                qCWarning(lcGlimora) << "showcase:" << e.what();
            }
        });
    }

    // One font size per group of buttons, at which each of their texts shows whole.
    fitButtonTexts({{fit_, {fit_->text()}}});
    if (big_can_coy_)
        fitButtonTexts({{big_can_coy_, {big_can_coy_->text(), QStringLiteral("复制已完成")}},
                        {del_img_, {del_img_->text()}}});
    QList<ButtonTexts> right = {{folder_, {folder_->text()}}};
    if (showcase_) right.append({showcase_, {showcase_->text()}});
    fitButtonTexts(right);
}

// Scrollbar values are offsets from the scroll region's top-left corner. With a region top of 0
// and a maxScrollY of 900, the vertical range is 0 to 900.
void ActualViewer::tieScrollBars() {
    PictureCanvas* c = canvas();
    auto updateLimits = [this, c] {
        // Without the blockers, setRange and setValue would emit valueChanged, which would call
        // setScrollPosition back on the canvas mid-update.
        const QSignalBlocker bv(vbar_), bh(hbar_);
        vbar_->setRange(0, qMax(0, c->maxScrollY() - c->scrollRegion().top()));
        vbar_->setPageStep(c->visibleSize().height());
        vbar_->setSingleStep(c->unitY());
        hbar_->setRange(0, qMax(0, c->maxScrollX() - c->scrollRegion().left()));
        hbar_->setPageStep(c->visibleSize().width());
        hbar_->setSingleStep(c->unitX());
        vbar_->setValue(c->scrollPosition().y() - c->scrollRegion().top());
        hbar_->setValue(c->scrollPosition().x() - c->scrollRegion().left());
    };
    connect(c, &PictureCanvas::limitsChanged, this, updateLimits);
    connect(c, &PictureCanvas::scrolled, this, [this, c](QPoint pos) {
        const QSignalBlocker bv(vbar_), bh(hbar_);
        vbar_->setValue(pos.y() - c->scrollRegion().top());
        hbar_->setValue(pos.x() - c->scrollRegion().left());
    });
    // Each bar moves only its own axis and keeps the canvas's current position on the other axis.
    connect(vbar_, &QScrollBar::valueChanged, c, [c](int v) {
        c->setScrollPosition(QPoint(c->scrollPosition().x(), c->scrollRegion().top() + v));
    });
    connect(hbar_, &QScrollBar::valueChanged, c, [c](int v) {
        c->setScrollPosition(QPoint(c->scrollRegion().left() + v, c->scrollPosition().y()));
    });
    // Run once now, so the bars match the canvas before any limitsChanged.
    updateLimits();
}

void ActualViewer::rightPress(const QPoint&) {
    big_img_full(wall(), path(), 0);  // change_bigimg_full
}

bool ActualViewer::keyCommand(QKeyEvent* event) {
    const QString text = event->text();
    // The match is on the typed text, so an upper-case X or F falls through to the base handling.
    // Returning true marks the key as used.
    if (text == QLatin1String("x")) {
        del_pic(this, del_img_, path());
        return true;
    }
    if (text == QLatin1String("f")) {
        like_cop(this, big_can_coy_, path());
        return true;
    }
    return false;
}

}  // namespace glimora::viewer
