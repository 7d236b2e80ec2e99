#include "viewer/fittedviewer.h"

#include "widgets/kit.h"
#include "widgets/session.h"
#include "base/log.h"
#include "widgets/placement.h"
#include "widgets/markactions.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace glimora::viewer {

namespace {

constexpr int kCanvasTop = 50;
constexpr int kBarHeight = 44;

}  // namespace

FittedViewer::FittedViewer(QWidget* wall, const QString& path, QImage picture, int rd)
    : ViewerWindow(wall, Kind::Fitted, path, Qt::Tool), rd_(rd) {
    const Session& st = sessionOf(wall);
    setWindowTitle(QStringLiteral("Glimora - 浏览(适应屏幕) - 【空格键】关闭当前窗口"));

    // In points: on a screen of several device pixels to a point the picture holds more.
    const QSize logical = picture.deviceIndependentSize().toSize();
    const int W = logical.width();
    const int H = logical.height();

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setAutoFillBackground(true);

    original_ = new QPushButton(QStringLiteral("查看原图"), bar);
    original_->setObjectName(QStringLiteral("original"));
    original_->setFocusPolicy(Qt::NoFocus);
    original_->setGeometry(5, 0, 50, kBarHeight);
    original_->setFixedSize(50, kBarHeight);
    setButtonColours(original_, accentColour(st.settings().color), colours::bg0);
    connect(original_, &QPushButton::clicked, this, [this] {
        try {
            big_img(this->wall(), this->path());  // all_scr(path)
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "actual size:" << e.what();
        }
    });

    sizeLabel_ = new QLabel(QStringLiteral("调整后尺寸: %1 X %2").arg(W).arg(H), bar);
    sizeLabel_->setObjectName(QStringLiteral("size"));
    sizeLabel_->setTextFormat(Qt::PlainText);
    sizeLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sizeLabel_->setStyleSheet(labelStyle(colours::hibg, colours::hifg, 0, 10));
    // Too narrow a picture: the label takes its natural width.
    const int labelWidth = W - 280 > 0 ? W - 280 : sizeLabel_->sizeHint().width();
    sizeLabel_->setGeometry(55, (kBarHeight - 28) / 2, labelWidth, 28);
    sizeLabel_->setFixedSize(labelWidth, 28);

    // Five radio buttons drawn as push buttons; the checked one shows the accent colour.
    fx_var_ = new QButtonGroup(this);
    fx_var_->setExclusive(true);
    const QString turnStyle = QStringLiteral("QPushButton{%1} QPushButton:checked{background-color:%2;}")
                                  .arg(buttonStyle(colours::bg0, colours::hifg), accentColour(st.settings().color));
    const QString texts[] = {QStringLiteral("正常"), QStringLiteral("左90"), QStringLiteral("右90"),
                             QStringLiteral("垂直"), QStringLiteral("水平")};
    int x = 55 + labelWidth;
    for (int value = 0; value < 5; ++value) {
        auto* b = new QPushButton(texts[value], bar);
        b->setObjectName(QStringLiteral("fx%1").arg(value));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(turnStyle);
        x += 5;
        b->setGeometry(x, (kBarHeight - 24) / 2, 28, 24);
        b->setFixedSize(28, 24);
        x += 28;
        fx_var_->addButton(b, value);
    }
    if (QAbstractButton* selected = fx_var_->button(rd)) selected->setChecked(true);
    connect(fx_var_, &QButtonGroup::idClicked, this, [this](int value) {
        try {
            turnPressed(value);
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "turn:" << e.what();
        }
    });
    fitButtonTexts({{original_, {original_->text()}}});
    QList<ButtonTexts> turns;
    for (QAbstractButton* b : fx_var_->buttons()) turns.append({static_cast<QPushButton*>(b), {b->text()}});
    fitButtonTexts(turns);

    // The window is as wide as the picture, but never narrower than its bar (with 5 pixels
    // after the last turning button): a very thin picture would leave the turning buttons
    // outside the window. The picture is then centred under the bar.
    const int barWidth = x + 5;
    const int windowWidth = qMax(W, barWidth);
    bar->setGeometry(0, 0, windowWidth, kBarHeight);

    auto* canvas = new PictureCanvas(this);
    canvas->setObjectName(QStringLiteral("big_can1"));
    canvas->setBackground(Qt::white);
    canvas->setWheelEnabled(false);
    canvas->setGeometry((windowWidth - W) / 2, kCanvasTop, W, H);
    canvas->setPicture(std::move(picture));  // dealWith
    setCanvas(canvas);

    resize(windowWidth, H + kCanvasTop);
    // Centred on the display, kept wholly on the wall's screen.
    placeBeside(this, wall, QPoint(st.display.show_x + (st.display.pw_root - windowWidth) / 2, 40));
}

QPushButton* FittedViewer::turnButton(int value) const {
    return qobject_cast<QPushButton*>(fx_var_->button(value));
}

void FittedViewer::turnPressed(int value) {
    if (value == rd_) {
        // Pressing the selected button changes nothing (and it stays selected).
        if (QAbstractButton* b = fx_var_->button(rd_)) b->setChecked(true);
        return;
    }
    // The viewer of the turned picture replaces this one and sets the wall's turn.
    big_img_full(wall(), path(), value);
}

void FittedViewer::rightPress(const QPoint&) {
    big_img(wall(), path());  // change_bigimg
}

void FittedViewer::closeEvent(QCloseEvent* event) {
    // Every way out leaves the wall with no turn; a turned replacement sets its own.
    if (wall()) sessionOf(wall()).fx = 0;
    ViewerWindow::closeEvent(event);
}

}  // namespace glimora::viewer
