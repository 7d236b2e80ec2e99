// A video's tile: the first key frame decoded, scaled to the column width and encoded
// as the thumbnail cache does (PNG), one process per file as ffmpegthumbnailer runs.
//
// And the listing of a folder as a folder choice runs it (listing, sort, page plan
// written), to compare a folder with videos against one of pictures alone.
//
//   glimora_bench_video WIDTH VIDEO OUT.png   writes the tile; prints its time in ms
//   glimora_bench_video list FOLDER PLIST N   lists N times; prints the median in ms
#include "library/imagelist.h"
#include "library/picture.h"
#include "library/thumbcache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace glimora;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("list")) {
        ScanRequest q;
        q.pic_dir = args[2];
        q.plistFile = args[3];
        std::vector<double> times;
        qsizetype count = 0;
        for (int i = 0; i < qMax(1, args[4].toInt()); ++i) {
            QElapsedTimer t;
            t.start();
            const ScanResult r = scanPictures(q);
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            count = r.list.size();
            if (!r.plistWritten) return 1;
        }
        std::sort(times.begin(), times.end());
        std::printf("%.2f ms median, %lld listed\n", times[times.size() / 2], static_cast<long long>(count));
        return 0;
    }
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: glimora_bench_video WIDTH VIDEO OUT.png\n");
        return 2;
    }
    initPictureLibrary();
    const int width = args[1].toInt();
    QElapsedTimer t;
    t.start();
    QString error;
    const std::optional<QImage> tile = decodeThumbnail(args[2], [width](QSize s) { return sf(s, width); }, nullptr, &error);
    if (!tile) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const std::optional<QByteArray> png = encodePicture(*tile, args[3], &error);
    QFile out(args[3]);
    if (!png || !out.open(QIODevice::WriteOnly) || out.write(*png) != png->size()) return 1;
    std::printf("%.2f ms\n", double(t.nsecsElapsed()) / 1e6);
    return 0;
}
