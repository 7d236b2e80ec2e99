#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimora::test {

TempWorkDir::TempWorkDir() : old_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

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

bool TempWorkDir::writeText(const QString& rel, const QByteArray& bytes) const {
    QFile f(file(rel));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QImage patternImage(QSize size, QImage::Format format) {
    QImage img(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            line[x] = qRgb((x * 255) / qMax(1, size.width() - 1), (y * 255) / qMax(1, size.height() - 1), 128);
        }
    }
    QPainter p(&img);
    p.fillRect(QRect(0, 0, qMax(1, size.width() / 4), qMax(1, size.height() / 4)), Qt::red);
    p.end();
    return img.convertToFormat(format);
}

bool writePicture(const QString& path, QSize size, const char* format, int quality) {
    QImageWriter w(path, format ? QByteArray(format) : QByteArray());
    w.setQuality(quality);
    return w.write(patternImage(size));
}

Unmovable::Unmovable(const QString& file)
    : file_(QFile::encodeName(file)), dir_(QFile::encodeName(QFileInfo(file).absolutePath())) {
    ::chmod(dir_.constData(), 0555);
    if (::access(dir_.constData(), W_OK) != 0) {
        ok_ = true;
        return;
    }
    ::chmod(dir_.constData(), 0755);
    immutable_ = ok_ = setImmutable(true);
}

Unmovable::~Unmovable() {
    if (immutable_) setImmutable(false);
    ::chmod(dir_.constData(), 0755);
}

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
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace glimora::test
