#include "viewer/viewers.h"

#include "base/appstate.h"
#include "base/log.h"
#include "library/picture.h"
#include "viewer/actualviewer.h"
#include "viewer/fittedviewer.h"
#include "viewer/showcaseviewer.h"
#include "viewer/viewerinput.h"
#include "library/viewgeometry.h"

namespace glimora::viewer {

namespace {

// The fitted showcase enlarges: a long thin picture could become far larger than its
// file. The scaled size is held to the same pixel limit as a decoded picture.
bool fittedShowcaseTooLarge(const QString& path, int pw, int ph) {
    const std::optional<PictureInfo> info = readPictureInfo(path);
    if (!info) return false;  // decoding reports the failure
    const QSize target = sf_no(info->size, pw, ph);
    return qint64(target.width()) * target.height() > kMaxPicturePixels;
}

template <typename Fn>
bool guarded(const char* what, const QString& path, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        qCWarning(lcGlimora) << what << path << e.what();
    } catch (...) {
        qCWarning(lcGlimora) << what << path << "unknown error";
    }
    return false;
}

}  // namespace

QWidget* current() {
    return ViewerInput::instance()->current();
}

void closeCurrent() {
    if (ViewerWindow* v = ViewerInput::instance()->current()) v->close();
}

// The device pixels to a point of the wall's screen; 1 without a wall.
static qreal screenRatio(const QWidget* wall) {
    return wall ? qMax<qreal>(1, wall->devicePixelRatioF()) : 1;
}

// A size rule in points made one of device pixels: a screen of several device pixels to
// a point gets the picture scaled to its pixels, drawn without enlarging.
static std::function<QSize(QSize)> atDevicePixels(std::function<QSize(QSize)> rule, qreal ratio) {
    if (ratio <= 1) return rule;
    return [rule = std::move(rule), ratio](QSize s) {
        const QSize points = rule(s);
        return QSize(qMax(1, qRound(points.width() * ratio)), qMax(1, qRound(points.height() * ratio)));
    };
}

bool big_img(QWidget* wall, const QString& path) {
    return guarded("actual-size viewer", path, [&] {
        closeCurrent();
        QString error;
        std::optional<QImage> picture = decodePicture(path, &error);
        if (!picture || picture->isNull()) {
            qCWarning(lcGlimora) << "cannot show" << path << error;
            return false;
        }
        auto* v = new ActualViewer(wall, path, std::move(*picture));
        v->present();
        return true;
    });
}

bool big_img_full(QWidget* wall, const QString& path, int rd) {
    return guarded("fit-to-screen viewer", path, [&] {
        closeCurrent();
        if (rd < 0 || rd > 4) rd = 0;
        const int pw = state().pw_root;
        const int ph = state().ph_root;
        QString error;
        const qreal ratio = screenRatio(wall);
        std::optional<QImage> picture = decodeScaled(
            path, atDevicePixels([pw, ph](QSize s) { return big_sf(s, pw, ph); }, ratio), false, &error);
        if (!picture || picture->isNull()) {
            qCWarning(lcGlimora) << "cannot show" << path << error;
            state().fx = 0;
            return false;
        }
        picture->setDevicePixelRatio(ratio);
        state().fx = rd;
        auto* v = new FittedViewer(wall, path, round_fx(*picture, rd), rd);
        v->present();
        return true;
    });
}

bool big_img_no(QWidget* wall, const QString& path) {
    return guarded("showcase", path, [&] {
        closeCurrent();
        QString error;
        std::optional<QImage> picture = decodePicture(path, &error);
        if (!picture || picture->isNull()) {
            qCWarning(lcGlimora) << "cannot show" << path << error;
            return false;
        }
        auto* v = new ShowcaseViewer(wall, path, std::move(*picture), false);
        v->present();
        return true;
    });
}

bool big_img_no_full(QWidget* wall, const QString& path) {
    return guarded("showcase", path, [&] {
        closeCurrent();
        const int pw = state().pw_root;
        const int ph = state().ph_root;
        if (fittedShowcaseTooLarge(path, pw, ph)) {
            qCWarning(lcGlimora) << "cannot show" << path << "too large when fitted to the display";
            return false;
        }
        QString error;
        const qreal ratio = screenRatio(wall);
        std::optional<QImage> picture = decodeScaled(
            path, atDevicePixels([pw, ph](QSize s) { return sf_no(s, pw, ph); }, ratio), false, &error);
        if (!picture || picture->isNull()) {
            qCWarning(lcGlimora) << "cannot show" << path << error;
            return false;
        }
        picture->setDevicePixelRatio(ratio);
        auto* v = new ShowcaseViewer(wall, path, std::move(*picture), true);
        v->present();
        return true;
    });
}

}  // namespace glimora::viewer
