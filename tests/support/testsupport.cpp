/*
 * Builds the fixtures the tests share: a scoped working directory, file helpers, generated
 * pictures, pictures with a hand-written EXIF orientation, videos and motion photos made by the
 * ffmpeg program, and scoped conditions that make moves or writes fail. Pictures, videos and
 * motion photos draw on patternImage or markedCornerPicture, so a test can find an asymmetric mark
 * after decoding, and markedCorner reads it back. TempWorkDir, Unmovable and FileSizeLimit change
 * process or file-system state in their constructors and undo it in their destructors, so each
 * must outlive the code it is meant to affect.
 */
#include "support/testsupport.h"

#include "library/browseflow.h"

#include "base/atomicfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimora::test {

// Runs the scan synchronously: loadconf returns a request only when a scan is wanted, and its
// result goes straight back through loadconfScanned, so the settings returned already include the
// finished scan; without a request they are what loadconf left.
Settings loadNow(FlowState& st) {
    if (std::optional<ScanRequest> q = loadconf(st.conf, st.b)) loadconfScanned(st.conf, st.b, scanPictures(*q));
    return st.conf.settings;
}

// dir_ and old_ are both built before the body runs, so the previous directory is captured before
// setCurrent changes it; a failed setCurrent is not reported.
TempWorkDir::TempWorkDir() : old_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

// Members are destroyed after this body, so the temporary folder is removed only once it is no
// longer the working directory.
TempWorkDir::~TempWorkDir() {
    QDir::setCurrent(old_);
}

QString TempWorkDir::path() const {
    return QDir(dir_.path()).absolutePath();
}

QString TempWorkDir::file(const QString& name) const {
    return path() + QLatin1Char('/') + name;
}

bool TempWorkDir::mkpath(const QString& rel) const {
    return QDir(path()).mkpath(rel);
}

// Truncates an existing file and succeeds only when every byte was written; unlike writeBytes, the
// folder of rel must already exist.
bool TempWorkDir::writeText(const QString& rel, const QByteArray& bytes) const {
    QFile f(file(rel));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// An open failure yields the literal "<unreadable>", which writeMotionPhoto checks for; a readable
// empty file gives an empty array.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    // The mkpath result is ignored: a folder that could not be made shows up as the open failure
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Red rises with x and green with y from 0 to 255, blue fixed at 128; qMax(1, …) avoids a division
// by zero for a one-pixel side. For width 5: x=4 gives 4*255/4=255, x=2 gives 127.
QImage patternImage(QSize size, QImage::Format format) {
    QImage img(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            line[x] = qRgb((x * 255) / qMax(1, size.width() - 1), (y * 255) / qMax(1, size.height() - 1), 128);
        }
    }
    // The red block covers the top-left quarter of each side, at least one pixel, so no flip or
    // rotation leaves the picture unchanged.
    QPainter p(&img);
    p.fillRect(QRect(0, 0, qMax(1, size.width() / 4), qMax(1, size.height() / 4)), Qt::red);
    p.end();
    // Drawing happens in ARGB32; the requested format only affects the returned copy.
    return img.convertToFormat(format);
}

bool writePicture(const QString& path, QSize size, const char* format, int quality) {
    // An empty format lets QImageWriter choose from the path's suffix.
    QImageWriter w(path, format ? QByteArray(format) : QByteArray());
    w.setQuality(quality);
    return w.write(patternImage(size));
}

// Tries a read-only folder first; when write access survives the chmod (as for root), the folder's
// mode is put back and the file's immutable flag is tried instead. ok_ is true when either route
// took effect.
Unmovable::Unmovable(const QString& file)
    : file_(QFile::encodeName(file)), dir_(QFile::encodeName(QFileInfo(file).absolutePath())) {
    ::chmod(dir_.constData(), 0555);
    if (::access(dir_.constData(), W_OK) != 0) {
        ok_ = true;
        return;
    }
    ::chmod(dir_.constData(), 0755);
    // immutable_ tells the destructor whether the flag must be cleared.
    immutable_ = ok_ = setImmutable(true);
}

