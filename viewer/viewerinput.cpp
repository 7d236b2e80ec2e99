#include "viewer/viewerinput.h"

#include "base/log.h"
#include "viewer/viewerwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace glimora::viewer {

ViewerInput::ViewerInput(QObject* parent) : QObject(parent) {}

ViewerInput* ViewerInput::instance() {
    static QPointer<ViewerInput> filter;
    if (!filter) {
        filter = new ViewerInput(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
}

void ViewerInput::watch(ViewerWindow* v) {
    current_ = v;
}

ViewerWindow* ViewerInput::current() const {
    return current_ && current_->isVisible() ? current_.data() : nullptr;
}

bool ViewerInput::belongsToViewer(const QWidget* w) const {
    // The viewer's own widgets, and windows that belong to it or stand in front of it:
    // its menu, its message boxes, any open modal dialog or pop-up.
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p == current_) return true;
    }
    const QWidget* top = w->window();
    if (top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip) return true;
    if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal == top) return true;
    return false;
}

bool ViewerInput::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // Window-level copies of these events are forwarded to widgets; judge them there.
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);

    ViewerWindow* v = current();
    if (!v) {
        // The release that follows a press which closed the viewer stays away from the wall.
        if (type == QEvent::MouseButtonRelease && swallowRelease_) {
            swallowRelease_ = false;
            return true;
        }
        return false;
    }

    try {
        if (belongsToViewer(w)) {
            if (w->window() != v) return false;  // a menu or message box of the viewer
            if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                v->rightPress(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                return true;
            }
            if (type == QEvent::ContextMenu) return true;
            return false;
        }

        // Input meant for the wall (or another window of the program) behind the viewer.
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return !ViewerWindow::isWallKey(static_cast<QKeyEvent*>(event)->key());
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // The viewer holds the input grab: a press on the wall is the viewer's press.
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                swallowRelease_ = true;
                v->outsidePress();
            } else if (e->button() == Qt::RightButton) {
                swallowRelease_ = true;
                v->rightPress(e->globalPosition().toPoint());
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            swallowRelease_ = false;
            return true;
        default:
            return true;
        }
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << "viewer input:" << e.what();
        return true;
    }
}

}  // namespace glimora::viewer
