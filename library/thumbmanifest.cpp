#include "library/thumbmanifest.h"

#include "base/values.h"
#include "base/files.h"
#include "library/thumbcache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cmath>
#include <optional>

namespace glimora {

PictureStamp PictureStamp::of(const QString& path) {
    PictureStamp s;
    if (path.isEmpty()) return s;
    const sys::Result<sys::FileStatus> st = sys::pathStatus(QFile::encodeName(path));
    if (!st || !st->regular) return s;
    s.exists = true;
    s.size = st->size;
    // Milliseconds as the clock of file times gives them, rounded down.
    s.mtime = st->mtimeNs >= 0 ? st->mtimeNs / 1000000 : -((-st->mtimeNs + 999999) / 1000000);
    return s;
}

namespace {

// A few hundred bytes a picture: room for far more pictures than a folder holds.
constexpr qint64 kMaxManifestBytes = 64 * 1024 * 1024;

// A whole number read from JSON, when it is one and lies in [low, high]; the bounds are
// exact in a double, so the conversion is always defined.
std::optional<qint64> wholeNumber(const QJsonValue& v, qint64 low, qint64 high) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= double(low) && d <= double(high)) || d != std::floor(d)) return std::nullopt;
    return qint64(d);
}

// Sizes and times as far as a double holds every whole number exactly.
constexpr qint64 kExactInDouble = qint64(1) << 53;

}  // namespace

void ThumbManifest::load(const QString& dir) {
    reset(dir);
    const QString path = QDir(dir).filePath(QString::fromLatin1(kThumbManifest));
    const Outcome<QByteArray> bytes = readRegularFile(path, kMaxManifestBytes);
    if (!bytes) {
        if (sys::nameStatus(QFile::encodeName(path))) {
            qCWarning(lcGlimora) << "thumbnail manifest" << path << "not read:" << bytes.failure().detail
                                 << "- thumbnails will be made anew";
        }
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
        const int index = it.key().toInt(&ok);
        const QJsonObject o = it.value().toObject();
        ThumbRecord r;
        r.name = o.value(QLatin1String("name")).toString();
        r.path = o.value(QLatin1String("path")).toString();
        const std::optional<qint64> size = wholeNumber(o.value(QLatin1String("size")), 0, kExactInDouble);
        const std::optional<qint64> mtime =
            wholeNumber(o.value(QLatin1String("mtime")), -kExactInDouble, kExactInDouble);
        // A name must stay inside the cache folder.
        if (!ok || index < 0 || !size || !mtime || r.name.isEmpty() || r.name.contains(QLatin1Char('/')) ||
            r.name.contains(QLatin1Char('\\')) || r.name.startsWith(QLatin1Char('.')) || r.path.isEmpty()) {
            continue;
        }
        r.stamp = PictureStamp{true, *size, *mtime};
        const QJsonValue rule = o.value(QLatin1String("rule"));
        r.rule = rule.isUndefined() ? 1 : int(wholeNumber(rule, 0, 1000).value_or(0));
        const QJsonValue width = o.value(QLatin1String("width"));
        // A width that cannot be one matches no request: the thumbnail is made anew.
        r.width = width.isUndefined() ? 0 : int(wholeNumber(width, 1, INT_MAX).value_or(-1));
        const QJsonValue ratio = o.value(QLatin1String("ratio"));
        r.ratio = ratio.isUndefined() ? 1.0 : ratio.toDouble(-1.0);
        if (!(r.ratio > 0 && r.ratio <= 100)) r.ratio = -1.0;  // matches no request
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
        o.insert(QLatin1String("rule"), it->rule);
        if (it->width > 0) o.insert(QLatin1String("width"), it->width);
        if (it->ratio != 1.0) o.insert(QLatin1String("ratio"), it->ratio);
        all.insert(QString::number(it.key()), o);
    }
    // Replaced as a name, like the thumbnails: a link called manifest.json is not followed.
    StagedCacheFile file(dir_);
    QString error;
    if (!file.write(QJsonDocument(all).toJson(QJsonDocument::Compact), &error) ||
        !file.commit(QString::fromLatin1(kThumbManifest), &error)) {
        qCWarning(lcGlimora) << "thumbnail manifest" << QDir(dir_).filePath(QString::fromLatin1(kThumbManifest))
                             << "not written:" << error;
        return false;
    }
    return true;
}

QString ThumbManifest::validName(int index, const QString& path, const PictureStamp& stamp, int width,
                                 double ratio) const {
    const auto it = records_.constFind(index);
    if (it == records_.constEnd() || !stamp.exists) return {};
    if (it->path != path || it->stamp != stamp || it->rule != kThumbnailRule) return {};
    if (width > 0) {
        const bool scaled = ratio > 1.0;
        if (scaled != (it->ratio > 1.0) || it->ratio <= 0) return {};
        if (scaled && it->width != width) return {};
    }
    return it->name;
}

}  // namespace glimora
