// The display file nscr: its six elements, the choice of a display and the reading at
// each start-window build, on one offscreen monitor of 1600 x 900.
#include "base/displayfile.h"

#include "support/testsupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace glimora;

namespace {

// One GUI application for the whole test program, on a single known monitor.
void ensureApp() {
    // A static initialiser builds the application once per process. The offscreen platform reads a
    // JSON layout with one 1600 x 900 screen at the origin, so every test sees the same primary
    // display.
    static QGuiApplication* app = [] {
        // Static, so the layout file outlives the lambda for as long as the application exists.
        static QTemporaryFile layout;
        layout.open();
        layout.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,
                         "screens": [{"name": "Only", "x": 0, "y": 0, "width": 1600, "height": 900,
                                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        layout.flush();
        // The platform is chosen when the application is built, so this variable must be set
        // before the constructor below.
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + layout.fileName()).toLocal8Bit());
        // QGuiApplication keeps references to argc and argv, so both need static storage to
        // outlive it.
        static int argc = 1;
        static char name[] = "displayfile_test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

class DisplayFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        // These checks guard the fixed screen that every expected value below is derived from.
        ASSERT_EQ(QGuiApplication::screens().size(), 1);
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1600, 900));
    }

    // A missing or unreadable nscr reads as an empty array, the same as an empty file.
    QByteArray nscrBytes() const {
        QFile f(dir.file(kDisplayFile));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // State as a previous start window may have left it.
    static DisplayChoice staleState() {
        DisplayChoice st;
        st.pw_root = 111;
        st.ph_root = 222;
        st.show_x = 333;
        st.show_y = 444;
        st.nscr_show = 5;
        return st;
    }

    test::TempWorkDir dir;
};

// The elements in order are width, height, chosen display, left edge, top edge, then the monitor
// list. A negative top edge such as -56 is kept.
TEST_F(DisplayFileTest, SerialisedChoiceHasSixElementsInOrderAndReadsBack) {
    DisplayChoice c;
    c.pw_root = 1280;
    c.ph_root = 1024;
    c.nscr_show = 1;
    c.show_x = 1920;
    c.show_y = -56;
    c.monitors = {QRect(0, 0, 1920, 1080), QRect(1920, -56, 1280, 1024)};

    const QByteArray bytes = serializeDisplay(c);
    const QJsonArray a = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(a.size(), 6);
    EXPECT_EQ(a.at(0).toInt(), 1280);
    EXPECT_EQ(a.at(1).toInt(), 1024);
    EXPECT_EQ(a.at(2).toInt(), 1);
    EXPECT_EQ(a.at(3).toInt(), 1920);
    EXPECT_EQ(a.at(4).toInt(), -56);
    // The monitor list holds one record per rectangle, and parseDisplay turns them back into equal
    // QRects.
    ASSERT_EQ(a.at(5).toArray().size(), 2);

    const auto back = parseDisplay(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pw_root, 1280);
    EXPECT_EQ(back->ph_root, 1024);
    EXPECT_EQ(back->nscr_show, 1);
    EXPECT_EQ(back->show_x, 1920);
    EXPECT_EQ(back->show_y, -56);
    EXPECT_EQ(back->monitors, c.monitors);
}

