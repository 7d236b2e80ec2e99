// The image list on a big folder: the scan as a folder choice runs it (listing, sort by
// number, page plan, plist and config.ini written), and paging through the plan as the
// wall does (plist read at every turn).
//
//   glimora_bench_list scan WORKDIR FOLDER    prints the scan's time and the count
//   glimora_bench_list page WORKDIR FOLDER N  scans once, then times N plan reads
#include "base/appstate.h"
#include "library/imagelist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

using namespace glimora;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || (args[1] != QLatin1String("scan") && args[1] != QLatin1String("page"))) {
        std::fprintf(stderr, "usage: glimora_bench_list scan|page WORKDIR FOLDER [N]\n");
        return 2;
    }
    const QString folder = QDir(args[3]).absolutePath();
    QDir().mkpath(args[2]);
    if (!QDir::setCurrent(args[2])) return 2;
    AppState st;
    st.reset();
    QElapsedTimer t;
    t.start();
    const int count = update_list(st, folder);
    const double scanMs = double(t.nsecsElapsed()) / 1e6;
    if (args[1] == QLatin1String("scan")) {
        std::printf("scan %.1f ms, %d pictures\n", scanMs, count);
        return 0;
    }
    const int turns = args.size() > 4 ? args[4].toInt() : 100;
    qsizetype seen = 0;
    t.restart();
    for (int i = 0; i < turns; ++i) {
        const std::optional<PagePlan> plan = readPlist(plistPath(st));
        if (!plan || plan->isEmpty()) return 1;
        seen += plan->at(i % plan->size()).size() + st.n_pics_dict.at(plan->at(i % plan->size()).first()).size();
    }
    std::printf("page %.3f ms a turn over %d turns, %d pictures (%lld)\n", double(t.nsecsElapsed()) / 1e6 / turns,
                turns, count, static_cast<long long>(seen));
    return 0;
}
