// Process-wide settings the tools rely on, made once at start-up (by main and the command
// line), after initPictureLibrary(), and never changed back: libvips' tile height, and
// the soft limit on open files raised to the hard one. Any thread; later calls do nothing.
#pragma once

namespace glimora {

void applyToolSettings();

// Checks that applyToolSettings() has run. A merge before it is a programming error: a
// debug build stops here; a release build applies the settings late, and the log names
// the caller.
void requireToolSettings(const char* caller);

}  // namespace glimora
