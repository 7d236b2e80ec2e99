// Videos and motion photos, widget-free: the limits of reading a video's first frame for
// its tile (the decoder itself is library/decoder_video.cpp, one entry of the decoders'
// table, so the size rules, the cache and its manifest treat a video like a picture),
// whether this machine can play a video, the video carried inside a motion photo, and
// the marks drawn on their tiles. Thread-safe.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <optional>

class QIODevice;

namespace glimora {

// Reading a video's header and its first frame stops after this long, whatever the file
// does (a damaged index, a stream that never reaches a key frame): the tile is then a
// broken picture's. Tests shorten it; zero or less restores the default.
inline constexpr int kVideoTimeLimitMs = 10'000;
void setVideoTimeLimitMs(int ms);
int videoTimeLimitMs();
// At most this many packets are read looking for the first frame that decodes.
inline constexpr int kVideoPacketLimit = 4096;

// Whether this machine decodes the video: its container opens, it has a video stream
// and a decoder for that stream's codec. Reads the file (bounded by the time limit):
// worker threads only. False, with a message, otherwise.
bool canDecodeVideo(const QString& path, QString* error = nullptr);

// The bytes of a video carried at the end of a motion photo.
struct EmbeddedVideo {
    qint64 offset = 0;
    qint64 length = 0;
    bool operator==(const EmbeddedVideo&) const = default;
};

// Motion photos: a JPEG or HEIC with a short MP4 at its end, told by Google's XMP
// (GCamera:MicroVideoOffset, or a Container:Directory item of semantic "MotionPhoto"
// with its length) in the first 64 KB, or by Samsung's trailer (an SEF directory at the
// file's end naming "MotionPhoto_Data"). The range found must start with an MP4's
// "ftyp" box. Reads at most 64 KB and the trailer: cheap and bounded. `file` is open
// for reading; its position is not kept.
std::optional<EmbeddedVideo> findMotionVideo(QIODevice& file);
// The same by name, opened once without following a FIFO; nothing for a file that is no
// motion photo or cannot be read.
std::optional<EmbeddedVideo> findMotionVideo(const QString& path);
// The video's bytes, read at once (they are a few megabytes; a range beyond
// kMaxMotionVideoBytes is refused), to be played from memory without writing a file.
inline constexpr qint64 kMaxMotionVideoBytes = qint64(256) << 20;
std::optional<QByteArray> readMotionVideo(const QString& path, const EmbeddedVideo& range);
// The EXIF orientation that turns the frames of a video held in memory upright (its
// stream's rotation); 1 when it has none or cannot be read.
int videoOrientation(const QByteArray& video);
// Whether the name is one a motion photo can have (JPEG, HEIC, HEIF): only these are
// looked into.
bool mayBeMotionPhoto(const QString& path);

// The marks on a tile so that nobody takes it for a still picture: a play mark (a round
// dark disc with a white triangle, in the middle) for a video; a motion mark (a small
// disc with a ring, in the top-right corner) for a motion photo. Drawn into the
// thumbnail itself, so a cached tile keeps its mark. Scaled to the tile's size.
enum class TileMark { Video, Motion };
void drawTileMark(QImage& tile, TileMark mark);

// Qt Multimedia's backend: Debian's Qt 6.4 offers GStreamer and FFmpeg; FFmpeg is the
// one whose decoders the tiles use (libavcodec), so a video whose tile was made plays
// too. Sets QT_MEDIA_BACKEND to "ffmpeg" unless the user chose one; called at start-up,
// before any player exists.
void chooseMediaBackend();

}  // namespace glimora
