// Animated pictures made by the tests: GIF and APNG written byte by byte (every field
// under the test's control: offsets, disposal, blending, delays, loop counts, claimed
// sizes), WebP and AVIF sequences written by img2webp and avifenc.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

namespace glimora::test {

struct GifFrame {
    QSize size;
    QPoint pos;
    QByteArray indices;  // size.width() * size.height() palette indices
    int delayCs = 10;    // hundredths of a second
    int dispose = 1;     // 0 unspecified, 1 keep, 2 background, 3 previous
    int transparent = -1;
};
// A GIF89a with a 256-colour global palette (missing entries black); loops < 0 writes no
// NETSCAPE extension (one pass), 0 loops for ever, n repeats n times.
QByteArray gifBytes(QSize screen, const QList<QRgb>& palette, const QList<GifFrame>& frames, int loops);
// A frame of one colour index.
GifFrame solidGifFrame(QSize size, QPoint pos, char index, int delayCs, int dispose = 1);

struct ApngFrame {
    QImage image;  // converted to RGBA8888
    QPoint pos;
    int delayNum = 1;
    int delayDen = 10;
    int dispose = 0;  // 0 none, 1 background, 2 previous
    int blend = 0;    // 0 source, 1 over
    bool corrupt = false;  // its compressed data damaged
};
// An APNG of RGBA frames, the first one the default picture; plays 0 for ever.
QByteArray apngBytes(QSize canvas, const QList<ApngFrame>& frames, quint32 plays);
// An APNG header alone (IHDR and acTL, then a tiny IDAT) claiming this many frames.
QByteArray apngClaiming(QSize canvas, quint32 frames);

// A solid picture (RGBA8888).
QImage solid(QSize size, QRgb colour);

// The path of a tool on PATH, or empty.
QString findTool(const QString& name);
// Runs a tool; true when it exits with 0 (its output goes to the log on failure).
bool runTool(const QString& program, const QStringList& args);

// Writes the frames as PNGs beside `out` and an animated WebP (lossless) from them with
// img2webp: delays in ms, loop 0 for ever. False when the tool fails.
bool writeWebp(const QString& out, const QList<QImage>& frames, const QList<int>& delaysMs, int loop);
// An AVIF sequence (lossless) from the frames with avifenc, durations in hundredths.
bool writeAvifSequence(const QString& out, const QList<QImage>& frames, const QList<int>& durationsCs);

}  // namespace glimora::test
