// The image list: sort by number, both scan modes, page cutting, plist, drops, toggle.
#include "base/configfile.h"
#include "base/files.h"
#include "library/browseflow.h"
#include "library/imagelist.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace glimora;
using glimora::test::TempWorkDir;
using glimora::test::writePicture;

QT_BEGIN_NAMESPACE
// Lists of names print as text in a failure.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << p.section(QLatin1Char('/'), -1);
    return out;
}

}  // namespace

struct KeyCase {
    const char* name;
    bool qualifies;
    const char* digits;
    bool negative;
};

TEST(NumberKey, TableOfNames) {
    const KeyCase cases[] = {
        {"10.jpg", true, "10", false},       {"9.png", true, "9", false},          {"1.2.jpg", true, "1", false},
        {"-3.jpg", true, "3", true},          {"+4.jpg", true, "4", false},         {"0.jpg", true, "0", false},
        {"-0.jpg", true, "0", false},         {"01.jpg", true, "1", false},         {" 7 .jpg", true, "7", false},
        {"1_000.jpg", true, "1000", false},   {"１２.jpg", true, "12", false},      {"٣.jpg", true, "3", false},
        {"99999999999999999999999.jpg", true, "99999999999999999999999", false},
        {"cover.jpg", false, "", false},      {".jpg", false, "", false},           {"1__0.jpg", false, "", false},
        {"_1.jpg", false, "", false},         {"1_.jpg", false, "", false},         {"1a.jpg", false, "", false},
        {"- 1.jpg", false, "", false},        {"+.jpg", false, "", false},          {"1 2.jpg", false, "", false},
        {"², .jpg", false, "", false},
    };
    for (const KeyCase& c : cases) {
        const auto k = numberKey(QString::fromUtf8(c.name));
        EXPECT_EQ(k.has_value(), c.qualifies) << c.name;
        if (k && c.qualifies) {
            EXPECT_EQ(k->digits, QLatin1String(c.digits)) << c.name;
            EXPECT_EQ(k->negative, c.negative) << c.name;
        }
    }
}

TEST(SortByNumber, ExamplesAndStability) {
    struct Case {
        QStringList in;
        QStringList out;
    };
    const Case cases[] = {
        {{"10.jpg", "9.png", "1.2.jpg"}, {"1.2.jpg", "9.png", "10.jpg"}},
        {{"2.jpg", "10.jpg", "cover.jpg"}, {"2.jpg", "10.jpg", "cover.jpg"}},
        {{"2.jpg", "10.jpg", "1.png"}, {"1.png", "2.jpg", "10.jpg"}},
        {{"0.jpg", "-3.jpg"}, {"-3.jpg", "0.jpg"}},
        {{"01.jpg", "1.jpg", "0.jpg"}, {"0.jpg", "01.jpg", "1.jpg"}},
        {{"1.jpg", "01.jpg"}, {"1.jpg", "01.jpg"}},
        {{"-10.jpg", "-2.jpg", "3.jpg"}, {"-10.jpg", "-2.jpg", "3.jpg"}},
        {{"100000000000000000000.jpg", "99999999999999999999.jpg"}, {"99999999999999999999.jpg", "100000000000000000000.jpg"}},
        {{"3.jpg", ".hidden.jpg"}, {"3.jpg", ".hidden.jpg"}},
        {{"１０.jpg", "9.jpg"}, {"9.jpg", "１０.jpg"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sortByNumber(c.in), c.out) << c.in.join(',').toStdString();
}

TEST(Scan, SingleFolderAcceptsOnlyTheSuffixesAndSortsByNumber) {
    TempWorkDir wd;
    wd.mkpath("pics/sub");
    for (const char* n : {"10.jpg", "2.JPG", "1.JpEg", "3.TIFF", "4.tif", "5.txt", "6.gif", "7.bmp", "8.png"})
        ASSERT_TRUE(wd.writeText(QStringLiteral("pics/") + n, "x"));
    ASSERT_TRUE(wd.writeText("pics/sub/0.jpg", "x"));
    const QStringList got = collectPictures(wd.file("pics"), false);
    EXPECT_EQ(names(got), (QStringList{"1.JpEg", "2.JPG", "4.tif", "6.gif", "7.bmp", "8.png", "10.jpg"}));
    EXPECT_EQ(got.first(), wd.file("pics") + "/1.JpEg");
}

// Videos are listed beside pictures, in both scan modes and in the order of names;
// other files and look-alike endings are not.
TEST(Scan, VideosAreListedBesidePictures) {
    struct Case {
        const char* name;
        bool listed;
    };
    const Case cases[] = {
        {"a.mp4", true},  {"B.MOV", true},   {"c.m4v", true},   {"d.mkv", true},     {"e.WebM", true},
        {"f.3gp", true},  {"g.avi", true},   {"h.jpg", true},   {"i.mp4.txt", false}, {"j.mpeg4", false},
        {"k.movie", false}, {"mp4", false},  {"l.wmv", false},  {"m.3g2", false},
    };
    TempWorkDir wd;
    wd.mkpath("pics/sub");
    QStringList expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(wd.writeText(QStringLiteral("pics/") + c.name, "x"));
        if (c.listed) expected << QString::fromLatin1(c.name);
        EXPECT_EQ(hasListedSuffix(QString::fromLatin1(c.name)), c.listed) << c.name;
        EXPECT_EQ(hasVideoSuffix(QString::fromLatin1(c.name)), c.listed && !QByteArray(c.name).endsWith(".jpg"))
            << c.name;
        // Pictures stay pictures: the tools take no video.
        EXPECT_EQ(hasPictureSuffix(QString::fromLatin1(c.name)), QByteArray(c.name).endsWith(".jpg")) << c.name;
    }
    ASSERT_TRUE(wd.writeText("pics/sub/z.webm", "x"));
    EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), sortByName(expected));
    EXPECT_EQ(names(collectPictures(wd.file("pics"), true)), sortByName(expected) + QStringList{"z.webm"});
    // A folder of videos alone has entries to show.
    wd.mkpath("clips");
    ASSERT_TRUE(wd.writeText("clips/IMG_1234.MOV", "x"));
    EXPECT_TRUE(hasPictureEntries(wd.file("clips")));
}

