#include "base/configfile.h"

#include "base/atomicfile.h"
#include "base/files.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <tuple>
#include <utility>

namespace glimora {

namespace {

QStringList splitLines(const QString& text) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    return text.split(lineEnd);
}

bool parseInt(const QString& s, int* out) {
    // Decimal digits with an optional sign, blanks around them allowed; nothing else.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    const QString t = s.trimmed();
    if (!digits.match(t).hasMatch()) return false;
    *out = t.toInt();
    return true;
}

// A real settings file is a few hundred bytes; anything this large is not one, and
// reading it would only stall the start.
constexpr qint64 kMaxConfigBytes = 1 << 20;

bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')); }

// Lines 1 and 2 as the file holds them now, for a folder that cannot be written there.
std::pair<QString, int> savedFolderAndCount() {
    const auto bytes = readRegularFile(kConfigFile, kMaxConfigBytes);
    if (!bytes) return {};
    const QStringList lines = splitLines(QString::fromUtf8(*bytes));
    int count = 0;
    if (lines.size() < 2 || !parseInt(lines[1], &count) || count < 0) count = 0;
    return {lines.value(0), count};
}

// Every writer of the file goes through here.
bool writeSettings(const ConfigFile& conf, Settings s) {
    if (conf.config_unreadable) {
        qCWarning(lcGlimora) << "config.ini is not written: it could not be read, and is left as it is";
        return false;
    }
    if (hasLineBreak(s.pic_dir)) {
        // A line break would cut the file into more than fifteen lines: the folder is
        // used, but line 1 keeps the folder saved before.
        qCWarning(lcGlimora) << "the folder" << s.pic_dir
                             << "has a line break in its name; config.ini keeps the previous folder";
        std::tie(s.pic_dir, s.pics_len) = savedFolderAndCount();
    }
    if (const sys::Status written = writeFileAtomic(kConfigFile, serializeSettings(s)); !written) {
        qCWarning(lcGlimora).noquote() << "config.ini cannot be written:" << written.error().text();
        return false;
    }
    return true;
}

Settings defaultsWithoutFolder() {
    return Settings{};
}

}  // namespace

QByteArray serializeSettings(const Settings& s) {
    const QStringList lines = {s.pic_dir,
                               QString::number(s.pics_len),
                               QString::number(s.color),
                               QString::number(s.lie),
                               QString::number(s.ck),
                               QString::number(s.pnum),
                               QString::number(s.order),
                               QString::number(s.start),
                               s.ad,
                               QString::number(s.damouse),
                               QString::number(s.bigon),
                               QString::number(s.mlson_set),
                               QString::number(s.ml_son),
                               QString::number(s.onepic_set),
                               QString::number(s.del_ts)};
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}

Outcome<Settings> parseSettings(const QByteArray& bytes) {
    auto fail = [](const QString& reason) { return Failure(Failure::Kind::Damaged, reason, kConfigFile); };
    // A byte-order mark is kept as a character: it becomes part of line 1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QStringList lines = splitLines(utf8(bytes));
    // One line end after the last line is accepted.
    if (lines.size() == 16 && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() != 15) return fail(QStringLiteral("expected 15 lines, found %1").arg(lines.size()));

    Settings s;
    s.pic_dir = lines[0];
    s.ad = lines[8];
    struct Field {
        int line;
        int* target;
        int lo;
        int hi;
    };
    // Line 2 is informative only: whatever it holds, the file is good.
    if (!parseInt(lines[1], &s.pics_len) || s.pics_len < 0) s.pics_len = 0;
    const Field fields[] = {
        {3, &s.color, 0, 4},      {4, &s.lie, 1, 5},     {5, &s.ck, 0, 3},          {6, &s.pnum, 15, 45},
        {7, &s.order, 0, 2},      {8, &s.start, 0, 1},   {10, &s.damouse, 0, 1},    {11, &s.bigon, 0, 1},
        {12, &s.mlson_set, 0, 1}, {13, &s.ml_son, 0, 1}, {14, &s.onepic_set, 0, 1}, {15, &s.del_ts, 0, 1},
    };
    for (const Field& f : fields) {
        int v = 0;
        if (!parseInt(lines[f.line - 1], &v))
            return fail(QStringLiteral("line %1 is not a whole number: \"%2\"").arg(f.line).arg(lines[f.line - 1]));
        if (v < f.lo || v > f.hi) return fail(QStringLiteral("line %1 is out of range: %2").arg(f.line).arg(v));
        *f.target = v;
    }
    if (s.pnum != 15 && s.pnum != 30 && s.pnum != 45)
        return fail(QStringLiteral("line 6 is not a page size of 15, 30 or 45: %1").arg(s.pnum));
    return s;
}

Settings loadSettings(ConfigFile& conf, bool* scanDue) {
    *scanDue = false;
    conf.config_unreadable = false;
    // The state files live here: temporaries of writes cut short by a crash or a kill
    // (a snapshot can be large) go before anything is written again.
    removeStaleTemporaries(QStringLiteral("."));
    Outcome<Settings> loaded = Failure(Failure::Kind::NotFound, QString(), kConfigFile);
    // A dangling link counts as missing: the defaults replace the link.
    if (sys::pathStatus(QFile::encodeName(kConfigFile))) {
        const Outcome<QByteArray> bytes = readRegularFile(kConfigFile, kMaxConfigBytes);
        if (!bytes) {
            // Something is there that cannot be read: it may hold the user's settings, so
            // it is kept, and this start window runs with the defaults.
            qCWarning(lcGlimora).noquote()
                << "config.ini cannot be read (" + bytes.failure().detail + "); running with the defaults, the file is left as it is";
            conf.config_unreadable = true;
            conf.settings = defaultsWithoutFolder();
            return conf.settings;
        }
        if (!bytes->isEmpty()) {
            loaded = parseSettings(*bytes);
            if (!loaded)
                qCWarning(lcGlimora).noquote()
                    << "config.ini is malformed (" + loaded.failure().detail + "); it is replaced by the defaults";
        }
    }

    if (!loaded) {
        // Missing, empty or malformed: the defaults, written anew. No scan.
        const Settings defaults = defaultsWithoutFolder();
        conf.settings = defaults;
        writeSettings(conf, defaults);
        return defaults;
    }

    Settings s = *loaded;
    // Line 1 must name something that exists; a file is no folder either.
    if (!s.pic_dir.isEmpty()) {
        const sys::Result<sys::FileStatus> dir = sys::pathStatus(QFile::encodeName(s.pic_dir));
        if (!dir || !dir->directory) s.pic_dir.clear();
    }
    if (s.mlson_set == 0) s.ml_son = 0;
    conf.settings = s;
    *scanDue = true;
    return s;
}

bool savepath(ConfigFile& conf, const QString& pic_dir, int pics_len) {
    conf.settings.pic_dir = pic_dir;
    Settings s = conf.settings;
    s.pics_len = pics_len;
    return writeSettings(conf, s);
}

bool saveconf(const ConfigFile& conf, const Settings& values) {
    Settings s = values;
    s.pic_dir = conf.settings.pic_dir;
    s.pics_len = conf.settings.pics_len;
    if (!writeSettings(conf, s)) return false;
    qCInfo(lcGlimora) << "settings saved: colour" << s.color << "columns" << s.lie << "border" << s.ck << "page"
                      << s.pnum << "order" << s.order;
    return true;
}

int pageSizeForColumns(int lie) {
    if (lie <= 1) return 15;
    if (lie == 2) return 30;
    return 45;
}

}  // namespace glimora