TEST_F(DisplayFileTest, GarbageIsRejected) {
    // Rejection covers syntax, element count, JSON types, numbers that are not whole or too large,
    // zero or negative sizes, and widths with no room for columns. Widths 4 and 79 fail here,
    // while 80 passes in NarrowestDisplayWithColumnsIsAccepted.
    const char* const cases[] = {
        "",
        "   ",
        "garbage",
        "\x80\x03]q\x00(M\x80\x07M8\x04K\x01M\x80\x07K\x00]q\x01e.",  // someone else's binary format
        "{}",
        "[]",
        "[1920, 1080, 0, 0]",                                                               // too short
        "[1920, 1080, 0, 0, 0, [], 7]",                                                     // too long
        "[1920, 1080, 0, 0, 0, [{\"x\": 0, \"y\": 0, \"width\": 1920, \"height\": 1080}]",  // truncated
        "[\"1920\", 1080, 0, 0, 0, []]",  // text where a number belongs
        "[1920.5, 1080, 0, 0, 0, []]",    // not whole
        "[0, 1080, 0, 0, 0, []]",         // no width
        "[1920, -1080, 0, 0, 0, []]",     // negative height
        "[1e12, 1080, 0, 0, 0, []]",      // absurd width
        "[1920, 1080, -1, 0, 0, []]",     // negative position
        "[1920, 1080, 0, 0, 0, {}]",      // monitor list not a list
        "[1920, 1080, 0, 0, 0, [{\"x\": 0, \"y\": 0, \"width\": 0, \"height\": 1080}]]",
        "[1920, 1080, 0, 0, 0, [[0, 0, 1920, 1080]]]",  // record without names
        "[null, null, null, null, null, null]",
        "[1e300, 1080, 0, 0, 0, []]",  // beyond every integer type
        "[1920, 1080, 0, -1e300, 0, []]",
        "[1920, 1080, 1e300, 0, 0, []]",
        "[1920, 1080, 0, 0, 0, [{\"x\": 1e300, \"y\": 0, \"width\": 1920, \"height\": 1080}]]",
        "[4, 1080, 0, 0, 0, [{\"x\": 0, \"y\": 0, \"width\": 4, \"height\": 1080}]]",  // no room for columns
        "[79, 1080, 0, 0, 0, []]",
    };
    for (const char* bytes : cases) {
        EXPECT_FALSE(parseDisplay(QByteArray(bytes)).has_value()) << bytes;
    }
}

// Without nscr, the primary screen's geometry replaces the stale values and display 0 is chosen.
TEST_F(DisplayFileTest, WithoutFileThePrimaryDisplayIsUsed) {
    DisplayChoice st = staleState();
    loadDisplayGeometry(st);
    EXPECT_EQ(st.pw_root, 1600);
    EXPECT_EQ(st.ph_root, 900);
    EXPECT_EQ(st.show_x, 0);
    EXPECT_EQ(st.nscr_show, 0);
    EXPECT_FALSE(QFile::exists(dir.file(kDisplayFile))) << "reading never creates the file";
}

TEST_F(DisplayFileTest, BrokenOrOutOfRangeFileFallsBackToThePrimaryDisplay) {
    // Every case must give the primary display: empty, plain text, a cut-off array, 64 KiB of NUL
    // bytes, a 4-pixel width, a file padded past 1 MiB, and a stored index 1 with only one monitor
    // present.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("not a display file"),
        QByteArray("[1280, 1024, 1, 1920, 0, [{\"x\": 0, \"y\": 0, \"wid"),
        QByteArray(1 << 16, '\0'),
        // A display of 4 pixels: five columns, or even two, would have no width.
        QByteArray("[4, 900, 0, 0, 0, [{\"x\": 0, \"y\": 0, \"width\": 4, \"height\": 900}]]"),
        // Too large to be a display file.
        QByteArray("[1280, 1024, 0, 0, 0, []]") + QByteArray(1 << 20, ' '),
        // A second display was chosen; it has been unplugged since.
        QByteArray("[1280, 1024, 1, 1920, 0, [{\"x\": 0, \"y\": 0, \"width\": 1600, \"height\": 900},"
                   "{\"x\": 1920, \"y\": 0, \"width\": 1280, \"height\": 1024}]]"),
    };
    for (const QByteArray& bytes : cases) {
        ASSERT_TRUE(dir.writeText(kDisplayFile, bytes));
        DisplayChoice st = staleState();
        loadDisplayGeometry(st);
        EXPECT_EQ(st.pw_root, 1600) << bytes.left(40).constData();
        EXPECT_EQ(st.ph_root, 900);
        EXPECT_EQ(st.show_x, 0);
        EXPECT_EQ(st.nscr_show, 0);
        EXPECT_EQ(nscrBytes(), bytes) << "reading leaves the file as it is";
    }
}

