/*
 * Reads and writes the display file, a compact JSON array holding the chosen monitor's width,
 * height, index, left and top edge, and the monitor list seen when it was chosen. parseDisplay
 * rejects the whole file when any element's count, type or range is off. loadDisplayGeometry takes
 * a good file's values unless its index lies beyond the monitors present now; otherwise it falls
 * back to the primary screen, or to 1920x1080 when there is no screen at all. nscr_set picks a
 * monitor from the live screen list, copies its geometry into the caller's DisplayChoice and
 * rewrites the file atomically; a failed write is only logged.
 */
#include "base/displayfile.h"

#include "base/atomicfile.h"
#include "base/values.h"
#include "base/files.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QScreen>

namespace glimora {

namespace {

// Anything larger than this is not a display but a broken file.
constexpr int kMaxDisplayExtent = 1 << 16;
// The wall cuts the display into as many as five columns, each of which must keep a
// usable width: a narrower display would give columns of no width at all, and pictures
// would be cached at full size.
constexpr int kMaxColumns = 5;
constexpr int kMinColumnWidth = 16;
// 5 * 16 = 80: a stored width below 80 makes the file unusable.
constexpr int kMinDisplayWidth = kMaxColumns * kMinColumnWidth;

// An integer element of the file, or nothing when it is not a whole number in range.
std::optional<int> intValue(const QJsonValue& v, int min, int max) {
    // JSON numbers arrive as doubles; anything else, a string of digits included, is rejected
    // before the range check.
    if (!v.isDouble()) return std::nullopt;
    return wholeNumber(v.toDouble(), min, max);
}

std::optional<QRect> monitorRecord(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto x = intValue(o.value(QStringLiteral("x")), -kMaxDisplayExtent, kMaxDisplayExtent);
    const auto y = intValue(o.value(QStringLiteral("y")), -kMaxDisplayExtent, kMaxDisplayExtent);
    const auto w = intValue(o.value(QStringLiteral("width")), 1, kMaxDisplayExtent);
    const auto h = intValue(o.value(QStringLiteral("height")), 1, kMaxDisplayExtent);
    // One missing or out-of-range field voids the record, and parseDisplay then rejects the whole
    // file.
    if (!x || !y || !w || !h) return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

QList<QRect> currentMonitors() {
    QList<QRect> out;
    // Without a QGuiApplication there are no screens to ask, so the list stays empty and callers
    // take their no-display paths.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
    for (const QScreen* s : QGuiApplication::screens()) out << s->geometry();
    return out;
}

// Position of the primary display in the monitor list (0 without screens).
int primaryIndex() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // indexOf gives -1 when the primary screen is not in the list; that maps to 0.
    const int i = static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen()));
    return i < 0 ? 0 : i;
}

void applyMonitor(DisplayChoice& st, const QRect& m, int index) {
    st.pw_root = m.width();
    st.ph_root = m.height();
    st.show_x = m.x();
    st.show_y = m.y();
    st.nscr_show = index;
}

}  // namespace

QByteArray serializeDisplay(const DisplayChoice& c) {
    QJsonArray monitors;
    for (const QRect& m : c.monitors) {
        monitors.append(QJsonObject{{QStringLiteral("x"), m.x()},
                                    {QStringLiteral("y"), m.y()},
                                    {QStringLiteral("width"), m.width()},
                                    {QStringLiteral("height"), m.height()}});
    }
    // The order here must match the indices parseDisplay reads: 0 width, 1 height, 2 index, 3 x, 4
    // y, 5 monitors.
    const QJsonArray all{c.pw_root, c.ph_root, c.nscr_show, c.show_x, c.show_y, monitors};
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

std::optional<DisplayChoice> parseDisplay(const QByteArray& bytes) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray a = doc.array();
    // Exactly six elements; one extra or one missing makes the file unusable.
    if (a.size() != 6) return std::nullopt;

    const auto pw = intValue(a.at(0), kMinDisplayWidth, kMaxDisplayExtent);
    const auto ph = intValue(a.at(1), 1, kMaxDisplayExtent);
    // Only a coarse bound here; whether the index names a monitor present now is left to
    // loadDisplayGeometry.
    const auto pos = intValue(a.at(2), 0, 1024);
    const auto x = intValue(a.at(3), -kMaxDisplayExtent, kMaxDisplayExtent);
    const auto y = intValue(a.at(4), -kMaxDisplayExtent, kMaxDisplayExtent);
    if (!pw || !ph || !pos || !x || !y || !a.at(5).isArray()) return std::nullopt;

    DisplayChoice c;
    c.pw_root = *pw;
    c.ph_root = *ph;
    c.nscr_show = *pos;
    c.show_x = *x;
    c.show_y = *y;
    for (const QJsonValue& v : a.at(5).toArray()) {
        const auto m = monitorRecord(v);
        // A single bad monitor record rejects the whole file rather than being skipped.
        if (!m) return std::nullopt;
        c.monitors << *m;
    }
    return c;
}

