// Motion photos: where the video inside a JPEG or HEIC lies, found from Google's XMP in
// the first 64 KB or Samsung's SEF trailer at the end, and read into memory for playing;
// and the marks drawn on the tiles of videos and motion photos.
#include "library/video.h"

#include "base/log.h"
#include "base/platform.h"
#include "library/imagelist.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstring>

namespace glimora {

namespace {

constexpr qint64 kXmpWindow = 64 * 1024;
// Samsung's SEF directory is a few hundred bytes; anything far larger is no directory.
constexpr qint64 kMaxSefDirectory = 64 * 1024;
constexpr int kMaxSefEntries = 1024;

// The decimal number right after `at` in `text` (blanks and one quote allowed before
// it); nothing when there is none or it does not fit.
std::optional<qint64> numberAfter(const QByteArray& text, qsizetype at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '"' || text[at] == '\'' || text[at] == '=' ||
                                text[at] == '>'))
        ++at;
    qint64 value = 0;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 15) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return std::nullopt;
    return value;
}

// The length of the video at the file's end that the XMP in `head` names: the older
// GCamera:MicroVideoOffset (bytes from the video's start to the file's end), or the
// newer directory's item of semantic "MotionPhoto" (its Item:Length), as an attribute
// or an element.
std::optional<qint64> xmpVideoLength(const QByteArray& head) {
    static const QByteArray offsetName = "GCamera:MicroVideoOffset";
    if (qsizetype at = head.indexOf(offsetName); at >= 0) {
        if (std::optional<qint64> n = numberAfter(head, at + offsetName.size()); n && *n > 0) return n;
    }
    static const QByteArray semantic = "Item:Semantic=\"MotionPhoto\"";
    const qsizetype at = head.indexOf(semantic);
    if (at < 0) return std::nullopt;
    // The attributes of the one element that carries the semantic.
    const qsizetype open = head.lastIndexOf('<', at);
    const qsizetype close = head.indexOf('>', at);
    if (open < 0 || close < 0) return std::nullopt;
    const QByteArray element = head.mid(open, close - open);
    static const QByteArray lengthName = "Item:Length";
    const qsizetype len = element.indexOf(lengthName);
    if (len < 0) return std::nullopt;
    std::optional<qint64> n = numberAfter(element, len + lengthName.size());
    if (!n || *n <= 0) return std::nullopt;
    return n;
}

bool readAt(QIODevice& file, qint64 pos, char* out, qint64 bytes) {
    return file.seek(pos) && file.read(out, bytes) == bytes;
}

// Samsung's trailer: the file ends in a directory ("SEFH", a version, a count, then
// entries of a type, an offset back from the directory and a length) followed by the
// directory's length and "SEFT". The entry named "MotionPhoto_Data" holds the video
// after its name.
std::optional<EmbeddedVideo> sefVideo(QIODevice& file, qint64 size) {
    if (size < 16) return std::nullopt;
    char tail[8];
    if (!readAt(file, size - 8, tail, 8) || std::memcmp(tail + 4, "SEFT", 4) != 0) return std::nullopt;
    const qint64 dirLength = qFromLittleEndian<quint32>(tail);
    if (dirLength < 12 || dirLength > kMaxSefDirectory || dirLength > size - 8) return std::nullopt;
    const qint64 dirStart = size - 8 - dirLength;
    if (!file.seek(dirStart)) return std::nullopt;
    const QByteArray dir = file.read(dirLength);
    if (dir.size() != dirLength || !dir.startsWith("SEFH")) return std::nullopt;
    const qint64 count = qFromLittleEndian<quint32>(dir.constData() + 8);
    if (count > kMaxSefEntries || 12 + count * 12 > dirLength) return std::nullopt;
    for (qint64 i = 0; i < count; ++i) {
        const char* entry = dir.constData() + 12 + i * 12;
        const qint64 back = qFromLittleEndian<quint32>(entry + 4);
        const qint64 length = qFromLittleEndian<quint32>(entry + 8);
        const qint64 start = dirStart - back;
        if (back <= 0 || start < 0 || length < 8 || start + length > dirStart) continue;
        char header[8];
        if (!readAt(file, start, header, 8)) continue;
        const qint64 nameLength = qFromLittleEndian<quint32>(header + 4);
        static const QByteArray wanted = "MotionPhoto_Data";
        if (nameLength != wanted.size() || 8 + nameLength >= length) continue;
        if (file.read(nameLength) != wanted) continue;
        return EmbeddedVideo{start + 8 + nameLength, length - 8 - nameLength};
    }
    return std::nullopt;
}

