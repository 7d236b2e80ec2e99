/*
 * Builds animated picture files for the tests. GIF and APNG bytes are assembled field by field
 * with small byte-order helpers. WebP and AVIF sequences are made by saving each frame as a PNG
 * and running an external encoder. gifBytes writes the header, the palette, an optional loop
 * extension, then for each frame a control extension, an image descriptor and the sub-blocks from
 * lzwLiterals. apngBytes wraps each frame's rgbaRows data in fcTL plus IDAT or fdAT chunks, all
 * numbered from one counter. Both encoders run through runTool, which logs their output when they
 * fail.
 */
#include "support/animfixtures.h"

#include "support/testsupport.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace glimora::test {

namespace {

// Little-endian, the order GIF uses for 16-bit fields; only the low 16 bits of v are kept, so
// 65536 is written as 0.
void le16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Big-endian, most significant byte first, as PNG fields are laid out: 0x00000102 gives the bytes
// 00 00 01 02.
void be32(QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xff));
}

void be16(QByteArray& out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

// LZW data that never compresses: literal 9-bit codes, a clear code before the table
// would widen them.
QByteArray lzwLiterals(const QByteArray& indices) {
    QByteArray bytes;
    quint32 acc = 0;
    int bits = 0;
    // Packs 9-bit codes least significant bit first and flushes each whole byte: the first clear
    // code 256 writes 0x00 and leaves acc 1 with one bit pending.
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        bits += 9;
        while (bits >= 8) {
            bytes.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    put(256);
    for (qsizetype i = 0; i < indices.size(); ++i) {
        // After a clear, each code adds a table entry from 258 upwards, and the code width would
        // grow to 10 bits at 512; clearing every 200 pixels keeps every code 9 bits wide.
        if (i > 0 && i % 200 == 0) put(256);
        put(uchar(indices[i]));
    }
    put(257);
    // Flushes the last partial byte, whose unused high bits are zero.
    if (bits > 0) bytes.append(char(acc & 0xff));
    QByteArray blocks;
    blocks.append(char(8));  // minimum code size
    // Sub-blocks hold at most 255 bytes, each preceded by its length; the zero-length block
    // appended after them ends the image data.
    for (qsizetype i = 0; i < bytes.size(); i += 255) {
        const QByteArray part = bytes.mid(i, 255);
        blocks.append(char(part.size()));
        blocks.append(part);
    }
    blocks.append(char(0));
    return blocks;
}

QByteArray rgbaRows(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray raw;
    for (int y = 0; y < rgba.height(); ++y) {
        // Every PNG scanline starts with its filter type byte.
        raw.append(char(0));  // filter: none
        raw.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    }
    return qCompress(raw).mid(4);  // a zlib stream without Qt's length prefix
}

}  // namespace

QByteArray gifBytes(QSize screen, const QList<QRgb>& palette, const QList<GifFrame>& frames, int loops) {
    QByteArray out("GIF89a");
    le16(out, screen.width());
    le16(out, screen.height());
    // The high bit marks a global table and the low three bits n give 2^(n+1) entries, here 7
    // giving 256, which is why the loop below writes 256 colours whatever the palette's length.
    out.append(char(0xF7));  // global table of 256 entries
    out.append(char(0));     // background index
    out.append(char(0));
    for (int i = 0; i < 256; ++i) {
        // Alpha is dropped, since GIF palette entries have none.
        const QRgb c = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    if (loops >= 0) {
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        le16(out, loops);
        out.append(char(0));
    }
    for (const GifFrame& f : frames) {
        out.append("\x21\xF9\x04", 3);
        // Disposal goes in bits 2 to 4, and bit 0 says whether the transparent index byte written
        // below is in use.
        out.append(char((f.dispose << 2) | (f.transparent >= 0 ? 1 : 0)));
        le16(out, f.delayCs);
        out.append(char(f.transparent >= 0 ? f.transparent : 0));
        out.append(char(0));
        out.append(char(0x2C));
        le16(out, f.pos.x());
        le16(out, f.pos.y());
        le16(out, f.size.width());
        le16(out, f.size.height());
        // A zero packed field means no local colour table and no interlace, so the global palette
        // applies.
        out.append(char(0));
        out.append(lzwLiterals(f.indices));
    }
    out.append(char(0x3B));
    return out;
}

GifFrame solidGifFrame(QSize size, QPoint pos, char index, int delayCs, int dispose) {
    GifFrame f;
    f.size = size;
    f.pos = pos;
    f.indices = QByteArray(size.width() * size.height(), index);
    f.delayCs = delayCs;
    f.dispose = dispose;
    return f;
}

QByteArray apngBytes(QSize canvas, const QList<ApngFrame>& frames, quint32 plays) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    be32(ihdr, canvas.width());
    be32(ihdr, canvas.height());
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    out.append(pngChunk("IHDR", ihdr));
    QByteArray actl;
    be32(actl, quint32(frames.size()));
    be32(actl, plays);
    out.append(pngChunk("acTL", actl));
    // fcTL and fdAT chunks share one sequence counter, and IDAT takes no number, so three frames
    // give fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    quint32 seq = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const ApngFrame& f = frames[i];
        QByteArray fctl;
        be32(fctl, seq++);
        be32(fctl, f.image.width());
        be32(fctl, f.image.height());
        be32(fctl, f.pos.x());
        be32(fctl, f.pos.y());
        be16(fctl, quint16(f.delayNum));
        be16(fctl, quint16(f.delayDen));
        fctl.append(char(f.dispose));
        fctl.append(char(f.blend));
        out.append(pngChunk("fcTL", fctl));
        QByteArray data = rgbaRows(f.image);
        // The damaged data keeps its length, so the chunk layout stays the same and only the
        // compressed content becomes unreadable.
        if (f.corrupt) data = QByteArray(data.size(), '\x55');
        if (i == 0) {
            out.append(pngChunk("IDAT", data));
        } else {
            QByteArray fdat;
            be32(fdat, seq++);
            out.append(pngChunk("fdAT", fdat + data));
        }
    }
    out.append(pngChunk("IEND", {}));
    return out;
}

