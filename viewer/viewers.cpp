#include "viewer/viewers.h"

#include "widgets/session.h"
#include "base/log.h"
#include "library/animation.h"
#include "base/files.h"
#include "library/imagelist.h"
#include "library/picture.h"
#include "library/video.h"
#include "library/viewgeometry.h"
#include "widgets/screenprofile.h"
#include "viewer/actualviewer.h"
#include "viewer/animationplayer.h"
#include "viewer/fittedviewer.h"
#include "viewer/motionplayer.h"
#include "viewer/showcaseviewer.h"
#include "viewer/videoviewer.h"
#include "viewer/viewerinput.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>

#include <atomic>
#include <functional>
#include <optional>

namespace glimora::viewer {

namespace {

enum class Kind { Actual, Fitted, Showcase, ShowcaseFitted };

// What a worker needs to decode for one request: plain values, taken on the window thread.
struct Job {
    quint64 id = 0;
    Kind kind = Kind::Actual;
    QString path;
    int rd = 0;
    int pw = 0;
    int ph = 0;
    qreal ratio = 1;
    colour::ColourTarget colourTarget;  // the profile of the wall's screen
};

// A video opens in the video viewer whatever kind was asked for, or, where this
// machine cannot decode it, in the system's player.
struct VideoFound {
    bool playable = false;
    QSize upright;
    int orientation = 1;
};

struct Decoded {
    std::optional<QImage> picture;
    QString error;
    bool animated = false;  // more frames follow: the viewer plays them
    int orientation = 1;    // of the stored frames, for the animation's frames
    std::optional<VideoFound> video;
    // The video a motion photo carries, for the fitted viewer and the showcase.
    QByteArray motion;
    int motionOrientation = 1;
};

// Worker thread: what the video viewer needs, read from the file's header.
VideoFound probeVideo(const QString& path, QString* error) {
    VideoFound v;
    if (const std::optional<PictureInfo> info = readPictureInfo(path, error)) {
        v.upright = info->size;
        v.orientation = info->orientation;
        v.playable = canDecodeVideo(path, error);
    }
    return v;
}

// Worker thread: the bytes of a motion photo's video, when the photo carries one.
void findMotion(const QString& path, Decoded& d) {
    if (!mayBeMotionPhoto(path)) return;
    const std::optional<EmbeddedVideo> range = findMotionVideo(path);
    if (!range) return;
    if (std::optional<QByteArray> bytes = readMotionVideo(path, *range)) {
        d.motionOrientation = videoOrientation(*bytes);
        d.motion = std::move(*bytes);
    }
}

// Whether the picture is an animation to play (its first frame is what was decoded).
void findAnimation(const Job& job, Decoded& d) {
    QString why;
    if (!anim::openFrameSource(job.path, &why)) {
        if (!why.isEmpty()) qCWarning(lcGlimora) << "animation not played:" << why;
        return;
    }
    d.animated = true;
    if (const std::optional<PictureInfo> info = readPictureInfo(job.path)) d.orientation = info->orientation;
}

// A size rule in points made one of device pixels: a screen of several device pixels to
// a point gets the picture scaled to its pixels, drawn without enlarging.
std::function<QSize(QSize)> atDevicePixels(std::function<QSize(QSize)> rule, qreal ratio) {
    if (ratio <= 1) return rule;
    return [rule = std::move(rule), ratio](QSize s) {
        const QSize points = rule(s);
        return QSize(qMax(1, qRound(points.width() * ratio)), qMax(1, qRound(points.height() * ratio)));
    };
}

// The fitted showcase enlarges: a long thin picture could become far larger than its
// file. The scaled size is held to the same pixel limit as a decoded picture.
bool fittedShowcaseTooLarge(const QString& path, int pw, int ph) {
    const std::optional<PictureInfo> info = readPictureInfo(path);
    if (!info) return false;  // decoding reports the failure
    const QSize target = sf_no(info->size, pw, ph);
    return qint64(target.width()) * target.height() > kMaxPicturePixels;
}

// Called by the worker as a decode begins; tests hold a decode there.
QMutex g_decodeHookMutex;
std::function<void()> g_decodeHook;

std::function<void()> decodeHook() {
    QMutexLocker lock(&g_decodeHookMutex);
    return g_decodeHook;
}

// Runs on a worker thread: reads and decodes, never touches a widget.
Decoded decode(const Job& job) {
    Decoded d;
    try {
        if (hasVideoSuffix(job.path)) {
            d.video = probeVideo(job.path, &d.error);
            return d;
        }
        if (job.kind != Kind::Actual) findMotion(job.path, d);
        switch (job.kind) {
        case Kind::Actual:
        case Kind::Showcase:
            // Actual size is one picture pixel to one device pixel: on a screen of several
            // device pixels to a point the picture covers fewer points.
            d.picture = decodePicture(job.path, &d.error, job.colourTarget);
            if (d.picture && !d.picture->isNull()) d.picture->setDevicePixelRatio(job.ratio);
            break;
        case Kind::Fitted: {
            const int pw = job.pw, ph = job.ph;
            d.picture = decodeScaled(
                job.path, atDevicePixels([pw, ph](QSize s) { return big_sf(s, pw, ph); }, job.ratio), false,
                &d.error, job.colourTarget);
            if (d.picture && !d.picture->isNull()) {
                d.picture->setDevicePixelRatio(job.ratio);
                *d.picture = round_fx(*d.picture, job.rd);
            }
            break;
        }
        case Kind::ShowcaseFitted: {
            const int pw = job.pw, ph = job.ph;
            if (fittedShowcaseTooLarge(job.path, pw, ph)) {
                d.error = QStringLiteral("too large when fitted to the display");
                break;
            }
            d.picture = decodeScaled(
                job.path, atDevicePixels([pw, ph](QSize s) { return sf_no(s, pw, ph); }, job.ratio), false,
                &d.error, job.colourTarget);
            if (d.picture && !d.picture->isNull()) d.picture->setDevicePixelRatio(job.ratio);
            break;
        }
        }
    } catch (const std::exception& e) {
        d.picture.reset();
        d.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        d.picture.reset();
        d.error = QStringLiteral("unknown error");
    }
    if (d.picture && d.picture->isNull()) d.picture.reset();
    if (d.picture) {
        try {
            findAnimation(job, d);
        } catch (...) {
            d.animated = false;  // shown still
        }
    }
    return d;
}

const char* describe(Kind kind) {
    switch (kind) {
    case Kind::Actual: return "actual-size viewer";
    case Kind::Fitted: return "fit-to-screen viewer";
    case Kind::Showcase:
    case Kind::ShowcaseFitted: return "showcase";
    }
    return "viewer";
}

// The viewer requests of a wall: the newest one decodes on the session's viewer lane and
// replaces the open viewer when its picture is ready; an older one still waiting is
// skipped, one still decoding is dropped when it ends (the session's newestPicture
// ticket). A child of its wall, on the window thread; the wall never waits for a decode.
class Requests : public QObject {
public:
    static Requests& of(QWidget* wall) {
        if (Requests* r = find(wall)) return *r;
        return *new Requests(wall);
    }
    // The requests of every wall, for the calls that name none.
    static QList<Requests*> all() {
        QList<Requests*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (Requests* r = find(w)) found << r;
        return found;
    }

