// Animations: the peak memory of playing a long GIF (5000 frames of 1920 x 1080) through
// the frame pipeline, which holds one frame at a time, and the processor time a frame
// takes, from which the share of one core a 30-frames-a-second animation needs follows.
//   glimora_bench_anim [folder]   (the GIF is written there, by default the current one)
#include "library/animation.h"
#include "library/picture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <ctime>

using namespace glimora;

namespace {

void le16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// Literal 9-bit LZW codes with a clear code every 200: valid GIF data, uncompressed.
QByteArray lzw(int pixels, int seed) {
    QByteArray bytes;
    quint32 acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        acc |= quint32(code) << bits;
        for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) bytes.append(char(acc & 0xff));
    };
    put(256);
    for (int i = 0; i < pixels; ++i) {
        if (i > 0 && i % 200 == 0) put(256);
        put((i / 7 + seed) % 200);
    }
    put(257);
    if (bits > 0) bytes.append(char(acc & 0xff));
    QByteArray out(1, char(8));
    for (qsizetype i = 0; i < bytes.size(); i += 255) {
        const QByteArray part = bytes.mid(i, 255);
        out.append(char(part.size()));
        out.append(part);
    }
    out.append(char(0));
    return out;
}

// A full first frame, then 4999 frames that each change a 160 x 90 rectangle; written
// frame by frame, so that the file never sits in memory.
bool writeLongGif(QFile& file, QSize screen, int frames) {
    QByteArray out("GIF89a");
    le16(out, screen.width());
    le16(out, screen.height());
    out.append("\xF7\x00\x00", 3);
    for (int i = 0; i < 256; ++i) out.append(QByteArray(1, char(i)) + char(255 - i) + char(i * 7));
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int f = 0; f < frames; ++f) {
        const QSize size = f == 0 ? screen : QSize(160, 90);
        const int x = f == 0 ? 0 : (f * 160) % (screen.width() - 160);
        const int y = f == 0 ? 0 : (f / 12 * 90) % (screen.height() - 90);
        out.append("\x21\xF9\x04\x04\x03\x00\x00\x00", 8);  // keep, 30 ms
        out.append(char(0x2C));
        le16(out, x);
        le16(out, y);
        le16(out, size.width());
        le16(out, size.height());
        out.append(char(0));
        out.append(lzw(size.width() * size.height(), f));
        if (file.write(out) != out.size()) return false;
        out.clear();
    }
    out.append(char(0x3B));
    return file.write(out) == out.size();
}

qint64 peakKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    initPictureLibrary();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString path = folder + QStringLiteral("/long-5000.gif");
    const QSize screen(1920, 1080);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !writeLongGif(f, screen, 5000)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    std::printf("file: %lld MB\n", QFile(path).size() >> 20);
    const qint64 before = peakKb();
    for (const QSize shown : {screen, QSize(960, 540)}) {
        QString error;
        std::unique_ptr<anim::FrameSource> source = anim::openFrameSource(path, &error);
        if (!source) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        anim::FramePlan plan;
        plan.size = shown;
        anim::FramePipeline pipeline(std::move(source), plan);
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        int frames = 0;
        while (frames < 5000) {
            std::optional<anim::Frame> frame = pipeline.next(&error);
            if (!frame) break;
            ++frames;
        }
        const double cpu = cpuSeconds() - cpu0;
        std::printf("%d x %d: %d frames, %.2f ms processor time a frame (%.0f %% of a core at 30 fps), "
                    "%.1f s wall\n",
                    shown.width(), shown.height(), frames, cpu * 1000 / frames, cpu / frames * 30 * 100,
                    wall.elapsed() / 1000.0);
    }
    std::printf("peak resident: %lld MB before, %lld MB after 2 x 5000 frames\n", before >> 10, peakKb() >> 10);
    QFile::remove(path);
    return 0;
}