TEST(Scan, AFolderNamedLikeAPictureIsListedInSingleFolderMode) {
    TempWorkDir wd;
    wd.mkpath("pics/x.jpg");
    EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), QStringList{"x.jpg"});
    EXPECT_TRUE(collectPictures(wd.file("pics"), true).isEmpty());
}

// The order of names: upper-cased UTF-16 code units compared as numbers, names that
// differ only in case by their bytes (capitals first).
const QStringList kNameOrder = {
    "10.jpg", "9.jpg",                     // digits before letters, compared as text
    "A.jpg", "a.jpg", "apple.PNG",         // case aside; "A" before "a" when equal so
    "b.jpg", "Eclair.jpg", "img_0003.jpg", "IMG_0010.JPG", "Zebra.png",
    "[y].jpg", "_x.jpg",                   // after every letter, as capitals are compared
    "Äpfel.jpg", "éclair.jpg",             // U+00C4, U+00C9 (é upper-cased)
    "图片.jpg", "照片.png",                 // U+56FE, U+7167
    "😀.png", "ｚ.png",                     // code units: D83D before FF3A (Ｚ)
};

// Names in a scrambled order: neither the order of names nor its reverse, so that no file
// system's own listing order matches it by chance.
QStringList scrambled(const QStringList& names) {
    const qsizetype n = names.size();
    qsizetype step = 7;  // a step prime to n visits every name once
    while (std::gcd(step, n) != 1) step += 2;
    QStringList out;
    for (qsizetype i = 0; i < n; ++i) out << names.at((i * step + 3) % n);
    return out;
}

TEST(NameOrder, UpperCasedCodeUnitsThenBytes) {
    QStringList reversed = kNameOrder;
    std::reverse(reversed.begin(), reversed.end());
    for (const QStringList& in : {kNameOrder, reversed, scrambled(kNameOrder)})
        EXPECT_EQ(sortByName(in), kNameOrder) << in.join(' ').toStdString();
}

