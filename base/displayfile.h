// The display file nscr: which monitor the wall opens on. Written by the settings window's
// display choice, read at every start-window build. GUI thread only.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace glimora {

inline const QString kDisplayFile = QStringLiteral("nscr");

// The file's array, in this order: the chosen display's width and height, its index among
// the monitors, its left and top edge, and the monitors found when it was chosen.
struct DisplayChoice {
    int pw_root = 0;
    int ph_root = 0;
    int nscr_show = 0;
    int show_x = 0;
    int show_y = 0;
    QList<QRect> monitors;
};

QByteArray serializeDisplay(const DisplayChoice& c);
// Missing, empty or garbage content gives nothing.
std::optional<DisplayChoice> parseDisplay(const QByteArray& bytes);

// Start-window build: sets pw_root, ph_root, nscr_show, show_x from nscr, falling back to
// the primary screen when the file is missing, broken, or names a display that is gone.
void loadDisplayGeometry(DisplayChoice& display);

// The display choice: enumerates the monitors, picks `wanted` (0 with one monitor, the
// primary when out of range), sets the geometry and rewrites nscr. Returns the monitors.
QList<QRect> nscr_set(DisplayChoice& display, int wanted);

}  // namespace glimora
