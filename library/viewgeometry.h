// Sizes, offsets and picture turns of the single-picture viewers, free of widgets so that
// they can be checked on their own. Pure functions: any thread may call them.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace glimora::viewer {

// Fitted size of a picture for the fit-to-screen viewer on a pw_root x ph_root display.
// Never enlarges; pictures that are not wider than tall are limited by height alone.
QSize big_sf(QSize size, int pw_root, int ph_root);

// Size of a picture matched to the display's longer side (showcase, fitted variant).
// Enlarges as well as reduces.
QSize sf_no(QSize size, int pw_root, int ph_root);

// "0K" .. "1024K" up to one MiB, then megabytes with one or two decimals ("1.12M").
QString fileSizeText(qint64 bytes);
// fileSizeText of the file's size; "0K" when the file cannot be read.
QString get_FileSize(const QString& path);

// Canvas size, window height and left offset of the actual-size viewer.
struct ActualGeometry {
    int canvasWidth = 0;
    int canvasHeight = 0;
    int windowHeight = 0;
    int xOffset = 0;  // from show_x

    bool operator==(const ActualGeometry&) const = default;
};
ActualGeometry actualGeometry(QSize picture, int pw_root, int ph_root);

// Extra scroll height below a picture in the actual-size viewer: 70 for pictures at least
// as tall as the screen less 120, else 0.
int actualExtraScroll(int pictureHeight, int screenHeight);

// The actual-size viewer offers "展示" only for pictures at least as large as the display.
bool offersShowcase(QSize picture, int pw_root, int ph_root);

// Scroll units of one wheel event: -delta / 60, truncated toward zero.
int wheelUnits(int delta);

// Turn values of the fit-to-screen viewer.
enum Turn { TurnNone = 0, TurnLeft90 = 1, TurnRight90 = 2, TurnFlipVertical = 3, TurnMirror = 4 };

// Applies a turn to the upright picture. Quarter turns happen inside the same frame
// (nearest pixel about the centre); pixels no source covers are black, or transparent
// for pictures with an alpha channel. Returns a 32-bit image of the same size.
QImage round_fx(const QImage& image, int fx);

}  // namespace glimora::viewer
