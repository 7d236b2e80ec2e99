// The thumbnail manifest: any content of pictemp/manifest.json loads without a crash or
// undefined behaviour (a broken manifest only means thumbnails are made anew).
#include "library/thumbcache.h"
#include "library/thumbmanifest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace glimora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;  // one cache folder for the whole run, removed at exit
    if (!dir.isValid()) std::abort();
    QFile f(QDir(dir.path()).filePath(QString::fromLatin1(kThumbManifest)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    if (f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) std::abort();
    f.close();

    ThumbManifest manifest;
    manifest.load(dir.path());
    // A record is usable only for the very picture it names.
    if (!manifest.validName(0, QString(), PictureStamp{}).isEmpty()) std::abort();
    return 0;
}