QByteArray apngClaiming(QSize canvas, quint32 frames) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    be32(ihdr, canvas.width());
    be32(ihdr, canvas.height());
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    out.append(pngChunk("IHDR", ihdr));
    QByteArray actl;
    be32(actl, frames);
    be32(actl, 0);
    out.append(pngChunk("acTL", actl));
    // Only a 1x1 black default picture follows, whatever the canvas size, and no fcTL, so no frame
    // backs the count in acTL.
    out.append(pngChunk("IDAT", rgbaRows(solid(QSize(1, 1), qRgb(0, 0, 0)))));
    out.append(pngChunk("IEND", {}));
    return out;
}

QImage solid(QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(colour));
    return image;
}

QString findTool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to two minutes. A program that never starts, such as an empty path from findTool,
    // also fails here, and stdout and stderr end up together in the one log line.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(QLatin1Char(' ')) << "failed:" << p.readAll();
        return false;
    }
    return true;
}

bool writeWebp(const QString& out, const QList<QImage>& frames, const QList<int>& delaysMs, int loop) {
    QStringList args{QStringLiteral("-lossless"), QStringLiteral("-loop"), QString::number(loop)};
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Frames are saved as out.0.png, out.1.png and so on beside the output and are left there;
        // delaysMs needs an entry for every frame.
        const QString png = out + QStringLiteral(".%1.png").arg(i);
        if (!frames[i].save(png)) return false;
        args << QStringLiteral("-d") << QString::number(delaysMs[i]) << png;
    }
    args << QStringLiteral("-o") << out;
    return runTool(findTool(QStringLiteral("img2webp")), args);
}

bool writeAvifSequence(const QString& out, const QList<QImage>& frames, const QList<int>& durationsCs) {
    // A timescale of 100 makes each --duration count in hundredths of a second; one job keeps the
    // encoder single-threaded.
    QStringList args{QStringLiteral("--lossless"), QStringLiteral("--timescale"), QStringLiteral("100"),
                     QStringLiteral("--jobs"), QStringLiteral("1")};
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QString png = out + QStringLiteral(".%1.png").arg(i);
        if (!frames[i].save(png)) return false;
        args << QStringLiteral("--duration") << QString::number(durationsCs[i]) << png;
    }
    args << out;
    return runTool(findTool(QStringLiteral("avifenc")), args);
}

}  // namespace glimora::test
