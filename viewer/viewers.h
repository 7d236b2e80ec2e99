// The single-picture viewers opened from the wall: actual size, fitted to the screen with
// turning, and the two showcase variants. At most one exists at a time. GUI thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace glimora::viewer {

// Each asks for its viewer and returns at once: the picture is read and decoded on a
// worker thread, and the viewer, a modal, topmost child of the wall window, replaces the
// open one when the picture is ready. A newer request supersedes one still decoding; a
// request is dropped when the wall or the viewer that made it has closed meanwhile. A
// picture that cannot be decoded opens nothing and closes the open viewer.
void big_img(QWidget* wall, const QString& path);                   // actual size
void big_img_full(QWidget* wall, const QString& path, int rd = 0);  // fitted, turned by rd (as fx)
void big_img_no(QWidget* wall, const QString& path);                // showcase, actual size
void big_img_no_full(QWidget* wall, const QString& path);           // showcase matched to the display

// The open viewer window, or nullptr.
QWidget* current();
// Closes the open viewer, if any, and drops a request still decoding.
void closeCurrent();
// Whether the newest request is still decoding.
bool pending();
// Whether any request, also one superseded or dropped, is still waiting, decoding or on
// its way back to the window thread: once this is false nothing more can open a viewer
// from the requests made so far.
bool underWay();
// For tests: called on the worker thread as a request's decode begins (not for one
// skipped before it began); an empty function removes it.
void setDecodeHook(std::function<void()> hook);

}  // namespace glimora::viewer