TEST(NameOrder, NamesThatAreNoUtf8OrderByTheirBytes) {
    // Each bad byte reads as U+FFFD: after "xy" and "x图", and two such names by their bytes.
    const std::vector<std::string> ordered = {"xy.jpg", "x\xe5\x9b\xbe.jpg", "x\xfe.jpg", "x\xff.jpg", "x\xff\xff.jpg"};
    for (int turn = 0; turn < 5; ++turn) {
        std::vector<std::string> in = ordered;
        std::rotate(in.begin(), in.begin() + turn, in.end());
        std::reverse(in.begin(), in.end());
        std::vector<NameKey> keys;
        for (const std::string& n : in) keys.push_back(nameKey(std::string_view(n)));
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> got;
        for (const NameKey& k : keys) got.push_back(k.bytes);
        EXPECT_EQ(got, ordered) << "turn " << turn;
    }
    // Text and bytes give one key.
    EXPECT_EQ(nameKey(QStringLiteral("Äpfel.jpg")).folded, nameKey(std::string_view("\xc3\x84pfel.jpg")).folded);
    EXPECT_EQ(nameKey(QStringLiteral("äpfel.jpg")).folded, nameKey(QStringLiteral("ÄPFEL.JPG")).folded);
}

TEST(Scan, SingleFolderListsNamesInNameOrderWhenANameIsNotANumber) {
    TempWorkDir wd;
    wd.mkpath("pics");
    for (const QString& n : scrambled(kNameOrder)) ASSERT_TRUE(wd.writeText("pics/" + n, "x"));
    ASSERT_TRUE(wd.writeText("pics/notes.txt", "x"));
    EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), kNameOrder);
}

// A camera's folder: the names in order whatever the file system's hash order.
TEST(Scan, CameraFolderInNameOrder) {
    TempWorkDir wd;
    wd.mkpath("pics");
    QStringList expected;
    for (int i = 1; i <= 40; ++i) expected << QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    for (const QString& n : scrambled(expected)) ASSERT_TRUE(wd.writeText("pics/" + n, "x"));
    EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), expected);

    // Names that share a long start, one of them the start of another.
    wd.mkpath("more");
    const QStringList more = {"Photo 1 (copy).jpg", "Photo 1.jpg", "photo 1.jpg.png", "Photo 10.jpg", "photo 2.jpg",
                              "PHOTO 2.JPG.jpg"};
    for (const QString& n : scrambled(more)) ASSERT_TRUE(wd.writeText("more/" + n, "x"));
    EXPECT_EQ(names(collectPictures(wd.file("more"), false)), more);
}

// Numbers first; names of one number come in name order.
TEST(Scan, EqualNumbersComeInNameOrder) {
    TempWorkDir wd;
    wd.mkpath("pics");
    const QStringList expected = {"-2.jpg", "+1.gif", "0001.png", "001.JPG", "01.jpg", "1.bmp", "1.JPEG",
                                  "1.jpg",  "1.png",  "2.jpg",    "10.jpg",  "0100000000000000000000.png",
                                  "100000000000000000000.jpg"};
    for (const QString& n : scrambled(expected)) ASSERT_TRUE(wd.writeText("pics/" + n, "x"));
    EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), expected);
}

TEST(Scan, SubfolderWalkIsTopDownDepthFirstInNameOrder) {
    TempWorkDir wd;
    const QStringList files = {"pics/b.jpg",         "pics/A.jpg",      "pics/a.png",       "pics/10.jpg",
                               "pics/2.jpg",         "pics/Zeta/Y.jpg", "pics/Zeta/x.jpg",  "pics/alpha/z.png",
                               "pics/alpha/deep/a.gif", "pics/Beta/1.bmp", "pics/图/照片.png", "pics/Éte/e.jpg",
                               "pics/beta.jpg",      "pics/alpha/notes.txt"};
    for (const QString& f : scrambled(files)) {
        wd.mkpath(f.section('/', 0, -2));
        ASSERT_TRUE(wd.writeText(f, "x"));
    }
    wd.mkpath("pics/empty");
    // Own pictures first, in name order (no sort by number in the walk), then each
    // subfolder in name order, depth first.
    const QStringList expected = {"pics/10.jpg",       "pics/2.jpg",      "pics/A.jpg",
                                  "pics/a.png",        "pics/b.jpg",      "pics/beta.jpg",
                                  "pics/alpha/z.png",  "pics/alpha/deep/a.gif", "pics/Beta/1.bmp",
                                  "pics/Zeta/x.jpg",   "pics/Zeta/Y.jpg", "pics/Éte/e.jpg",
                                  "pics/图/照片.png"};
    QStringList got = collectPictures(wd.file("pics"), true);
    for (QString& p : got) p = QDir(wd.path()).relativeFilePath(p);
    EXPECT_EQ(got, expected);
}

