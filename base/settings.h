// The settings of config.ini as one value, and the program's fixed names. The window
// cycle owns the settings in use and hands them to the windows; nothing here is global.
#pragma once

#include <QString>

namespace glimora {

// The fifteen lines of config.ini, with their defaults. One table, one place.
struct Settings {
    QString pic_dir;      // 1: picture folder; empty = none
    int pics_len = 0;     // 2: pictures found by the last scan (informative)
    int color = 0;        // 3: accent colour index 0..4
    int lie = 2;          // 4: columns 1..5
    int ck = 0;           // 5: border width 0..3
    int pnum = 30;        // 6: pictures per page 15/30/45
    int order = 0;        // 7: 0 as listed, 1 reversed, 2 shuffled
    int start = 0;        // 8: count labels on the wall
    QString ad = QStringLiteral("ad");  // 9: reserved, written back unchanged
    int damouse = 0;      // 10: wheel mode
    int bigon = 0;        // 11: click on a picture opens it
    int mlson_set = 0;    // 12: remember the subfolder toggle
    int ml_son = 0;       // 13: subfolder toggle
    int onepic_set = 0;   // 14: viewer opened by a picture click: 0 actual size, 1 fitted
    int del_ts = 0;       // 15: 0 ask before deleting, 1 do not ask

    bool operator==(const Settings&) const = default;
};

// The version shown in the start and settings windows and printed by the command line.
inline const QString ver = QStringLiteral("v " GLIMORA_VERSION);
// The thumbnail cache folder, in the working directory.
inline const QString mkpath = QStringLiteral("pictemp");
// The favourites folder, in the working directory.
inline const QString likepath = QStringLiteral("mylike");

}  // namespace glimora