// The range holds an MP4 (ISO media): its first box is "ftyp".
bool startsWithFtyp(QIODevice& file, const EmbeddedVideo& v, qint64 size) {
    if (v.offset <= 0 || v.length < 8 || v.offset + v.length > size) return false;
    char box[8];
    return readAt(file, v.offset, box, 8) && std::memcmp(box + 4, "ftyp", 4) == 0;
}

}  // namespace

bool mayBeMotionPhoto(const QString& path) {
    const QString lower = path.toLower();
    for (const char* s : {".jpg", ".jpeg", ".heic", ".heif"})
        if (lower.endsWith(QLatin1String(s))) return true;
    return false;
}

std::optional<EmbeddedVideo> findMotionVideo(QIODevice& file) {
    const qint64 size = file.size();
    if (size < 16 || !file.seek(0)) return std::nullopt;
    const QByteArray head = file.read(qMin(size, kXmpWindow));
    if (head.size() < 12) return std::nullopt;
    const bool jpeg = uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8;
    const bool heif = head.mid(4, 4) == "ftyp";
    if (!jpeg && !heif) return std::nullopt;
    if (std::optional<qint64> length = xmpVideoLength(head); length && *length < size) {
        const EmbeddedVideo v{size - *length, *length};
        if (startsWithFtyp(file, v, size)) return v;
    }
    if (std::optional<EmbeddedVideo> v = sefVideo(file, size); v && startsWithFtyp(file, *v, size)) return v;
    return std::nullopt;
}

namespace {

// The file opened once for reading: a FIFO or a device named like a photo is no photo.
bool openRegular(const QString& path, QFile& file) {
    const sys::Result<int> fd = sys::open(QFile::encodeName(path), sys::Open::Read | sys::Open::NoWait);
    if (!fd) return false;
    const sys::Result<sys::FileStatus> st = sys::status(*fd);
    if (!st || !st->regular) {
        sys::close(*fd);
        return false;
    }
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        sys::close(*fd);
        return false;
    }
    return true;
}

}  // namespace

std::optional<EmbeddedVideo> findMotionVideo(const QString& path) {
    if (!mayBeMotionPhoto(path)) return std::nullopt;
    QFile file;
    if (!openRegular(path, file)) return std::nullopt;
    return findMotionVideo(file);
}

std::optional<QByteArray> readMotionVideo(const QString& path, const EmbeddedVideo& range) {
    if (range.length <= 0 || range.length > kMaxMotionVideoBytes) return std::nullopt;
    QFile file;
    if (!openRegular(path, file)) return std::nullopt;
    // The file may have changed since the range was found: found again, on this very file.
    const std::optional<EmbeddedVideo> now = findMotionVideo(file);
    if (!now || !(*now == range) || !file.seek(range.offset)) return std::nullopt;
    QByteArray bytes = file.read(range.length);
    if (bytes.size() != range.length) return std::nullopt;
    return bytes;
}

void drawTileMark(QImage& tile, TileMark mark) {
    if (tile.isNull() || tile.width() < 8 || tile.height() < 8) return;
    // Drawn in 32 bits and brought back, so every thumbnail format takes it.
    const QImage::Format format = tile.format();
    QImage canvas = tile.convertToFormat(QImage::Format_RGB32);
    if (canvas.isNull()) return;
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        const int side = qMin(canvas.width(), canvas.height());
        if (mark == TileMark::Video) {
            // A disc a quarter of the shorter side (at least 16 pixels, never over the tile).
            const qreal d = qBound<qreal>(qMin(16, side), side / 4.0, side);
            const QPointF c(canvas.width() / 2.0, canvas.height() / 2.0);
            p.setPen(QPen(QColor(255, 255, 255, 230), qMax<qreal>(1, d / 16)));
            p.setBrush(QColor(0, 0, 0, 140));
            p.drawEllipse(c, d / 2, d / 2);
            QPainterPath triangle;
            const qreal t = d * 0.22;
            triangle.moveTo(c.x() - t * 0.8, c.y() - t);
            triangle.lineTo(c.x() + t * 1.2, c.y());
            triangle.lineTo(c.x() - t * 0.8, c.y() + t);
            triangle.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 240));
            p.drawPath(triangle);
        } else {
            // A small disc with a ring, as phones mark their live photos.
            const qreal d = qBound<qreal>(qMin(12, side), side / 7.0, side / 2.0);
            const qreal m = qMax<qreal>(2, d / 3);
            const QPointF c(canvas.width() - m - d / 2, m + d / 2);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 120));
            p.drawEllipse(c, d / 2, d / 2);
            p.setPen(QPen(QColor(255, 255, 255, 235), qMax<qreal>(1, d / 12)));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, d * 0.36, d * 0.36);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 235));
            p.drawEllipse(c, d * 0.16, d * 0.16);
        }
    }
    QImage back = canvas.convertToFormat(format);
    if (!back.isNull()) tile = std::move(back);
}

void chooseMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

}  // namespace glimora
