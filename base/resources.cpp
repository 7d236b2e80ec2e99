#include "base/resources.h"

#include "base/resourcetable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace glimora {

namespace {

// The folder a resource is read from: beside the program (a build or an unpacked copy),
// then the installed data folder relative to the program (bin/../share/glimora, wherever
// the prefix is), else the working directory.
QString resourceBase(const QString& relative_path) {
    if (QCoreApplication::instance()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        for (const QString& base : {appDir.absolutePath(), appDir.absoluteFilePath(QStringLiteral("../share/glimora"))}) {
            if (QFileInfo::exists(QDir(base).filePath(relative_path))) return QDir::cleanPath(base);
        }
    }
    return QDir::currentPath();
}

}  // namespace

QString resourcePath(const QString& relative_path) {
    return QDir::cleanPath(QDir(resourceBase(relative_path)).absoluteFilePath(relative_path));
}

QStringList resourceTable() {
    QStringList files;
    for (const auto& f : gmimg::kResourceFiles) files << QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
    return files;
}

QStringList missingResources() {
    QStringList missing;
    for (const QString& f : resourceTable()) {
        const QString rel = QStringLiteral("gmimg/") + f;
        if (!QFileInfo(resourcePath(rel)).isFile()) missing << rel;
    }
    return missing;
}

}  // namespace glimora