void loadDisplayGeometry(DisplayChoice& st) {
    st.nscr_show = 0;
    const QList<QRect> monitors = currentMonitors();

    if (sys::pathStatus(QFile::encodeName(kDisplayFile))) {
        // A file for a thousand monitors is far below this.
        constexpr qint64 kMaxDisplayFileBytes = 256 * 1024;
        const Outcome<QByteArray> bytes = readRegularFile(kDisplayFile, kMaxDisplayFileBytes);
        const std::optional<DisplayChoice> c = bytes ? parseDisplay(*bytes) : std::nullopt;
        if (!c) {
            const QString error = bytes ? QStringLiteral("not a display file") : bytes.failure().detail;
            qCWarning(lcGlimora).noquote()
                << "display file" << kDisplayFile << "cannot be used (" + error + "); using the primary display";
        } else if (!monitors.isEmpty() && c->nscr_show >= monitors.size()) {
            // With no screens known the index cannot be checked, so the file is used. With two
            // monitors, a stored index 2 gives 2 >= 2 and lands here.
            qCWarning(lcGlimora) << "display" << c->nscr_show << "is gone; using the primary display";
        } else {
            // The stored geometry is used as it was written.
            st.pw_root = c->pw_root;
            st.ph_root = c->ph_root;
            st.nscr_show = c->nscr_show;
            st.show_x = c->show_x;
            return;
        }
    }

    if (monitors.isEmpty()) {
        // No display at all (no GUI application): keep a usable wall size.
        st.pw_root = 1920;
        st.ph_root = 1080;
        st.show_x = 0;
        return;
    }
    const int primary = primaryIndex();
    // value() falls back to the first monitor if the primary's index were ever outside the list.
    const QRect m = monitors.value(primary, monitors.first());
    st.pw_root = m.width();
    st.ph_root = m.height();
    st.show_x = m.x();
    st.nscr_show = primary;
}

QList<QRect> nscr_set(DisplayChoice& st, int wanted) {
    const QList<QRect> monitors = currentMonitors();
    if (monitors.isEmpty()) {
        qCWarning(lcGlimora) << "no display found; the display choice is unchanged";
        return monitors;
    }

    int chosen = wanted;
    // A single monitor always gives 0. With three monitors, wanted 3 gives 3 >= 3, so the primary
    // is chosen.
    if (monitors.size() == 1) {
        chosen = 0;
    } else if (chosen < 0 || chosen >= monitors.size()) {
        chosen = primaryIndex();
    }
    applyMonitor(st, monitors.at(chosen), chosen);

    // The file records the monitors as enumerated now, not those stored before.
    DisplayChoice c;
    c.pw_root = st.pw_root;
    c.ph_root = st.ph_root;
    c.nscr_show = st.nscr_show;
    c.show_x = st.show_x;
    c.show_y = st.show_y;
    c.monitors = monitors;
    // st is already changed, so a failed write still leaves the new choice in use for this run,
    // while the file keeps the older one.
    if (const sys::Status written = writeFileAtomic(kDisplayFile, serializeDisplay(c)); !written) {
        qCWarning(lcGlimora).noquote() << "cannot write" << kDisplayFile + QStringLiteral(":") << written.error().text();
    }
    return monitors;
}

}  // namespace glimora
