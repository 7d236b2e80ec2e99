// Draws every resource image of gmimg at the size of the widget that shows it and
// checks that Qt reads each file back at that size; or, with --icons, the program's
// icon for the desktop in the freedesktop hicolor layout (PNG sizes and an SVG).
//   gmimg_generator <output folder>
//   gmimg_generator --icons <output folder>
#include "drawing.h"
#include "encoders.h"
#include "base/resourcetable.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QSaveFile>

#include <vips/vips8>

#include <cstdio>

namespace {

using namespace gmimg;

// Table names are UTF-8 string views; passing the length means no terminating NUL is needed.
QString toQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The picture for one file of the table; null for a name nobody draws.
QImage draw(const QString& name)
{
    if (name == "hib0.gif") return startBackground();
    if (name == "hicolse.gif") return closeButton();
    if (name == "ml.png") return folderButton();
    if (name == "hipdf.png") return toolsButton();
    if (name == "hicon.png") return settingsIcon();
    if (name == "gmico.png") return startIcon();
    if (name == "biao0.png") return pageBadge();
    if (name == "ssc0.png") return scrollModeIcon(false);
    if (name == "ssc1.png") return scrollModeIcon(true);
    if (name == "k.png") return blank();
    if (name == "openicon.png") return openIcon();
    if (name == "set.png") return folderIcon();
    if (name == "conf_bg.gif") return windowBackground();
    if (name == "conf_nbg.gif") return innerPanel();
    if (name == "conf_bt.gif") return tabFace();
    if (name == "bbb.png") return swatchFace();
    if (name == "openfile.png") return documentButton();
    if (name == "addimg.png") return picturesButton();
    // This drawing is used only for the size check against the table, at the first entry of
    // kIconSizes; encode draws every size anew.
    if (name == "gmico.ico") return appIcon(kIconSizes.front());

    // numbered families: ad1..3, m1..5, b01..04, o1..3 and their ok_ faces
    const bool selected = name.startsWith("ok_");
    // For example, "ok_m3.png" gives selected = true, base "m3.png" and stem "m3", so n = 3 and
    // columnFace(3, true) is drawn.
    const QString base = selected ? name.mid(3) : name;
    const QString stem = base.section('.', 0, 0);
    bool ok = false;
    // Banners are matched only without the ok_ prefix; an "ok_ad…" name falls through every branch
    // and returns null.
    if (!selected && stem.startsWith("ad")) {
        const int n = stem.mid(2).toInt(&ok);
        if (ok && n >= 1 && n <= 3) return banner(n);
    } else if (stem.startsWith("m")) {
        const int n = stem.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 5) return columnFace(n, selected);
    } else if (stem.startsWith("b0")) {
        const int n = stem.mid(2).toInt(&ok);
        // The file number is one-based and the drawing argument zero-based: "b01" gives
        // borderFace(0, …), so the frame width runs 0 to 3.
        if (ok && n >= 1 && n <= 4) return borderFace(n - 1, selected);
    } else if (stem.startsWith("o")) {
        const int n = stem.mid(1).toInt(&ok);
        // "o2" gives orderFace(1, …), which selects the second digit string in orderFace's
        // three-entry table.
        if (ok && n >= 1 && n <= 3) return orderFace(n - 1, selected);
    }
    // A null image is reported by main as "has no drawing".
    return {};
}

QByteArray encode(const QString& name, const QImage& img)
{
    if (name.endsWith(".gif")) return encodeGif(img);
    // The ICO ignores img and packs freshly drawn icons, one per size in kIconSizes and in that
    // order.
    if (name.endsWith(".ico")) {
        QList<QImage> entries;
        for (int s : kIconSizes)
            entries.append(appIcon(s));
        return encodeIco(entries);
    }
    return encodePng(img);
}

bool writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    // QSaveFile only replaces the target on commit. If the open fails, the write is short or the
    // commit fails, any earlier file at path stays as it was.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

