/*
 * Builds the borderless showcase window: a canvas the size of the display, painted in the accent
 * colour, shows the picture at its top-left with the picture's bounds as the scroll region. A
 * pop-up menu, opened by a right press, switches to the other kind of showcase or closes the
 * window. The window fills the display and sits at its left edge, at the top.
 */
#include "viewer/showcaseviewer.h"

#include "widgets/kit.h"
#include "widgets/session.h"
#include "base/log.h"
#include "widgets/placement.h"
#include "viewer/picturecanvas.h"
#include "viewer/viewers.h"

#include <QMenu>

namespace glimora::viewer {

ShowcaseViewer::ShowcaseViewer(QWidget* wall, const QString& path, QImage picture, bool fitted)
    : ViewerWindow(wall, fitted ? Kind::ShowcaseFitted : Kind::ShowcaseActual, path, Qt::FramelessWindowHint) {
    const Session& st = sessionOf(wall);
    setWindowTitle(fitted ? QStringLiteral("Glimora - 展示【适合屏幕】 - 【空格键】关闭当前窗口。 "
                                           "鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。")
                          : QStringLiteral("Glimora - 展示【原图】 - 【空格键】关闭当前窗口。 "
                                           "鼠标滚动查看Y轴，按下【Ctrl键】可切换X轴 。"));

    auto* canvas = new PictureCanvas(this);
    canvas->setObjectName(QStringLiteral("big_can1"));
    canvas->setBackground(QColor(accentColour(st.settings().color)));
    // The canvas covers the whole display whatever the picture's size; the background shows
    // wherever the picture does not reach.
    canvas->setGeometry(0, 0, st.display.pw_root, st.display.ph_root);
    canvas->setPicture(std::move(picture));  // dealWith; the region is the picture's bounds
    setCanvas(canvas);

    popup_ts_ = new QMenu(this);
    popup_ts_->setObjectName(QStringLiteral("popup_ts"));
    popup_ts_->setTearOffEnabled(false);
    QAction* other = popup_ts_->addAction(fitted ? QStringLiteral("展示模式(适应屏幕) 切换至:原始大小")
                                                 : QStringLiteral("展示模式(原图) 切换至:适应屏幕"));
    // A fitted showcase switches with big_img_no and an actual-size one with big_img_no_full;
    // exceptions are logged here so none leaves the Qt slot.
    connect(other, &QAction::triggered, this, [this] {
        try {
            if (this->fitted())
                big_img_no(this->wall(), this->path());
            else
                big_img_no_full(this->wall(), this->path());
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "showcase switch:" << e.what();
        }
    });
    popup_ts_->addSeparator();
    // This action has no connection, so choosing it does nothing.
    popup_ts_->addAction(QStringLiteral("鼠标滚轮移动图片,按住Ctrl键移动X轴"));  // a hint only
    popup_ts_->addSeparator();
    QAction* leave = popup_ts_->addAction(QStringLiteral("退出展示模式"));
    connect(leave, &QAction::triggered, this, &QWidget::close);  // close_big

    resize(st.display.pw_root, st.display.ph_root);
    placeBeside(this, wall, QPoint(st.display.show_x, 0));
}

void ShowcaseViewer::rightPress(const QPoint& globalPos) {
    // The menu opens at the screen position of the press.
    popup_ts_->popup(globalPos);
}

}  // namespace glimora::viewer
