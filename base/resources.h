// Where the program finds its resource images (gmimg): beside the program, else in the
// installed data folder, else under the working directory. Any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace glimora {

// Full path of a resource such as "gmimg/k.png": next to the program when it is there,
// else in the installed data folder ../share/glimora beside the program's folder, else
// under the working directory.
QString resourcePath(const QString& relative_path);

// Every file the windows read from gmimg.
QStringList resourceTable();
// The resource files that cannot be found; empty when all are there.
QStringList missingResources();

}  // namespace glimora
