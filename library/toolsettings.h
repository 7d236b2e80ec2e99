// Process-wide settings the tools rely on, made once at start-up (by main and the command
// line) and never changed back: libvips' tile height, and the soft limit on open files
// raised to the hard one. Any thread; later calls do nothing.
#pragma once

namespace glimora {

void applyToolSettings();

}  // namespace glimora