// Reads the file back the way the program does and compares format and size.
QString checkFile(const QString& path, const ResourceFile& entry)
{
    QImageReader reader(path);
    const QByteArray want = QFileInfo(path).suffix().toLatin1();
    // The reader picks the format from the file's contents, so this catches bytes that do not
    // match the suffix, such as PNG data saved as a .gif name.
    if (reader.format() != want)
        return QStringLiteral("format is '%1'").arg(QString::fromLatin1(reader.format()));
    const QImage img = reader.read();
    if (img.isNull())
        return QStringLiteral("cannot be read: %1").arg(reader.errorString());
    if (img.width() != entry.width || img.height() != entry.height)
        return QStringLiteral("is %1 x %2").arg(img.width()).arg(img.height());
    return {};
}

// The sizes of the installed desktop icon, in pixels.
constexpr int kDesktopIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// hicolor/{size}x{size}/apps/glimora.png and hicolor/scalable/apps/glimora.svg under out.
int writeDesktopIcons(const QDir& out)
{
    int failures = 0;
    // The lambda counts a failure and returns false. The loop then skips the read-back of a file
    // that was never written.
    auto write = [&](const QString& rel, const QByteArray& data) {
        const QString path = out.filePath(rel);
        // Empty data, such as a failed encodePng, counts as a failure. mkpath creates the
        // hicolor/NxN/apps folders as needed.
        if (data.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()) || !writeWhole(path, data)) {
            std::fprintf(stderr, "%s: could not be written\n", qPrintable(rel));
            ++failures;
            return false;
        }
        return true;
    };
    for (int size : kDesktopIconSizes) {
        const QString rel = QStringLiteral("hicolor/%1x%1/apps/glimora.png").arg(size);
        if (!write(rel, encodePng(appIcon(size))))
            continue;
        // A file that cannot be loaded gives a null 0 x 0 image, so it is counted here too.
        const QImage back(out.filePath(rel));
        if (back.width() != size || back.height() != size) {
            std::fprintf(stderr, "%s: reads back as %d x %d\n", qPrintable(rel), back.width(), back.height());
            ++failures;
        }
    }
    // The SVG is written but not read back; only a failed write counts against it.
    write(QStringLiteral("hicolor/scalable/apps/glimora.svg"), appIconSvg());
    std::printf("desktop icons written to %s\n", qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the generator run without a display; a platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // libvips must be initialised before any encodeGif call; if initialisation fails,
    // vips_error_exit ends the process.
    if (VIPS_INIT(argv[0]))
        vips_error_exit(nullptr);
    // Two forms are accepted: one argument, or "--icons" followed by one argument. Anything else
    // prints the usage and exits with 2.
    const bool icons = argc == 3 && qstrcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fprintf(stderr, "usage: %s [--icons] <output folder>\n", argv[0]);
        return 2;
    }
    // The output folder is the last argument in both modes.
    const char* outArg = argv[argc - 1];
    const QDir out(QString::fromLocal8Bit(outArg));
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", outArg);
        return 1;
    }
    if (icons) {
        const int rc = writeDesktopIcons(out);
        vips_shutdown();
        return rc;
    }

    int failures = 0;
    for (const ResourceFile& entry : kResourceFiles) {
        const QString name = toQString(entry.name);
        const QString path = out.filePath(name);
        // Each file gets at most one problem, the first found in this order: drawing, size,
        // encoding, writing, read-back.
        const QImage img = draw(name);
        QString problem;
        if (img.isNull())
            problem = QStringLiteral("has no drawing");
        else if (img.width() != entry.width || img.height() != entry.height)
            problem = QStringLiteral("drawn at %1 x %2").arg(img.width()).arg(img.height());
        else if (const QByteArray data = encode(name, img); data.isEmpty())
            problem = QStringLiteral("could not be encoded");
        else if (!writeWhole(path, data))
            problem = QStringLiteral("could not be written");
        else
            problem = checkFile(path, entry);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(problem));
            ++failures;
        }
    }

    // Files the program does not read are left alone, but named.
    for (const QString& f : out.entryList(QDir::Files)) {
        // Files not in the table, for example left from earlier runs, are only named. They do not
        // count as failures.
        const bool known = std::any_of(kResourceFiles.begin(), kResourceFiles.end(),
                                       [&](const ResourceFile& e) { return toQString(e.name) == f; });
        if (!known)
            std::fprintf(stderr, "note: %s is not a resource image\n", qPrintable(f));
    }
    vips_shutdown();
    // The written count is the table size minus the files that had a problem.
    std::printf("%d of %zu resource images written to %s\n", int(kResourceFiles.size()) - failures,
                kResourceFiles.size(), qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}
