// The screens' colour profiles, where pictures are converted to before they are shown.
// On X11 (Qt's xcb platform) a colour manager publishes them on the root window of X
// screen 0: _ICC_PROFILE for the first of Qt's screens, _ICC_PROFILE_n for the n-th. They
// are read at start and again whenever a colour manager changes them; `changed()` then
// tells the window cycle to remake what is shown. Elsewhere (offscreen, Wayland), and for
// a screen without a usable profile: sRGB. GUI thread only; the targets it hands out are
// plain values that workers may keep.
#pragma once

#include "library/colour.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

#include <memory>

class QScreen;

namespace glimora {

class ScreenProfile : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Profiles larger than this on the root window are refused.
    static constexpr qint64 kMaxBytes = colour::kMaxProfileBytes;

    explicit ScreenProfile(QObject* parent = nullptr);
    ~ScreenProfile() override;

    // The target for pictures shown on this screen (Qt's list order); sRGB when unknown.
    colour::ColourTarget target(const QScreen* screen) const;
    colour::ColourTarget target(int screenIndex) const;
    // True when the profiles come from X11 and changes are watched.
    bool watching() const;

    // Reads every screen's profile again; emits changed() when one differs.
    void reload();
    // Takes these targets, one a screen in Qt's order, in place of what the screens
    // publish, until the next reload; emits changed() when one differs. For platforms
    // that publish nothing (the offscreen platform of the widget tests).
    void setTargets(const QList<colour::ColourTarget>& targets);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void changed();

private:
    struct X11;
    std::unique_ptr<X11> x11_;
    QList<colour::ColourTarget> targets_;
};

}  // namespace glimora
