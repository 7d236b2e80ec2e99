#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>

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

}  // namespace glimora::test