    ~Requests() override { showBusy(false); }

    void request(QWidget* wall, Kind kind, const QString& path, int rd) {
        Job job;
        job.id = ++latest_;
        job.kind = kind;
        job.path = path;
        job.rd = rd;
        if ((kind == Kind::Fitted || kind == Kind::ShowcaseFitted) && wall) {
            job.pw = sessionOf(wall).display.pw_root;
            job.ph = sessionOf(wall).display.ph_root;
        }
        // The device pixels to a point of the wall's screen: every kind draws at them.
        job.ratio = wall ? qMax<qreal>(1, wall->devicePixelRatioF()) : 1;
        // The colours of the wall's screen, copied here: the worker gets a plain value.
        if (wall) {
            if (const ScreenProfile* profiles = sessionOf(wall).screenProfile)
                job.colourTarget = profiles->target(wall->screen());
        }
        wall_ = wall;
        origin_ = ViewerInput::instance()->current();
        // Switching or turning: the open viewer's animation stops at once.
        AnimationPlayer::stopIn(origin_);
        showBusy(true);
        fromViewer_ = !origin_.isNull();
        SessionWork& work = sessionOf(wall).work;
        Newest* newest = &work.newestPicture;
        const quint64 ticket = newest->take();
        ticket_ = ticket;
        const auto underWay = underWay_;
        ++*underWay;
        const QPointer<QObject> guard(this);
        work.viewerPictures.post([this, guard, job, newest, ticket, underWay] {
            // Superseded before it began: the newer request decodes instead.
            if (!newest->isCurrent(ticket)) {
                --*underWay;
                return;
            }
            if (const std::function<void()> hook = decodeHook()) hook();
            Decoded decoded = decode(job);
            --*underWay;
            deliver(guard, [this, job, decoded = std::move(decoded)]() mutable { finish(job, std::move(decoded)); });
        });
    }

    void cancel() {
        settled_ = latest_;
        // The wall's request in flight, if it is still the newest, is dropped.
        if (QWidget* wall = wall_) {
            Newest& newest = sessionOf(wall).work.newestPicture;
            if (newest.isCurrent(ticket_)) newest.dropAll();
        }
        showBusy(false);
    }

    bool pending() const { return settled_ != latest_; }
    bool underWay() const { return underWay_->load() > 0; }

private:
    static constexpr const char* kName = "glimoraViewerRequests";

    explicit Requests(QObject* parent) : QObject(parent) { setObjectName(QLatin1String(kName)); }

    static Requests* find(QWidget* wall) {
        return dynamic_cast<Requests*>(wall->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly));
    }