TEST(Scan, UnreadableFoldersAreSkippedInTheWalk) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempWorkDir wd;
    wd.mkpath("pics/locked");
    ASSERT_TRUE(wd.writeText("pics/1.jpg", "x"));
    ASSERT_TRUE(wd.writeText("pics/locked/2.jpg", "x"));
    QFile::setPermissions(wd.file("pics/locked"), QFileDevice::Permissions());
    EXPECT_EQ(names(collectPictures(wd.file("pics"), true)), QStringList{"1.jpg"});
    QFile::setPermissions(wd.file("pics/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(PageCutting, FullPagesThenTheRest) {
    struct Case {
        int count, pnum;
        QList<int> sizes;
    };
    const Case cases[] = {{31, 30, {30, 1}}, {30, 30, {30}}, {0, 30, {}}, {1, 15, {1}}, {90, 45, {45, 45}}, {46, 45, {45, 1}}};
    for (const Case& c : cases) {
        const PagePlan plan = ini_list(c.count, c.pnum);
        QList<int> sizes;
        int next = 0;
        for (const auto& page : plan) {
            sizes << int(page.size());
            for (int i : page) EXPECT_EQ(i, next++);
        }
        EXPECT_EQ(sizes, c.sizes) << c.count << "/" << c.pnum;
    }
}

TEST(Plist, RoundTripAndBrokenFiles) {
    TempWorkDir wd;
    const PagePlan plan = ini_list(31, 30);
    ASSERT_TRUE(writePlist(wd.file("plist"), plan));
    EXPECT_EQ(readPlist(wd.file("plist")), plan);

    EXPECT_FALSE(readPlist(wd.file("missing")).has_value());
    const QByteArray broken[] = {"", "garbage", "[[1,2],[3", "{\"a\":1}", "[[1,\"x\"]]", "[[-1]]", "[[1.5]]", "[[]]", "[1,2]"};
    for (const QByteArray& b : broken) {
        ASSERT_TRUE(wd.writeText("plist", b));
        EXPECT_FALSE(readPlist(wd.file("plist")).has_value()) << b.toStdString();
    }
    ASSERT_TRUE(wd.writeText("plist", "[]"));
    EXPECT_EQ(readPlist(wd.file("plist")), PagePlan{});
}

// plist is read only as a regular file of a sane size: a FIFO must not block the start
// button, a huge file must not be read into memory.
TEST(Plist, SpecialAndHugeFilesGiveNoPlan) {
    TempWorkDir wd;
    ASSERT_EQ(::mkfifo(QFile::encodeName(wd.file("fifo")).constData(), 0600), 0);
    EXPECT_FALSE(readPlist(wd.file("fifo")).has_value());
    ASSERT_TRUE(wd.mkpath("folder"));
    EXPECT_FALSE(readPlist(wd.file("folder")).has_value());
    // Sparse: takes no room on the disk.
    QFile huge(wd.file("huge"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.write("[[0]") == 4 && huge.resize(qint64(1) << 30));
    huge.close();
    EXPECT_FALSE(readPlist(wd.file("huge")).has_value());
}

class ListFixture : public ::testing::Test {
protected:
    TempWorkDir wd;
    // What the window cycle owns, driven through the start window's own flows; their
    // scans run here at once.
    ConfigFile conf;
    Settings& st = conf.settings;
    Browsing b;
    int emptied = 0;
    EmptyCache emptyCache = [this] {
        ++emptied;
        delete_dirs(mkpath);
    };

    void SetUp() override {
        if (std::optional<ScanRequest> q = loadconf(conf, b)) loadconfScanned(conf, b, scanPictures(*q));
    }
    void pictures(const QString& folder, int n) {
        wd.mkpath(folder);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(wd.writeText(folder + QStringLiteral("/%1.jpg").arg(i), "x"));
    }
    ChangeResult choose(const QString& folder) {
        return changelistScanned(conf, b, scanPictures(changelist(conf, b, folder, emptyCache)));
    }
    DropResult drop(const QStringList& paths) {
        DropRequest r;
        r.paths = paths;
        r.settings = conf.settings;
        r.tz_pic = b.tz_pic;
        r.emptyCache = emptyCache;
        return tz_file(conf, b, runDrop(r));
    }
};

TEST_F(ListFixture, ScansAppendDroppedPicturesWithoutRepeats) {
    pictures("pics", 3);
    b.tz_pic = {wd.file("elsewhere.png"), wd.file("pics") + "/1.jpg"};
    EXPECT_EQ(choose(wd.file("pics")).count, 4);
    EXPECT_EQ(b.n_pics_dict.last(), wd.file("elsewhere.png"));
    EXPECT_EQ(b.n_pics_dict.count(wd.file("pics") + "/1.jpg"), 1);
    EXPECT_EQ(takeScan(conf, b, scanPictures(scanRequest(st, b, QString()))), 0);
    EXPECT_TRUE(b.n_pics_dict.isEmpty());
}

TEST_F(ListFixture, ChangelistEmptiesTheCacheAndResetsThePage) {
    pictures("pics", 31);
    wd.mkpath("pictemp");
    ASSERT_TRUE(wd.writeText("pictemp/0.jpg", "old thumbnail"));
    b.y_ini = 4;
    b.clear_pic = 1;
    const ScanRequest q = changelist(conf, b, wd.file("pics"), emptyCache);
    EXPECT_EQ(emptied, 0) << "the cache is emptied with the scan, beside the window";
    EXPECT_EQ(st.pic_dir, wd.file("pics"));
    EXPECT_EQ(b.y_ini, 0);
    const ChangeResult r = changelistScanned(conf, b, scanPictures(q));
    EXPECT_EQ(emptied, 1);
    EXPECT_FALSE(QFile::exists(wd.file("pictemp/0.jpg")));
    EXPECT_EQ(r.count, 31);
    EXPECT_TRUE(r.enableStart);
    EXPECT_EQ(b.clear_pic, 0);
    EXPECT_EQ(st.pics_len, 31);
    const auto plan = readPlist(wd.file("pictemp/plist"));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->size(), 2);
    EXPECT_EQ(parseSettings([&] {
                  QFile f(wd.file("config.ini"));
                  f.open(QIODevice::ReadOnly);
                  return f.readAll();
              }())->pics_len,
              31);
}

TEST_F(ListFixture, ChangelistOnAnEmptyFolderKeepsTheDeletionFlag) {
    wd.mkpath("empty");
    b.clear_pic = 1;
    const ChangeResult r = choose(wd.file("empty"));
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.enableStart);
    EXPECT_EQ(b.clear_pic, 1);
    EXPECT_EQ(st.pic_dir, wd.file("empty"));
}

