// The single-picture viewers opened from the wall: actual size, fitted to the screen with
// turning, and the two showcase variants. At most one exists at a time. GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace glimora::viewer {

// Each opens its viewer as a modal, topmost child of the wall window. A picture that
// cannot be decoded opens nothing. Returns whether a viewer was shown.
bool big_img(QWidget* wall, const QString& path);
bool big_img_full(QWidget* wall, const QString& path, int rd = 0);
bool big_img_no(QWidget* wall, const QString& path);
bool big_img_no_full(QWidget* wall, const QString& path);

// The open viewer window, or nullptr.
QWidget* current();
// Closes the open viewer, if any.
void closeCurrent();

}  // namespace glimora::viewer
