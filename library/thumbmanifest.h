// The record kept beside the thumbnails: which picture file (path, size, modification
// time) each cache file was made from, so that a thumbnail of a picture that was
// replaced or renamed counts as missing. Not thread-safe: ThumbCache guards it.
#pragma once

#include <QHash>
#include <QString>

namespace glimora {

// What a picture file looks like now: size and modification time (ms since epoch).
struct PictureStamp {
    bool exists = false;
    qint64 size = -1;
    qint64 mtime = 0;

    static PictureStamp of(const QString& path);
    bool operator==(const PictureStamp&) const = default;
};

// The rule that makes thumbnails today; a thumbnail made by another rule is remade once.
// 1: the pictures' stored pixels, sideways where an orientation says otherwise;
// 2: upright, and HEIC, HEIF and AVIF under the ".png" fallback name;
// 3: in sRGB from the picture's own colours, with the marks of videos and motion photos.
inline constexpr int kThumbnailRule = 3;

struct ThumbRecord {
    QString name;   // cache file name, "17.JPG" or "17.png"
    QString path;   // picture path as listed
    PictureStamp stamp;
    int rule = kThumbnailRule;  // records written before rules were noted count as 1
    // What the thumbnail was made for: the width in pixels (the column width times the
    // screen's device pixel ratio above 1) and that ratio. Records written before these
    // were noted count as made at ratio 1, for an unknown width.
    int width = 0;
    double ratio = 1.0;
};

class ThumbManifest {
public:
    // Reads dir/manifest.json; a missing or garbled file gives an empty manifest.
    void load(const QString& dir);
    // Forgets every record and takes `dir` as the folder.
    void reset(const QString& dir);
    // Writes the whole file or nothing.
    bool save() const;

    QString dir() const { return dir_; }
    bool isFor(const QString& dir) const { return loaded_ && dir_ == dir; }

    void set(int index, const ThumbRecord& record) { records_.insert(index, record); }
    // The cache file name made from this very picture by today's rule, or empty text.
    // With a width asked for (pixels, at the device pixel ratio `ratio`): at ratio 1 a
    // thumbnail made at ratio 1 for any column width, as thumbnails always were; above
    // it, only one made for that very width. The file itself is not looked at.
    QString validName(int index, const QString& path, const PictureStamp& stamp, int width = 0,
                      double ratio = 1.0) const;

private:
    QString dir_;
    bool loaded_ = false;
    QHash<int, ThumbRecord> records_;
};

}  // namespace glimora