TEST_F(ListFixture, DropsOfFoldersPicturesAndOtherFiles) {
    pictures("pics", 2);
    wd.mkpath("onlysub/sub");
    ASSERT_TRUE(wd.writeText("onlysub/sub/1.jpg", "x"));
    ASSERT_TRUE(wd.writeText("notes.txt", "x"));

    // A picture before any folder: label says so, the list stays empty.
    DropResult r = drop({wd.file("a.png")});
    EXPECT_EQ(r.folderLabel, kHandPicked);
    EXPECT_TRUE(r.folderLabelBlue);
    EXPECT_EQ(r.count, 0);

    // Folder whose pictures all lie in subfolders: refused, also with the toggle on.
    st.ml_son = 1;
    r = drop({wd.file("onlysub")});
    EXPECT_EQ(r.folderLabel, kNoPicturesInDroppedFolder);
    EXPECT_EQ(emptied, 0);
    st.ml_son = 0;

    // The folder joins the dropped picture; a second drop of the same picture does nothing.
    r = drop({wd.file("pics")});
    EXPECT_TRUE(r.startEnabled);
    EXPECT_EQ(r.folderLabel, wd.file("pics"));
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(b.n_pics_dict.last(), wd.file("a.png"));
    const QStringList before = b.n_pics_dict;
    r = drop({wd.file("a.png")});
    EXPECT_TRUE(r.folderLabel.isEmpty());
    EXPECT_FALSE(r.folderLabelBlue);
    EXPECT_EQ(b.n_pics_dict, before);

    r = drop({wd.file("notes.txt")});
    EXPECT_EQ(r.folderLabel, kUnsupportedFile);
    EXPECT_EQ(b.n_pics_dict, before);

    // Two folders at once: both chosen in turn, the second wins; the cache is emptied once,
    // before the one scan.
    pictures("more", 5);
    const int emptiedBefore = emptied;
    r = drop({wd.file("pics"), wd.file("more")});
    EXPECT_EQ(emptied, emptiedBefore + 1);
    EXPECT_EQ(st.pic_dir, wd.file("more"));
    EXPECT_EQ(r.folderLabel, wd.file("more"));
    EXPECT_EQ(r.count, 6);
}

