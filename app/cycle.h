// The cycle of main windows: exactly one of the start window and the wall exists.
// GUI thread only.
#pragma once

class QWidget;

namespace glimora {

// Builds and shows a fresh start window.
void hello_s();
// Closes the start window and builds a fresh one (settings applied).
void st0();
// Closes the start window and opens the wall on page y_ini.
void gm();
// Closes the wall and builds a fresh start window (after the deletion flow).
void returnFromWall();
// Closes every window; the program ends.
void endProgram();

QWidget* startWindow();
QWidget* wallWindow();

}  // namespace glimora
