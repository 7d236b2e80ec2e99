// Showcase mode: one large picture on the whole display, borderless, at its own size or
// matched to the display, moved with the wheel, with a pop-up menu on the right button.
// GUI thread only.
#pragma once

#include "viewer/viewerwindow.h"

#include <QImage>

class QMenu;

namespace glimora::viewer {

class ShowcaseViewer : public ViewerWindow {
    Q_OBJECT
public:
    // picture: as decoded (actual size) or already scaled to sf_no (fitted).
    ShowcaseViewer(QWidget* wall, const QString& path, QImage picture, bool fitted);

    bool fitted() const { return kind() == Kind::ShowcaseFitted; }
    QMenu* menu() const { return popup_ts_; }

    // Showcase mode does not close on a press outside it.
    void outsidePress() override {}

protected:
    void rightPress(const QPoint& globalPos) override;  // bs_ts: opens popup_ts there

private:
    QMenu* popup_ts_ = nullptr;  // the menu: the other showcase, a hint, "退出展示模式"
};

}  // namespace glimora::viewer