TEST_F(ListFixture, DroppedVideosJoinTheListLikePictures) {
    wd.mkpath("clips");
    ASSERT_TRUE(wd.writeText("clips/IMG_1234.MOV", "x"));
    ASSERT_TRUE(wd.writeText("clips/IMG_1234.HEIC", "x"));
    ASSERT_TRUE(wd.writeText("clip.mp4", "x"));
    DropResult r = drop({wd.file("clip.mp4")});
    EXPECT_EQ(r.folderLabel, kHandPicked);
    EXPECT_EQ(b.tz_pic, QStringList{wd.file("clip.mp4")});
    // A folder of an iPhone's pair: both files, as stored.
    r = drop({wd.file("clips")});
    EXPECT_EQ(r.folderLabel, wd.file("clips"));
    EXPECT_EQ(b.n_pics_dict,
              (QStringList{wd.file("clips") + "/IMG_1234.HEIC", wd.file("clips") + "/IMG_1234.MOV", wd.file("clip.mp4")}));
}

TEST_F(ListFixture, ToggleSavesAndResetsLabelsWhenSwitchedOffWithPictures) {
    pictures("pics", 2);
    choose(wd.file("pics"));
    ToggleResult t = ml_all(conf, false);
    EXPECT_EQ(t.ml_son, 1);
    EXPECT_FALSE(t.resetLabels);
    auto readBack = [&] {
        QFile f(wd.file("config.ini"));
        f.open(QIODevice::ReadOnly);
        return *parseSettings(f.readAll());
    };
    EXPECT_EQ(readBack().ml_son, 1);

    t = ml_all(conf, false);
    EXPECT_EQ(t.ml_son, 0);
    EXPECT_TRUE(t.resetLabels);
    EXPECT_EQ(st.pic_dir, wd.file("pics")) << "the folder is kept for the next start window";
    EXPECT_EQ(readBack().ml_son, 0);

    ml_all(conf, true);
    t = ml_all(conf, true);
    EXPECT_FALSE(t.resetLabels);
}

// The folder scan reads keys from the names' bytes; numberKey is the rule. Over a mix of
// spellings (blanks, signs, underscores, leading zeros, long and Unicode numbers, names
// without a number) both must order alike, equal keys in listing order.
TEST(SortByNumber, AgreesWithTheKeyRuleOnManySpellings) {
    const QStringList parts = {"0",  "7",    "007",  "-7", "+7",     " 12 ", "1_2",  "12",  "-0", "１２",
                               "99999999999999999999", "-99999999999999999999", "999999999999999999",
                               "1000000000000000000", "-1000000000000000000", "\t3", "3\u00a0", "٣"};
    QStringList names;
    for (int i = 0; i < 400; ++i)
        names << parts.at((i * 7 + i / 3) % parts.size()) + (i % 2 ? ".jpg" : QStringLiteral(".%1.png").arg(i));
    auto reference = [](const QStringList& in) {
        QList<std::pair<NumberKey, QString>> keyed;
        for (const QString& n : in) keyed.append({*numberKey(n), n});
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList out;
        for (const auto& [k, n] : keyed) out << n;
        return out;
    };
    EXPECT_EQ(sortByNumber(names), reference(names));
    names << "cover.jpg";
    EXPECT_EQ(sortByNumber(names), names);
}

