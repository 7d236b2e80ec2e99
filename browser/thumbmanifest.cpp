/*
 * Keeps, for each picture index, the name of its cached thumbnail along with the source path and
 * the size and modification time it was made from, and stores the table as one compact JSON object
 * keyed by the index in decimal. load() empties the table through reset() and then fills it from
 * the manifest in the given folder, skipping malformed records. save() writes the whole table back
 * to the folder last loaded or reset. validName() returns a cached name only while the picture's
 * current PictureStamp still matches the recorded one.
 */
#include "browser/thumbmanifest.h"

#include "app/helpers.h"
#include "browser/thumbcache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace glimora {

PictureStamp PictureStamp::of(const QString& path) {
    const QFileInfo fi(path);
    PictureStamp s;
    // An empty path, or anything that is not a regular file such as a folder or a missing file,
    // leaves the default stamp with exists false, which validName() never matches.
    if (path.isEmpty() || !fi.isFile()) return s;
    s.exists = true;
    s.size = fi.size();
    s.mtime = fi.lastModified().toMSecsSinceEpoch();
    return s;
}

void ThumbManifest::load(const QString& dir) {
    // Resetting first means a missing, oversized or unparsable manifest leaves an empty table
    // bound to dir, not the records of an earlier folder.
    reset(dir);
    // Only a regular file, read into a buffer of its own size: a FIFO must not block
    // and a huge file must not be read. A manifest of a million records is far below.
    constexpr qint64 kMaxManifestBytes = qint64(256) << 20;
    const QString file = QDir(dir).filePath(QString::fromLatin1(kThumbManifest));
    QString error;
    const std::optional<QByteArray> bytes = readRegularFile(file, kMaxManifestBytes, &error);
    if (!bytes) {
        // A missing manifest is the normal first run and stays silent; only a file that exists but
        // cannot be read is reported.
        if (QFileInfo::exists(file)) qCWarning(lcGlimora).noquote() << "thumbnail manifest unreadable:" << error;
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcGlimora) << "thumbnail manifest unreadable, thumbnails will be made anew";
        return;
    }
    const QJsonObject all = doc.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        bool ok = false;
        // A key that is not a decimal integer leaves ok false, and the record is dropped below.
        const int index = it.key().toInt(&ok);
        const QJsonObject o = it.value().toObject();
        ThumbRecord r;
        r.name = o.value(QLatin1String("name")).toString();
        r.path = o.value(QLatin1String("path")).toString();
        // Each stored record describes a file that existed when its thumbnail was made, so exists
        // is true for the comparison in validName().
        r.stamp.exists = true;
        // Numbers are range-checked before they are converted (1e300 fits no integer).
        const auto size = wholeNumber64(o.value(QLatin1String("size")).toDouble(-1), -1, INT64_MAX);
        const auto mtime = wholeNumber64(o.value(QLatin1String("mtime")).toDouble(0), INT64_MIN, INT64_MAX);
        // A size or mtime that wholeNumber64 rejects drops the whole record.
        if (!size || !mtime) continue;
        r.stamp.size = *size;
        r.stamp.mtime = *mtime;
        // A name must stay inside the cache folder.
        if (!ok || index < 0 || r.name.isEmpty() || r.name.contains(QLatin1Char('/')) ||
            r.name.contains(QLatin1Char('\\')) || r.path.isEmpty()) {
            continue;
        }
        records_.insert(index, r);
    }
}

void ThumbManifest::reset(const QString& dir) {
    dir_ = dir;
    loaded_ = true;
    records_.clear();
}

bool ThumbManifest::save() const {
    QJsonObject all;
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        QJsonObject o;
        o.insert(QLatin1String("name"), it->name);
        o.insert(QLatin1String("path"), it->path);
        o.insert(QLatin1String("size"), double(it->stamp.size));
        o.insert(QLatin1String("mtime"), double(it->stamp.mtime));
        // The key is the index in decimal, which load() parses back with toInt.
        all.insert(QString::number(it.key()), o);
    }
    QString error;
    if (!writeFileAtomic(QDir(dir_).filePath(QString::fromLatin1(kThumbManifest)),
                         QJsonDocument(all).toJson(QJsonDocument::Compact), &error)) {
        qCWarning(lcGlimora) << "thumbnail manifest not written:" << error;
        return false;
    }
    return true;
}

QString ThumbManifest::validName(int index, const QString& path, const PictureStamp& stamp) const {
    const auto it = records_.constFind(index);
    if (it == records_.constEnd() || !stamp.exists) return {};
    // A different path, or a stamp that compares unequal (for example the same file rewritten so
    // its mtime moved), makes the thumbnail stale, and an empty name is returned.
    if (it->path != path || it->stamp != stamp) return {};
    return it->name;
}

}  // namespace glimora