// A FIFO or a folder named nscr must not stop the start window: the primary display.
TEST_F(DisplayFileTest, SpecialFilesFallBackToThePrimaryDisplayWithoutBlocking) {
    // A FIFO opened for reading would wait for a writer, so the load must return the primary
    // display without opening it that way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(kDisplayFile)).constData(), 0600), 0);
    DisplayChoice st = staleState();
    loadDisplayGeometry(st);
    EXPECT_EQ(st.pw_root, 1600);
    EXPECT_EQ(st.show_x, 0);
    // Removing the FIFO frees the name so it can become a folder for the second half.
    ASSERT_TRUE(QFile::remove(dir.file(kDisplayFile)));

    ASSERT_TRUE(dir.mkpath(kDisplayFile));
    DisplayChoice again = staleState();
    loadDisplayGeometry(again);
    EXPECT_EQ(again.pw_root, 1600);
    EXPECT_EQ(again.ph_root, 900);
}

// The smallest display that still has columns is used as written.
TEST_F(DisplayFileTest, NarrowestDisplayWithColumnsIsAccepted) {
    // Width 80 is the smallest accepted, since 79 is rejected. The empty monitor list and the left
    // edge of 5 are also taken as written.
    ASSERT_TRUE(dir.writeText(kDisplayFile, "[80, 60, 0, 5, 0, []]"));
    DisplayChoice st = staleState();
    loadDisplayGeometry(st);
    EXPECT_EQ(st.pw_root, 80);
    EXPECT_EQ(st.ph_root, 60);
    EXPECT_EQ(st.show_x, 5);
}

TEST_F(DisplayFileTest, StoredChoiceWithinTheMonitorsIsUsedAsWritten) {
    // Written when the one monitor had another resolution: the stored values win.
    DisplayChoice c;
    c.pw_root = 1024;
    c.ph_root = 768;
    c.nscr_show = 0;
    c.show_x = 12;
    c.show_y = 34;
    c.monitors = {QRect(12, 34, 1024, 768)};
    ASSERT_TRUE(dir.writeText(kDisplayFile, serializeDisplay(c)));

    DisplayChoice st = staleState();
    loadDisplayGeometry(st);
    EXPECT_EQ(st.pw_root, 1024);
    EXPECT_EQ(st.ph_root, 768);
    EXPECT_EQ(st.show_x, 12);
    EXPECT_EQ(st.nscr_show, 0);
    EXPECT_EQ(st.show_y, 444) << "the top edge is not read at start-up";
}

TEST_F(DisplayFileTest, WithOneMonitorTheChoiceIsAlwaysTheFirst) {
    // Any requested index, whether in range, too large or negative, ends at display 0 with one
    // monitor. nscr_set returns the monitor list and fills the state from the chosen monitor.
    for (int wanted : {0, 1, 7, -3}) {
        DisplayChoice st = staleState();
        const QList<QRect> monitors = nscr_set(st, wanted);
        ASSERT_EQ(monitors, QList<QRect>{QRect(0, 0, 1600, 900)}) << wanted;
        EXPECT_EQ(st.nscr_show, 0);
        EXPECT_EQ(st.pw_root, 1600);
        EXPECT_EQ(st.ph_root, 900);
        EXPECT_EQ(st.show_x, 0);
        EXPECT_EQ(st.show_y, 0);

        // nscr_set also writes nscr, and that file parses back to the same choice and monitor
        // list.
        const auto stored = parseDisplay(nscrBytes());
        ASSERT_TRUE(stored.has_value()) << wanted;
        EXPECT_EQ(stored->nscr_show, 0);
        EXPECT_EQ(stored->pw_root, 1600);
        EXPECT_EQ(stored->ph_root, 900);
        EXPECT_EQ(stored->show_x, 0);
        EXPECT_EQ(stored->show_y, 0);
        EXPECT_EQ(stored->monitors, monitors);
    }
}

TEST_F(DisplayFileTest, ChoosingReplacesABrokenFileAndTheNextBuildReadsIt) {
    // A truncated array sits in the file before the choice. nscr_set overwrites it with a valid
    // file rather than keeping it or refusing to write.
    ASSERT_TRUE(dir.writeText(kDisplayFile, QByteArray("[1, 2, 3")));
    DisplayChoice chooser = staleState();
    nscr_set(chooser, 0);

    DisplayChoice st = staleState();
    loadDisplayGeometry(st);
    EXPECT_EQ(st.pw_root, 1600);
    EXPECT_EQ(st.ph_root, 900);
    EXPECT_EQ(st.nscr_show, 0);
    EXPECT_TRUE(parseDisplay(nscrBytes()).has_value());
}

}  // namespace