Unmovable::~Unmovable() {
    if (immutable_) setImmutable(false);
    ::chmod(dir_.constData(), 0755);
}

// Reads the inode flags and writes them back with only the immutable bit changed, so the file's
// other flags are kept; any open or ioctl failure returns false.
bool Unmovable::setImmutable(bool on) {
    const int fd = ::open(file_.constData(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Only the soft limit is lowered, the hard limit kept from old_; SIGXFSZ is ignored so a write
// past the limit fails with EFBIG instead of killing the process. When getrlimit fails nothing is
// changed and ok_ stays false.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

QStringList entries(const QString& dir) {
    // Sorted by name without . and .., hidden and system entries included, so a folder's content
    // can be compared before and after an operation.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QImage markedCornerPicture(QSize stored) {
    QImage img(stored, QImage::Format_RGB32);
    img.fill(qRgb(128, 128, 128));
    // The block is the integer quarter of each side: a side under 4 pixels gives no block, and
    // markedCorner then reports "none".
    const int bw = stored.width() / 4, bh = stored.height() / 4;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) img.setPixel(x, y, qRgb(230, 20, 20));
    return img;
}

QString markedCorner(const QImage& img) {
    if (img.isNull()) return QStringLiteral("none");
    // Samples each corner inset by a sixteenth of the side, which stays inside the quarter block;
    // for 128 x 64 the samples are (8,4), (119,4), (8,59) and (119,59).
    const int dx = qMax(0, img.width() / 16), dy = qMax(0, img.height() / 16);
    const struct {
        const char* name;
        QPoint at;
    } corners[] = {{"top-left", {dx, dy}},
                   {"top-right", {img.width() - 1 - dx, dy}},
                   {"bottom-left", {dx, img.height() - 1 - dy}},
                   {"bottom-right", {img.width() - 1 - dx, img.height() - 1 - dy}}};
    QString found = QStringLiteral("none");
    int count = 0;
    for (const auto& c : corners) {
        const QRgb p = img.pixel(c.at);
        // Accepts the (230,20,20) red with room for lossy coding and rejects the grey 128
        // background.
        if (qRed(p) > 170 && qGreen(p) < 90 && qBlue(p) < 90) {
            found = QString::fromLatin1(c.name);
            ++count;
        }
    }
    // Two or more red corners give "none" just as zero do, so only one unambiguous mark counts.
    return count == 1 ? found : QStringLiteral("none");
}

bool haveFfmpeg() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

namespace {

// Runs quietly, overwriting outputs and not reading stdin, with errors forwarded to the test's
// output. A run over two minutes is killed and reaped; it, a crash or a non-zero exit all return
// false.
bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!p.waitForFinished(120'000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

bool writeVideo(const QString& path, const VideoSpec& spec) {
    QTemporaryDir tmp;
    if (!tmp.isValid()) return false;
    const QString still = tmp.filePath(QStringLiteral("still.png"));
    if (!markedCornerPicture(spec.stored).save(still)) return false;
    const QString lower = path.toLower();
    QStringList codec{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"};
    QStringList audio{"-c:a", "aac"};
    // The extension picks the codecs: .webm VP8 with Opus, .mkv MPEG-4 with AAC, .avi MPEG-4 with
    // PCM, anything else H.264 with AAC.
    if (lower.endsWith(".webm")) {
        codec = {"-c:v", "libvpx", "-pix_fmt", "yuv420p", "-b:v", "1M"};
        audio = {"-c:a", "libopus"};
    } else if (lower.endsWith(".mkv") || lower.endsWith(".avi")) {
        codec = {"-c:v", "mpeg4", "-q:v", "2"};
        audio = {"-c:a", lower.endsWith(".avi") ? "pcm_s16le" : "aac"};
    }
    // ".m4v" would be a raw MPEG-4 stream to ffmpeg; phones write MP4 under that name.
    QStringList container;
    if (lower.endsWith(".m4v")) container = {"-f", "mp4"};
    const QString seconds = QString::number(spec.seconds);
    // The still loops at 10 frames per second for spec.seconds; -g 5 puts a keyframe every five
    // frames, two per second.
    QStringList args{"-loop", "1", "-framerate", "10", "-i", still};
    // The tone lasts as long as the video, so both streams end together.
    if (spec.sound) args << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds};
    args << QStringList{"-t", seconds, "-r", "10", "-g", "5"} << codec;
    if (spec.sound) args << audio;
    args << container;
    // With a rotation, the first pass goes to a temporary file with the same extension (the part
    // from the last dot), which keeps the container ffmpeg picks from it.
    const QString plain = spec.rotate == 0 ? path : tmp.filePath(QStringLiteral("plain") + path.mid(path.lastIndexOf('.')));
    if (!runFfmpeg(args << plain)) return false;
    if (spec.rotate == 0) return true;
    // The rotation is a tag of the stream, written without encoding again.
    return runFfmpeg(QStringList{"-i", plain, "-c", "copy", "-metadata:s:v", QStringLiteral("rotate=%1").arg(spec.rotate)} +
                     container + QStringList{path});
}

// Assembles the whole file in memory as SOI, an optional XMP APP1 segment, the rest of the JPEG,
// then the video, and writes it once.
QByteArray writeMotionPhoto(const QString& path, const QString& video, MotionKind kind, QSize size) {
    const QByteArray mp4 = readAll(video);
    // An empty video and readAll's "<unreadable>" both give an empty result.
    if (mp4.isEmpty() || mp4 == "<unreadable>") return {};
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!markedCornerPicture(size).save(&buffer, "JPEG", 90)) return {};
    }
    QByteArray xmp;
    // The offset equals the video's size because the video is appended last: it starts that many
    // bytes before the end of the file.
    if (kind == MotionKind::MicroVideo) {
        xmp = QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                         "<rdf:Description xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                         "GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"") +
              QByteArray::number(mp4.size()) + "\" GCamera:MicroVideoPresentationTimestampUs=\"0\"/></rdf:RDF></x:xmpmeta>";
    } else if (kind == MotionKind::Directory) {
        // The primary item has Length 0 and the video's Length is its size, so the video is again
        // the last mp4.size() bytes.
        xmp = QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                         "<rdf:Description xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                         "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
                         "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" GCamera:MotionPhoto=\"1\">"
                         "<Container:Directory><rdf:Seq>"
                         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
                         "Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
                         "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" "
                         "Item:Length=\"") +
              QByteArray::number(mp4.size()) + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
    }
    // Only the two SOI bytes precede the XMP segment, making it the JPEG's first segment.
    QByteArray file = jpeg.left(2);  // SOI
    if (!xmp.isEmpty()) {
        // The namespace string with its NUL (29 bytes) prefixes the packet; the 16-bit segment
        // length is the body's size plus the two length bytes.
        const QByteArray body = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + xmp;
        file += QByteArray("\xFF\xE1", 2);
        file += char(((body.size() + 2) >> 8) & 0xFF);
        file += char((body.size() + 2) & 0xFF);
        file += body;
    }
    file += jpeg.mid(2);
    if (kind != MotionKind::Samsung) {
        file += mp4;
    } else {
        auto le32 = [](quint32 v) {
            QByteArray b(4, 0);
            qToLittleEndian(v, b.data());
            return b;
        };
        const QByteArray name = "MotionPhoto_Data";
        // entryStart marks the data entry: marker, name length, name, then the video.
        const qint64 entryStart = file.size();
        file += QByteArray("\0\0\x30\x0A", 4) + le32(quint32(name.size())) + name + mp4;
        const qint64 entryLength = file.size() - entryStart;
        // The directory records the entry's distance back from the directory's start and its
        // length; the trailer ends with the directory's size and "SEFT", so a reader can find
        // everything from the end of the file.
        const qint64 dirStart = file.size();
        QByteArray dir = "SEFH" + le32(106) + le32(1);
        dir += QByteArray("\0\0\x30\x0A", 4) + le32(quint32(dirStart - entryStart)) + le32(quint32(entryLength));
        file += dir + le32(quint32(dir.size())) + "SEFT";
    }
    if (!writeBytes(path, file)) return {};
    return mp4;
}

