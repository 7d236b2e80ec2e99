// The program-wide state: every value that more than one window or callback shares,
// under the names the rest of the code uses. Owned by the GUI thread; worker threads
// get copies of what they need, never a reference to this object.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>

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

// Page plan: pages of image-list indices.
using PagePlan = QList<QList<int>>;

struct AppState : Settings {
    // Constants.
    const QString ver = QStringLiteral("v " GLIMORA_VERSION);  // the version shown and printed
    const QString mkpath = QStringLiteral("pictemp");            // the thumbnail cache folder
    const QString likepath = QStringLiteral("mylike");           // the favourites folder

    // Palette.
    const QString hifgw = QStringLiteral("#c5c7c8");       // light grey text: unselected tabs and options
    const QString hifg = QStringLiteral("#646464");        // dark grey text: captions, the selected tab
    const QString hibg = QStringLiteral("#f3f3f3");        // ground of the small windows and viewer bars
    const QString hibgw = QStringLiteral("#fbfbfb");       // near-white ground of their labels and buttons
    const QString bgb = QStringLiteral("black");           // text of the selected text option
    const QString bg0 = QStringLiteral("white");           // white ground and text
    const QString bg1 = QStringLiteral("#9A9C9D");         // accent colour 0 (color), the default
    const QString bg2 = QStringLiteral("#00E6E4");         // accent colour 1
    const QString bg3 = QStringLiteral("#FB4F93");         // accent colour 2
    const QString bg4 = QStringLiteral("#00C896");         // accent colour 3
    const QString bg5 = QStringLiteral("#88DD3B");         // accent colour 4
    const QString frame_grey = QStringLiteral("#e5e5e5");  // row frames and lines

    // Image list and page plan.
    QStringList n_pics_dict;  // index -> full picture path, no path twice
    QStringList tz_pic;       // pictures dropped one by one, kept for the whole run
    PagePlan pics;            // the plan as loaded for the wall (may be reordered in place)

    int y_ini = 0;      // current page of the wall
    int y_pic = 0;      // page the start button prepares (always 0)
    int clear_pic = 0;  // 1 = pictures were deleted since the folder was chosen
    bool config_unreadable = false;  // config.ini exists but could not be read: no writer replaces it

    QString bgcolor = bg1;  // accent colour
    int sliew = 0;          // column width
    int pw_root = 0;        // chosen display: width,
    int ph_root = 0;        // height,
    int show_x = 0;         // left edge (the wall's x),
    int show_y = 0;         // top edge (kept in nscr only),
    int nscr_show = 0;      // index among the monitors

    int tips_s = 0;      // 1 while the tips panel is shown
    int hello_wz_X = 0;  // where the start window was dragged by its logo; 0 = centred
    int hello_wz_y = 0;
    int fx = 0;                      // turn of the fitted viewer
    int aa = 0;                      // running count of wall cells placed
    QStringList pic_del;             // deletion marks

    // Start-window texts other windows change.
    QString hvar;       // folder label text
    QString hvar_pics;  // count label text

    // Gives every value its initial value, as at program start.
    void reset();
};

// The one state object of the running program (GUI thread only).
AppState& state();

// Accent colour for a colour index (out-of-range indices give the first colour).
QString accentColour(int color);

}  // namespace glimora
