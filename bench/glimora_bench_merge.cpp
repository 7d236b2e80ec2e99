// Merge benchmark driver: merges the given pictures as the tools window does (dropped
// pictures, in drop order) and prints the time and the canvas. Run by bench/run-merge.sh.
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "library/merge.h"
#include "library/picture.h"
#include "library/toolrequests.h"
#include "library/toolsettings.h"

using namespace glimora;

namespace {

// Returns 2 for bad arguments, unlike the 1 of a failed merge.
int usage() {
    std::fprintf(stderr,
                 "usage: glimora_bench_merge [--row] [--custom N | --fit WxH] [--result] [--random]\n"
                 "                           OUTDIR FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // What the program's faces do at start-up before a merge.
    initPictureLibrary();
    applyToolSettings();
    MergeOptions options;
    int i = 1;
    // Options are read while arguments start with "--"; the first other argument is taken as
    // OUTDIR.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--row")) {
            options.axis = MergeAxis::Row;
        } else if (a == QLatin1String("--result")) {
            options.scaling = MergeScaling::Result;
        } else if (a == QLatin1String("--random")) {
            options.random = true;
        } else if (a == QLatin1String("--custom") && i + 1 < argc) {
            options.sizing = MergeSizing::Custom;
            options.pixelField = QString::fromLocal8Bit(argv[++i]);
        } else if (a == QLatin1String("--fit") && i + 1 < argc) {
            // For example, "1920x1080" splits into two parts; any other count of parts is
            // rejected.
            const QStringList wh = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
            if (wh.size() != 2) return usage();
            options.sizing = MergeSizing::FitScreen;
            options.screen = QSize(wh[0].toInt(), wh[1].toInt());
        } else {
            return usage();
        }
    }
    // At least OUTDIR and one picture must remain.
    if (argc - i < 2) return usage();
    const QString outdir = QString::fromLocal8Bit(argv[i++]);
    MergeSource source;
    // Files stay in command-line order as absolute paths, standing for the drop order.
    for (; i < argc; ++i) source.entries << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();

    // A fixed seed makes the --random order repeat from run to run.
    QRandomGenerator rng(1);
    QElapsedTimer timer;
    timer.start();
    int steps = 0;
    const MergeResult r = mergePictures(
        source, options, outdir, rng, [] { return QDateTime::currentDateTime(); }, [&](int, int) { ++steps; });
    if (!r.ok) {
        std::fprintf(stderr, "merge failed: %s\n", mergeReasonText(r).toUtf8().constData());
        return 1;
    }
    std::printf("merged %d pictures into %d x %d in %.3f s: %s\n", steps, r.canvas.width(), r.canvas.height(),
                double(timer.nsecsElapsed()) / 1e9, r.output.toUtf8().constData());
    return 0;
}