namespace {

// A little-endian TIFF structure holding one entry: the orientation, a SHORT.
QByteArray exifOrientation(int value) {
    // A 26-byte little-endian TIFF with its IFD at offset 8 and one entry; the SHORT sits in the
    // low two bytes of the value field, so only value & 0xFFFF is kept: 65535 is written as given,
    // 65536 would become 0.
    QByteArray t("II*\0", 4);
    auto le = [&](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) t.append(char((v >> (8 * i)) & 0xFF));
    };
    le(8, 4);       // first IFD
    le(1, 2);       // one entry
    le(0x0112, 2);  // Orientation
    le(3, 2);       // SHORT
    le(1, 4);       // one value
    le(quint32(value) & 0xFFFF, 4);
    le(0, 4);       // no next IFD
    return t;
}

// Most significant byte first, the order of PNG lengths and CRCs and of JPEG segment lengths.
void appendBe(QByteArray& out, quint32 v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Bitwise CRC-32 as PNG defines it (reflected polynomial, initial and final inversion), computed
// without a table.
quint32 pngCrc(const QByteArray& data) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// The length counts only the body, while the CRC covers type plus body.
QByteArray pngChunk(const QByteArray& type, const QByteArray& body) {
    QByteArray out;
    appendBe(out, quint32(body.size()), 4);
    out.append(type + body);
    appendBe(out, pngCrc(type + body), 4);
    return out;
}

// Encodes in memory, then splices the EXIF block in at a fixed offset; the orientation is not
// range-checked.
bool writeWithOrientation(const QString& path, const QImage& picture, int orientation) {
    const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, png ? "png" : "jpeg");
    if (!png) w.setQuality(95);
    if (!w.write(picture)) return false;
    const QByteArray exif = exifOrientation(orientation);
    // Offset 33 relies on the encoder's output starting with the signature and then IHDR (13 bytes
    // of body plus 12 of framing), so eXIf becomes the second chunk.
    if (png) {
        // After the signature (8 bytes) and IHDR (25 bytes).
        bytes.insert(33, pngChunk("eXIf", exif));
    } else {
        // The APP1 body is "Exif" with two NULs, then the TIFF; the length field counts its own
        // two bytes.
        const QByteArray body = QByteArray("Exif\0\0", 6) + exif;
        QByteArray segment("\xFF\xE1", 2);
        appendBe(segment, quint32(body.size() + 2), 2);
        segment.append(body);
        bytes.insert(2, segment);  // right after SOI
    }
    return writeBytes(path, bytes);
}

// Compares the listing before and after the child, so names already present are never reported;
// only the first new name is returned.
QString leftoverOfAKilledWriter(const QString& dir) {
    const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // Flushes stdio before fork so buffered output is not written twice.
    fflush(nullptr);
    const pid_t child = ::fork();
    // The child raises SIGKILL right after a successful write, so no destructor or exit handler
    // runs and whatever TempFile created stays on disk; exit code 3 marks a failed open or write.
    if (child == 0) {
        TempFile tmp(dir, TempFile::Kind::Named);
        if (!tmp.isOpen() || !tmp.write(QByteArray(1000, 'x'))) ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    // The exit status is not examined: the result comes from the folder alone.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const QString& name : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!before.contains(name)) return name;
    return QString();
}

}  // namespace glimora::test