// Keys the folder scan reads from raw names must follow numberKey's rule exactly: a
// double underscore is no number (single underscores between digits are), and keys of
// 18 digits, the most the scan holds in one 64-bit number, differ in their last digit.
// Each case lists its names in the order expected; the scan lists a scrambled folder,
// sortByNumber gets the names in the order given by `in` (equal keys keep that order).
TEST(SortByNumber, UnderscoresAndEighteenDigitKeysInTheScanAndTheSort) {
    struct Case {
        const char* what;
        QStringList in;
        QStringList expected;
    };
    const Case cases[] = {
        // Not every name is a number: nothing moves in the sort, the scan goes by name.
        {"double underscore", {"1__0.jpg", "2.jpg", "10.jpg"}, {"10.jpg", "1__0.jpg", "2.jpg"}},
        // The single underscore reads as 10, after the other 10 by name in the scan.
        {"single underscore", {"10.jpg", "2.jpg", "1_0.jpg"}, {"2.jpg", "10.jpg", "1_0.jpg"}},
        // Equal as doubles (or cut to fewer digits), where their names sort the other way.
        {"18 digits", {"0123456789012345679.jpg", "123456789012345678.jpg"},
         {"123456789012345678.jpg", "0123456789012345679.jpg"}},
        {"18 digits, negative", {"-0123456789012345678.jpg", "-123456789012345679.jpg"},
         {"-123456789012345679.jpg", "-0123456789012345678.jpg"}},
        {"18 and 19 digits", {"1000000000000000000.jpg", "999999999999999999.jpg"},
         {"999999999999999999.jpg", "1000000000000000000.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool allNumbers = std::all_of(c.in.begin(), c.in.end(), [](const QString& n) { return numberKey(n).has_value(); });
        EXPECT_EQ(sortByNumber(c.in), allNumbers ? c.expected : c.in);
        TempWorkDir wd;
        wd.mkpath("pics");
        for (const QString& n : scrambled(c.expected)) ASSERT_TRUE(wd.writeText("pics/" + n, "x"));
        EXPECT_EQ(names(collectPictures(wd.file("pics"), false)), c.expected);
    }
    EXPECT_FALSE(numberKey(QStringLiteral("1__0.jpg")).has_value());
}

namespace {

// True while this process holds the folder open: a listing of it is under way.
bool folderHeldOpen(const QString& canonicalDir) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == canonicalDir) return true;
    return false;
}

}  // namespace

// A newer scan (another folder chosen while a huge one is read) stops the older scan while
// it still lists the folder, not once the listing is over: the older scan is asked while
// the folder is open, and then stops and writes nothing.
TEST(Scan, ANewerRequestStopsAScanStillListing) {
    TempWorkDir wd;
    wd.mkpath("pics");
    const QString dir = QFileInfo(wd.file("pics")).canonicalFilePath();
    const int count = kScanCancelEvery + kScanCancelEvery / 4;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(dir + QStringLiteral("/%1.jpg").arg(i));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
    }
    ASSERT_FALSE(folderHeldOpen(dir));
    ScanRequest q;
    q.pic_dir = dir;
    q.plistFile = wd.file("cache/plist");
    const quint64 ticket = 1;
    quint64 latest = ticket;
    int askedWhileListing = 0;
    const ScanResult r = scanPictures(q, [&] {
        if (folderHeldOpen(dir)) {
            ++askedWhileListing;
            latest = ticket + 1;  // the newer request arrives now
        }
        return latest != ticket;
    });
    EXPECT_GT(askedWhileListing, 0);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.list.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(wd.file("cache/plist")));
    // Not called off, the same folder is listed whole.
    EXPECT_EQ(scanPictures(q).list.size(), count);
}

// A name that is not UTF-8 has no text that opens it: the scan lists what Qt lists.
TEST(Scan, NamesThatAreNotUtf8AreLeftOutAsQtDoes) {
    TempWorkDir wd;
    wd.mkpath("pics");
    const QByteArray raw = QFile::encodeName(wd.file("pics")) + "/\xff\xfe 2.jpg";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(wd.writeText("pics/1.jpg", "x"));
    EXPECT_EQ(collectPictures(wd.file("pics"), false), QStringList{wd.file("pics") + "/1.jpg"});
    EXPECT_EQ(collectPictures(wd.file("pics"), true), QStringList{wd.file("pics") + "/1.jpg"});
}

