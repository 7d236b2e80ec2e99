/*
 * Keeps one colour target per screen, read from the X11 root window's ICC profile properties.
 * Under X11 the constructor subscribes to property changes on the root window and installs a
 * native event filter. A change to a known screen's profile property, or a screen being added or
 * removed, triggers reload. Without an X11 connection every screen gets sRGB, and so does a lookup
 * outside the list. changed is emitted only when the held list really differs.
 */
#include "widgets/screenprofile.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace glimora {

// Holds the connection, the root window and a cache of atoms, so each property name is interned
// only once per index.
struct ScreenProfile::X11 {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    QHash<int, xcb_atom_t> atoms;  // by screen index

    xcb_atom_t atom(int index) {
        auto found = atoms.constFind(index);
        if (found != atoms.constEnd()) return *found;
        // Screen 0 reads _ICC_PROFILE and screen n reads _ICC_PROFILE_n; for example, index 2
        // gives "_ICC_PROFILE_2".
        const QByteArray name = index == 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(index);
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(name.size()), name.constData()), nullptr);
        // A failed intern is cached as XCB_ATOM_NONE and is not asked for again. xcb allocates the
        // reply, so it is released with free.
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        atoms.insert(index, a);
        return a;
    }

    // The property's bytes; empty when there is none, it is not 8-bit data or it is too big.
    QByteArray read(int index) {
        const xcb_atom_t a = atom(index);
        if (a == XCB_ATOM_NONE) return {};
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, a, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(kMaxBytes / 4)), nullptr);
        if (!reply) return {};
        QByteArray bytes;
        if (reply->format == 8 && reply->bytes_after == 0) {
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        } else if (reply->bytes_after > 0) {
            qCWarning(lcGlimora) << "screen" << index << ": colour profile over" << kMaxBytes << "bytes ignored";
        } else if (reply->type != XCB_ATOM_NONE) {
            qCWarning(lcGlimora) << "screen" << index << ": colour profile property of format" << reply->format
                                 << "ignored";
        }
        std::free(reply);
        return bytes;
    }
};

ScreenProfile::ScreenProfile(QObject* parent) : QObject(parent) {
    // On other platforms there is no X11 interface, so x11_ stays null and watching() is false.
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x && x->connection()) {
        x11_ = std::make_unique<X11>();
        x11_->conn = x->connection();
        x11_->root = xcb_setup_roots_iterator(xcb_get_setup(x11_->conn)).data->root;
        // Property changes of the root window, added to what Qt already selects there.
        xcb_get_window_attributes_reply_t* attrs =
            xcb_get_window_attributes_reply(x11_->conn, xcb_get_window_attributes(x11_->conn, x11_->root), nullptr);
        // The mask Qt already selected is kept and extended, because setting only PROPERTY_CHANGE
        // would replace it for this client.
        const uint32_t mask = (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(attrs);
        xcb_change_window_attributes(x11_->conn, x11_->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x11_->conn);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::screenAdded, this, &ScreenProfile::reload);
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenProfile::reload);
    }
    // The first fill finds targets_ empty and therefore emits nothing.
    reload();
}

ScreenProfile::~ScreenProfile() {
    // The filter is removed only if it was installed and the application still exists.
    if (x11_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ScreenProfile::watching() const {
    return x11_ != nullptr;
}

colour::ColourTarget ScreenProfile::target(int screenIndex) const {
    // For example, with two screens, index 2 or -1 gives sRGB.
    return screenIndex >= 0 && screenIndex < targets_.size() ? targets_.at(screenIndex) : colour::ColourTarget::srgb();
}

colour::ColourTarget ScreenProfile::target(const QScreen* screen) const {
    // A screen not in the list gives index -1, and so sRGB.
    return target(int(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen))));
}

void ScreenProfile::reload() {
    guarded("reading the screens' colour profiles", [&] {
        QList<colour::ColourTarget> fresh;
        const int count = int(QGuiApplication::screens().size());
        for (int i = 0; i < count; ++i) {
            if (!x11_) {
                fresh << colour::ColourTarget::srgb();
                continue;
            }
            const QByteArray bytes = x11_->read(i);
            QString why;
            const colour::ColourTarget t = colour::ColourTarget::fromProfile(bytes, &why);
            // The warning fires only when a non-empty profile came back as sRGB without itself
            // being an sRGB profile, that is, when it was rejected.
            if (!bytes.isEmpty() && t.isSrgb() && !colour::isSrgbProfile(bytes))
                qCWarning(lcGlimora).noquote() << "screen" << i << ": colour profile ignored, sRGB used:" << why;
            fresh << t;
        }
        // An unchanged list emits nothing.
        if (fresh == targets_) return;
        const bool first = targets_.isEmpty();
        targets_ = fresh;
        if (!first) emit changed();
    });
}

void ScreenProfile::setTargets(const QList<colour::ColourTarget>& targets) {
    // Unlike reload, an earlier empty list does not hold back the signal.
    if (targets == targets_) return;
    targets_ = targets;
    emit changed();
}

bool ScreenProfile::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!x11_ || eventType != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    // 0x7F clears the bit X sets on events sent by another client, so sent notifications count as
    // well.
    if ((ev->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
    if (pn->window != x11_->root) return false;
    for (auto it = x11_->atoms.constBegin(); it != x11_->atoms.constEnd(); ++it) {
        // Only atoms already interned are matched, and only for indices that still have a screen,
        // so a cached atom of a removed screen triggers nothing.
        if (it.value() == pn->atom && it.key() < QGuiApplication::screens().size()) {
            reload();
            break;
        }
    }
    return false;  // Qt sees the event as well
}

}  // namespace glimora
