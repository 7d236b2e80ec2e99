/*
 * Defines the lcGlimora log category, with "glimora" as its name.
 */
#include "base/log.h"

Q_LOGGING_CATEGORY(lcGlimora, "glimora")
