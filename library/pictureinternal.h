// What the picture library's own files share and no other file uses: the check that the
// library was set up, the size guard, and small facts about Qt's pixel formats.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace glimora {

// Checks that initPictureLibrary() has run. Reading a picture before it is a programming
// error: a debug build stops here; a release build sets the library up late, and the log
// names the caller.
void requirePictureLibrary(const char* caller);

inline void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// False, with a message, for a size that is empty or has more pixels than
// kMaxPicturePixels: the guard every decoder applies to its header before any pixel.
bool pixelsAllowed(QSize size, const QString& path, QString* error);

// The upright size of pixels stored in `stored` under this orientation; also the way
// back, since a quarter turn swaps the sides either way.
QSize uprightSize(QSize stored, int orientation);

// Palette and two-level pictures: scaled with the nearest pixel in the viewers.
bool isIndexedFormat(QImage::Format f);
bool formatHasAlpha(QImage::Format f);

// The 8-bit format the picture is scaled and encoded in: RGBA when asked to keep an
// alpha channel the image has, RGB otherwise.
QImage::Format workingFormat(const QImage& image, bool keepAlpha);

}  // namespace glimora
