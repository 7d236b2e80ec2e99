// Fixtures shared by the tests: a temporary working directory and generated pictures.
#pragma once

#include "base/configfile.h"
#include "base/displayfile.h"
#include "library/browsing.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace glimora::test {

// What the window cycle owns of the settings, the browsing state and the display, for the
// tests of the library's flows.
struct FlowState {
    ConfigFile conf;
    Browsing b;
    DisplayChoice display;
};
// The start window's start-up, its scan run at once: config.ini read, the folder of line 1
// listed. Returns the settings then in use (pics_len the scan's count).
Settings loadNow(FlowState& st);

// Makes a fresh temporary folder the working directory; restores the old one on
// destruction. The program keeps all its files in the working directory.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    QString path() const;                      // absolute path, forward slashes
    QString file(const QString& name) const;   // path() + "/" + name
    bool mkpath(const QString& rel) const;      // creates a subfolder
    bool writeText(const QString& rel, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QString old_;
};

// The name of the named temporary a writer killed mid-write leaves in `dir` (made in a
// child that dies by SIGKILL); empty when none was left.
QString leftoverOfAKilledWriter(const QString& dir);

// The whole content of a file, or "<unreadable>".
QByteArray readAll(const QString& path);
// Writes the bytes as the file's whole content, creating its folder when needed.
bool writeBytes(const QString& path, const QByteArray& bytes);

// A picture with a recognisable, asymmetric pattern (gradient plus a red top-left block).
QImage patternImage(QSize size, QImage::Format format = QImage::Format_RGB32);

// Writes a pattern picture of the given size; the format follows the file's extension
// unless given. Returns false when it could not be written.
bool writePicture(const QString& path, QSize size, const char* format = nullptr, int quality = 90);

// The CRC of a PNG chunk (type and body), and a whole chunk: length, type, body, CRC.
quint32 pngCrc(const QByteArray& data);
QByteArray pngChunk(const QByteArray& type, const QByteArray& body);

// Orientation fixtures. A picture stored wide (2:1, any size) whose stored top-left
// quarter-by-quarter block is red and the rest grey; markedCorner tells where that block
// shows in a decoded picture: "top-left", "top-right", "bottom-left", "bottom-right", or
// "none".
QImage markedCornerPicture(QSize stored);
QString markedCorner(const QImage& img);
// A JPEG or PNG (by the file's extension) of `picture` whose EXIF orientation tag holds
// `orientation` exactly as given (0, 9 and 65535 included), written by hand into an APP1
// segment or an eXIf chunk.
bool writeWithOrientation(const QString& path, const QImage& picture, int orientation);

// Video fixtures, written by the ffmpeg program (a test package). A video of a
// markedCornerPicture(stored) held for `seconds`, H.264 in MP4 unless the extension says
// otherwise (.webm: VP8, .mkv and .avi: MPEG-4 part 2); `rotate` is written as the
// stream's rotation (ffmpeg's "rotate" tag, a display matrix in MP4; ffmpeg 5.1 reads
// 90 as a quarter turn counter-clockwise); `sound` adds a tone.
struct VideoSpec {
    QSize stored{128, 64};
    int rotate = 0;
    bool sound = false;
    double seconds = 1.0;
};
bool haveFfmpeg();
bool writeVideo(const QString& path, const VideoSpec& spec = {});
// A motion photo: a JPEG of markedCornerPicture(size) with the MP4 at `video` appended,
// told the way `kind` says: Google's older XMP (GCamera:MicroVideoOffset), its newer
// Container:Directory, or Samsung's SEF trailer (no XMP). Returns the bytes of the video
// as appended, empty when it could not be written.
enum class MotionKind { MicroVideo, Directory, Samsung };
QByteArray writeMotionPhoto(const QString& path, const QString& video, MotionKind kind, QSize size = {96, 48});

// Makes a file impossible to move for as long as it lives: its folder read-only, or, where
// that does not bind (running as root), the file immutable. ok() tells whether it worked.
class Unmovable {
public:
    explicit Unmovable(const QString& file);
    ~Unmovable();
    bool ok() const { return ok_; }

private:
    bool setImmutable(bool on);
    QByteArray file_, dir_;
    bool ok_ = false;
    bool immutable_ = false;
};

// Makes every write of this process fail with EFBIG past `bytes` for as long as it
// lives, as a full disk would (SIGXFSZ is ignored meanwhile). Restores both on
// destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// The names in a folder, hidden ones included, sorted.
QStringList entries(const QString& dir);

}  // namespace glimora::test
