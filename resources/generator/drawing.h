// Drawing of the resource images: the interface palette, small painting helpers and
// one function per kind of picture. Used by the generator's main thread only.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace gmimg {

// The interface palette of the program's windows.
namespace colour {
inline const QColor text{0x64, 0x64, 0x64};       // grey text
inline const QColor light{0xc5, 0xc7, 0xc8};      // light grey text
inline const QColor panel{0xf3, 0xf3, 0xf3};      // window and panel background
inline const QColor button{0xfb, 0xfb, 0xfb};     // button background
inline const QColor white{0xff, 0xff, 0xff};
inline const QColor frame{0xe5, 0xe5, 0xe5};      // frame grey
inline const QColor accent[5] = {{0x9a, 0x9c, 0x9d}, {0x00, 0xe6, 0xe4}, {0xfb, 0x4f, 0x93},
                                 {0x00, 0xc8, 0x96}, {0x88, 0xdd, 0x3b}};
}  // namespace colour

// A canvas of the given size filled with fill (transparent by default).
QImage canvas(int w, int h, const QColor& fill = Qt::transparent);
// The interface font at a pixel size.
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// A painter with antialiasing switched on.
void prepare(QPainter& p);
// Text centred in a rectangle.
void centredText(QPainter& p, const QRectF& r, const QString& text, const QFont& f,
                 const QColor& c);

// Small pictures of the start window and the settings window (icons.cpp).
QImage columnFace(int columns, bool selected);   // m1..m5, ok_m1..ok_m5
QImage borderFace(int width, bool selected);     // b01..b04, ok_b01..ok_b04
QImage orderFace(int order, bool selected);      // o1..o3, ok_o1..ok_o3
QImage scrollModeIcon(bool severalColumns);      // ssc0, ssc1
QImage swatchFace();                             // bbb
QImage pageBadge();                              // biao0
QImage closeButton();                            // hicolse
QImage settingsIcon();                           // hicon
QImage startIcon();                              // gmico.png
QImage openIcon();                               // openicon
QImage folderIcon();                             // set
QImage blank();                                  // k
QImage appIcon(int size);                        // gmico.ico entries
QByteArray appIconSvg();                         // the same icon, scalable (installed)

// Backgrounds, big buttons and banners (artwork.cpp).
QImage startBackground();    // hib0
QImage windowBackground();   // conf_bg
QImage innerPanel();         // conf_nbg
QImage tabFace();            // conf_bt
QImage folderButton();       // ml
QImage toolsButton();        // hipdf
QImage documentButton();     // openfile
QImage picturesButton();     // addimg
QImage banner(int which);    // ad1..ad3 (which 1..3)

}  // namespace gmimg