// plist keeps the form earlier versions wrote and read (compact JSON), and the plan
// held from the last read gives way to every new file.
TEST(Plist, CompactJsonAndNoStalePlan) {
    TempWorkDir wd;
    const PagePlan plan = ini_list(65, 30);
    ASSERT_TRUE(writePlist(wd.file("plist"), plan));
    QFile f(wd.file("plist"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonArray pages;
    for (const auto& page : plan) {
        QJsonArray a;
        for (int i : page) a.append(i);
        pages.append(a);
    }
    EXPECT_EQ(f.readAll(), QJsonDocument(pages).toJson(QJsonDocument::Compact));

    const QByteArray spaced[] = {"[ [0, 1] ,\n [2] ]", "[[0,1],[2.0]]", "[[0,1],[2e0]]"};
    for (const QByteArray& b : spaced) EXPECT_EQ(parsePlist(b), (PagePlan{{0, 1}, {2}})) << b.toStdString();
    const QByteArray bad[] = {"[[01]]", "[[0,1]] x", "[[2147483648]]", "[[0,]]", "[[+1]]"};
    for (const QByteArray& b : bad) EXPECT_FALSE(parsePlist(b).has_value()) << b.toStdString();

    for (int count : {3, 4, 31, 3}) {
        ASSERT_TRUE(writePlist(wd.file("plist"), ini_list(count, 30)));
        EXPECT_EQ(readPlist(wd.file("plist")), ini_list(count, 30)) << count;
    }
    ASSERT_TRUE(wd.writeText("plist", "garbage"));
    EXPECT_FALSE(readPlist(wd.file("plist")).has_value());
}

// A scan called off writes nothing; a finished one writes plist and hands its list over.
TEST(Scan, ACancelledScanWritesNothing) {
    TempWorkDir wd;
    wd.mkpath("pics");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(wd.writeText(QStringLiteral("pics/%1.jpg").arg(i), "x"));
    ScanRequest q;
    q.pic_dir = wd.file("pics");
    q.plistFile = wd.file("cache/plist");
    q.tz_pic = {wd.file("pics") + "/2.jpg", wd.file("x.png")};
    const ScanResult off = scanPictures(q, [] { return true; });
    EXPECT_TRUE(off.cancelled);
    EXPECT_TRUE(off.list.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(wd.file("cache/plist")));
    const ScanResult done = scanPictures(q);
    EXPECT_FALSE(done.cancelled);
    EXPECT_TRUE(done.plistWritten);
    EXPECT_EQ(done.list.size(), 6);
    EXPECT_EQ(done.list.last(), wd.file("x.png"));
    EXPECT_EQ(readPlist(wd.file("cache/plist")), ini_list(6, 30));
}

// The thumbnail folder planted as a link (to a folder, or dangling): the scan writes
// nothing through it; the link is replaced by a folder of the program's own.
TEST(Scan, ALinkedCacheFolderIsReplacedNotWrittenThrough) {
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a folder");
        TempWorkDir wd;
        wd.mkpath("pics");
        ASSERT_TRUE(wd.writeText("pics/1.jpg", "x"));
        wd.mkpath("elsewhere");
        ASSERT_TRUE(QFile::link(wd.file(dangling ? "gone" : "elsewhere"), wd.file("cache")));
        ScanRequest q;
        q.pic_dir = wd.file("pics");
        q.plistFile = wd.file("cache/plist");
        const ScanResult r = scanPictures(q);
        EXPECT_TRUE(QDir(wd.file("elsewhere")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(wd.file("gone")));
        const QFileInfo cache(wd.file("cache"));
        EXPECT_FALSE(cache.isSymLink());
        EXPECT_TRUE(cache.isDir());
        EXPECT_TRUE(r.plistWritten);
        EXPECT_EQ(readPlist(wd.file("cache/plist")), ini_list(1, 30));
    }
}