    void finish(const Job& job, Decoded decoded) {
        if (job.id != latest_ || settled_ == latest_) return;  // superseded or cancelled
        settled_ = job.id;
        showBusy(false);
        QWidget* wall = wall_;
        // The wall left, or the viewer that asked was closed, while the picture decoded.
        if (!wall || !wall->isVisible()) return;
        if (fromViewer_ && (!origin_ || !origin_->isVisible())) return;
        try {
            show(wall, job, std::move(decoded));
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << describe(job.kind) << job.path << e.what();
        } catch (...) {
            qCWarning(lcGlimora) << describe(job.kind) << job.path << "unknown error";
        }
    }

    static void show(QWidget* wall, const Job& job, Decoded decoded) {
        closeOpenViewer();
        if (decoded.video) {
            if (decoded.video->playable) {
                (new VideoViewer(wall, job.path, decoded.video->upright, decoded.video->orientation))->present();
            } else {
                qCWarning(lcGlimora) << "cannot decode" << job.path << decoded.error << "- handing it to the system's player";
                if (!open_fp(job.path)) qCWarning(lcGlimora) << "the system's player did not open" << job.path;
            }
            return;
        }
        if (!decoded.picture) {
            qCWarning(lcGlimora) << "cannot show" << job.path << decoded.error;
            if (job.kind == Kind::Fitted) sessionOf(wall).fx = 0;
            return;
        }
        // Every frame of an animation is made as the first one was.
        anim::FramePlan plan;
        if (decoded.animated) {
            plan.size = decoded.picture->size();
            plan.orientation = decoded.orientation;
            plan.ratio = job.ratio;
            plan.colourTarget = job.colourTarget;
            plan.budget = &sessionOf(wall).work.animationBudget;
            plan.frames = &sessionOf(wall).work.animationFrames;
            if (job.kind == Kind::Fitted && job.rd != 0) {
                const int rd = job.rd;
                plan.finish = [rd](const QImage& frame) { return round_fx(frame, rd); };
            }
        }
        ViewerWindow* v = nullptr;
        switch (job.kind) {
        case Kind::Actual:
            v = new ActualViewer(wall, job.path, std::move(*decoded.picture));
            break;
        case Kind::Fitted:
            sessionOf(wall).fx = job.rd;
            v = new FittedViewer(wall, job.path, std::move(*decoded.picture), job.rd);
            break;
        case Kind::Showcase:
            v = new ShowcaseViewer(wall, job.path, std::move(*decoded.picture), false);
            break;
        case Kind::ShowcaseFitted:
            v = new ShowcaseViewer(wall, job.path, std::move(*decoded.picture), true);
            break;
        }
        if (!decoded.motion.isEmpty() && v->canvas())
            new MotionPlayer(v, v->canvas(), std::move(decoded.motion), decoded.motionOrientation);
        v->present();
        if (decoded.animated && v->canvas()) new AnimationPlayer(v, v->canvas(), job.path, std::move(plan));
    }

    // The pointer says "busy" over the program's windows while a picture decodes.
    void showBusy(bool busy) {
        if (busy == busyCursor_) return;
        busyCursor_ = busy;
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    }

    static void closeOpenViewer() {
        if (ViewerWindow* v = ViewerInput::instance()->current()) v->close();
    }

    // Window thread only.
    quint64 latest_ = 0;
    quint64 settled_ = 0;
    QPointer<QWidget> wall_;
    QPointer<QWidget> origin_;
    bool fromViewer_ = false;
    bool busyCursor_ = false;
    quint64 ticket_ = 0;  // this wall's newest request's ticket
    // Requests started and not yet decoded or skipped; shared with the jobs, which may
    // outlive the wall.
    std::shared_ptr<std::atomic<int>> underWay_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

QWidget* current() {
    return ViewerInput::instance()->current();
}

void closeCurrent() {
    for (Requests* r : Requests::all()) r->cancel();
    if (ViewerWindow* v = ViewerInput::instance()->current()) v->close();
}

bool pending() {
    for (const Requests* r : Requests::all())
        if (r->pending()) return true;
    return false;
}

bool underWay() {
    for (const Requests* r : Requests::all())
        if (r->underWay()) return true;
    return false;
}

void setDecodeHook(std::function<void()> hook) {
    QMutexLocker lock(&g_decodeHookMutex);
    g_decodeHook = std::move(hook);
}

namespace {

void request(QWidget* wall, Kind kind, const QString& path, int rd) {
    if (!wall) {
        qCWarning(lcGlimora) << "a viewer asked for without a wall:" << path;
        return;
    }
    Requests::of(wall).request(wall, kind, path, rd);
}

}  // namespace

void big_img(QWidget* wall, const QString& path) {
    request(wall, Kind::Actual, path, 0);
}

void big_img_full(QWidget* wall, const QString& path, int rd) {
    if (rd < 0 || rd > 4) rd = 0;
    request(wall, Kind::Fitted, path, rd);
}

void big_img_no(QWidget* wall, const QString& path) {
    request(wall, Kind::Showcase, path, 0);
}

void big_img_no_full(QWidget* wall, const QString& path) {
    request(wall, Kind::ShowcaseFitted, path, 0);
}

}  // namespace glimora::viewer
