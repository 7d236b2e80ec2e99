// The window side of marks and favourites (button colours as drawn, the questions, the
// deletion flow on leaving, leaving for the folder), the screen snapshot and the
// companion launch.
#include "widgets/session.h"
#include "widgets/kit.h"
#include "app/cycle.h"
#include "base/seams.h"
#include "widgets/markactions.h"
#include "library/marks.h"
#include "browser/snapshot.h"
#include <QColorSpace>
#include "widgets/screenprofile.h"
#include "support/testsupport.h"
#include "support/uisupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace glimora;
using glimora::test::readAll;
using glimora::test::writeBytes;

namespace {

const QString kAccent = QStringLiteral("#FB4F93");

// Waits until the favourites copies asked for have been made and reported.
bool copiesDone() {
    return QTest::qWaitFor([] { return !favouriteCopiesPending(test::session()); }, 30000);
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// What a button shows: the colour of its face beside the text, and how many pixels are
// drawn exactly in a given text colour.
struct Look {
    QColor face;
    int textPixels = 0;
};

Look lookOf(QAbstractButton* b, const QColor& text) {
    b->ensurePolished();
    const QImage img = b->grab().toImage();
    Look look;
    look.face = img.pixelColor(6, img.height() / 2);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).rgb() == text.rgb())
                ++look.textPixels;
    return look;
}

// Records what the program asks the desktop to open, and which main windows existed at
// that moment.
// Holds a worker at a test hook until released, and notes whether the hook ran on the
// window thread (where it would stop the window for ten seconds).
struct HeldWorker {
    QSemaphore held, release;
    std::atomic<bool> onWindowThread{true};
    void arrive() {
        onWindowThread = QThread::currentThread() == qApp->thread();
        held.release();
        release.tryAcquire(1, 10000);
    }
    bool arrived() { return held.tryAcquire(1, 10000); }
};

struct Opened {
    QString target;
    bool isUrl = false;
    bool wallThere = false;
    bool startThere = false;
    int inTrash = 0;  // files in the trash at that moment
};

}  // namespace

class MarkActionsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TempWorkDir> cwd_;
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QTemporaryDir> pics_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    QList<Opened> opened_;
    QByteArray oldHome_;

    QString picture(const QString& rel, const QByteArray& bytes) {
        const QString p = pics_->filePath(rel);
        writeBytes(p, bytes);
        return p;
    }
    QString trashFiles() const { return home_->path() + QStringLiteral("/.local/share/Trash/files"); }

    // Stands in for the wall: the buttons' main window, through which they find the session.
    std::unique_ptr<SessionWindow> host_;

    std::unique_ptr<QPushButton> button(const QString& text) {
        auto b = std::make_unique<QPushButton>(text, host_.get());
        b->resize(120, 40);
        return b;
    }

private slots:
    void initTestCase() {
        oldHome_ = qgetenv("HOME");
        setSnapshotDelay(test::session(), 0);
    }
    void cleanupTestCase() {
        qputenv("HOME", oldHome_);
        setSnapshotDelay(test::session(), 500);
    }

    void init() {
        cwd_ = std::make_unique<test::TempWorkDir>();
        home_ = std::make_unique<QTemporaryDir>();
        pics_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(home_->path()));
        qunsetenv("XDG_DATA_HOME");
        dialogs_ = test::installScriptedDialogs();
        opened_.clear();
        setDesktopOpener([this](const QString& target, bool isUrl) {
            opened_.append({target, isUrl, test::cycle().wallWindow() != nullptr, test::cycle().startWindow() != nullptr,
                            int(entries(trashFiles()).size())});
            return true;
        });
        setClock([] { return QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)); });
        Session& st = test::session();
        host_ = std::make_unique<SessionWindow>(st, nullptr, Qt::Window);
        st.browsing.pic_del.clear();
        st.browsing.clear_pic = 0;
        st.settings().del_ts = 0;
        st.settings().color = 2;  // kAccent
    }
    void cleanup() {
        test::cycle().endProgram();  // whatever main window a test left open
        QTRY_VERIFY(!test::cycle().wallWindow() && !test::cycle().startWindow());
        setClock({});
        setDesktopOpener({});
        setDialogs(nullptr);
        host_.reset();
        cwd_.reset();
    }

    // Wall cell "标记删除": marked white with accent text, unmarked back to accent/white.
    void wallMarkToggles() {
        const QString path = QStringLiteral("/pics/a.jpg");
        auto b = button(QStringLiteral("标记删除"));
        styleWallMarkButton(b.get(), false, kAccent);

        del_pic_full(b.get(), path);
        QCOMPARE(test::session().browsing.pic_del, QStringList{path});
        QCOMPARE(buttonColours(b.get()).background, QStringLiteral("white"));
        QCOMPARE(buttonColours(b.get()).text, kAccent);
        Look look = lookOf(b.get(), QColor(kAccent));
        QCOMPARE(look.face, QColor(Qt::white));
        QVERIFY(look.textPixels > 0);

        del_pic_full(b.get(), path);
        QVERIFY(test::session().browsing.pic_del.isEmpty());
        QCOMPARE(buttonColours(b.get()).background, kAccent);
        QCOMPARE(buttonColours(b.get()).text, QStringLiteral("white"));
        look = lookOf(b.get(), QColor(Qt::white));
        QCOMPARE(look.face, QColor(kAccent));
        QVERIFY(look.textPixels > 0);
    }

    // Viewer "标记删除": white on accent when opened, white with red text when marked,
    // grey text on accent once unmarked again; a marked picture opens white/red.
    void viewerMarkColours() {
        const QString path = QStringLiteral("/pics/b.jpg");
        auto b = button(QStringLiteral("标记删除"));
        styleViewerMarkButton(b.get(), isMarked(test::session().browsing, path), false, kAccent);
        QCOMPARE(lookOf(b.get(), Qt::white).face, QColor(kAccent));

        del_pic(b.get(), b.get(), path);
        QVERIFY(isMarked(test::session().browsing, path));
        Look look = lookOf(b.get(), QColor(Qt::red));
        QCOMPARE(look.face, QColor(Qt::white));
        QVERIFY(look.textPixels > 0);

        // The viewer opened again on the marked picture.
        auto again = button(QStringLiteral("标记删除"));
        styleViewerMarkButton(again.get(), isMarked(test::session().browsing, path), false, kAccent);
        QCOMPARE(lookOf(again.get(), Qt::red).face, QColor(Qt::white));

        del_pic(again.get(), again.get(), path);
        QVERIFY(!isMarked(test::session().browsing, path));
        look = lookOf(again.get(), QColor(colours::hifg));
        QCOMPARE(look.face, QColor(kAccent));
        QVERIFY(look.textPixels > 0);
        QCOMPARE(lookOf(again.get(), Qt::white).textPixels, 0);

        // The x key without a bar button: the mark still toggles.
        del_pic(host_.get(), nullptr, path);
        QVERIFY(isMarked(test::session().browsing, path));
    }

    // Wall cell "收藏保存": recoloured on every press; the second press copies nothing.
    void wallFavourite() {
        const QString a = picture(QStringLiteral("one/a.jpg"), "first");
        const QString twin = picture(QStringLiteral("two/a.jpg"), "twin");
        auto b = button(QStringLiteral("收藏保存"));
        styleWallFavouriteButton(b.get(), false, kAccent);
        QCOMPARE(lookOf(b.get(), Qt::white).face, QColor(kAccent));

        like_cop_num(b.get(), a);
        QVERIFY(copiesDone());
        QCOMPARE(readAll(cwd_->file("mylike/a.jpg")), QByteArray("first"));
        QCOMPARE(buttonColours(b.get()).background, QStringLiteral("white"));
        QCOMPARE(buttonColours(b.get()).text, kAccent);
        QCOMPARE(lookOf(b.get(), QColor(kAccent)).face, QColor(Qt::white));

        auto other = button(QStringLiteral("收藏保存"));
        styleWallFavouriteButton(other.get(), false, kAccent);
        like_cop_num(b.get(), a);
        like_cop_num(other.get(), twin);
        QVERIFY(copiesDone());
        QCOMPARE(buttonColours(other.get()).background, QStringLiteral("white"));
        QCOMPARE(entries(cwd_->file("mylike")), QStringList{QStringLiteral("a.jpg")});
        QCOMPARE(readAll(cwd_->file("mylike/a.jpg")), QByteArray("first"));
        QVERIFY(dialogs_->questions.isEmpty());
    }

    // Viewer "收藏保存": the first copy under the own name, then a question and the
    // time-stamped name; never an overwrite.
    void viewerFavourite() {
        const QString a = picture(QStringLiteral("a.jpg"), "a-content");
        auto b = button(QStringLiteral("收藏保存"));
        styleWallFavouriteButton(b.get(), false, kAccent);

        like_cop(host_.get(), b.get(), a);
        QVERIFY(copiesDone());
        QVERIFY(dialogs_->questions.isEmpty());
        QCOMPARE(readAll(cwd_->file("mylike/a.jpg")), QByteArray("a-content"));
        QCOMPARE(b->text(), QStringLiteral("复制已完成"));
        QVERIFY(!b->isEnabled());
        QCOMPARE(lookOf(b.get(), Qt::white).face, QColor(Qt::white));

        const QString question = QStringLiteral("复制提示|文件重名或是图片已复制过，将文件更名后完成复制？");
        dialogs_->answers = {false};
        like_cop(host_.get(), nullptr, a);
        QVERIFY(copiesDone());
        QCOMPARE(dialogs_->questions, QStringList{question});
        QCOMPARE(entries(cwd_->file("mylike")), QStringList{QStringLiteral("a.jpg")});

        dialogs_->answers = {true, true};
        like_cop(host_.get(), nullptr, a);  // the f key after the button is disabled
        like_cop(host_.get(), nullptr, a);  // again within the same second
        QVERIFY(copiesDone());
        QCOMPARE(dialogs_->questions.size(), 3);
        QCOMPARE(entries(cwd_->file("mylike")),
                 (QStringList{QStringLiteral("a.jpg"), QStringLiteral("a_重命名20250102_030405.jpg"),
                              QStringLiteral("a_重命名20250102_030405_2.jpg")}));
        QCOMPARE(readAll(cwd_->file("mylike/a_重命名20250102_030405.jpg")), QByteArray("a-content"));
        QCOMPARE(readAll(cwd_->file("mylike/a.jpg")), QByteArray("a-content"));
    }

    // The copy is made on a worker, the window goes on meanwhile; a press while the
    // first copy of the picture is still being made asks, as it would once it is there.
    void favouriteCopiedOffTheWindowThread() {
        const QString a = picture(QStringLiteral("a.jpg"), "a-content");
        auto b = button(QStringLiteral("收藏保存"));
        HeldWorker worker;
        setBeforeCopyNamed([&](const QString&) { worker.arrive(); });
        like_cop(host_.get(), b.get(), a);
        QVERIFY(worker.arrived());
        QVERIFY(!worker.onWindowThread);
        QVERIFY(favouriteCopiesPending(test::session()));
        QCOMPARE(b->text(), QStringLiteral("收藏保存"));
        QVERIFY(!QFileInfo::exists(cwd_->file("mylike/a.jpg")));

        dialogs_->answers = {false};
        like_cop(host_.get(), nullptr, a);
        QCOMPARE(dialogs_->questions,
                 QStringList{QStringLiteral("复制提示|文件重名或是图片已复制过，将文件更名后完成复制？")});
        worker.release.release();
        QVERIFY(copiesDone());
        setBeforeCopyNamed({});
        QCOMPARE(entries(cwd_->file("mylike")), QStringList{QStringLiteral("a.jpg")});
        QCOMPARE(readAll(cwd_->file("mylike/a.jpg")), QByteArray("a-content"));
        QCOMPARE(b->text(), QStringLiteral("复制已完成"));
    }

    void viewerFavouriteFailedKeepsTheButton() {
        auto b = button(QStringLiteral("收藏保存"));
        like_cop(host_.get(), b.get(), pics_->filePath(QStringLiteral("gone.jpg")));
        QVERIFY(copiesDone());
        QCOMPARE(b->text(), QStringLiteral("收藏保存"));
        QVERIFY(b->isEnabled());
        QVERIFY(dialogs_->questions.isEmpty());
    }

    // Leaving the wall: the question with the number of marks, the run, clear_pic.
    void deletionFlow_data() {
        QTest::addColumn<int>("delTs");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("marks");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("moves");
        QTest::newRow("ask, yes") << 0 << true << true << true << true;
        QTest::newRow("ask, no") << 0 << false << true << true << false;
        QTest::newRow("do not ask") << 1 << false << true << false << true;
        QTest::newRow("no marks") << 0 << true << false << false << false;
    }
    void deletionFlow() {
        QFETCH(int, delTs);
        QFETCH(bool, answer);
        QFETCH(bool, marks);
        QFETCH(bool, asks);
        QFETCH(bool, moves);
        const QString kept = picture(QStringLiteral("kept.jpg"), "kept");
        const QString gone = picture(QStringLiteral("gone.jpg"), "gone");
        Session& st = test::session();
        st.settings().del_ts = delTs;
        if (marks)
            st.browsing.pic_del = {gone, kept};
        QVERIFY(QFile::remove(gone));  // removed outside the program meanwhile
        dialogs_->answers = {answer};

        del_pic_ok(host_.get());
        QVERIFY(st.browsing.pic_del.isEmpty());
        waitForTrash(test::session());

        const QStringList expectedQuestions =
            asks ? QStringList{QStringLiteral("重要提示|当前有【2】张图片被标记删除。您确定要删除被标记的原图么？")}
                 : QStringList{};
        QCOMPARE(dialogs_->questions, expectedQuestions);
        QCOMPARE(QFileInfo::exists(kept), !moves);
        QCOMPARE(entries(trashFiles()), moves ? QStringList{QStringLiteral("kept.jpg")} : QStringList{});
        QCOMPARE(st.browsing.clear_pic, moves ? 1 : 0);
        QVERIFY(st.browsing.pic_del.isEmpty());
    }

    // The pictures go to the trash on a worker; a scan that waits for the trash first
    // no longer finds them.
    void deletionRunsOffTheWindowThread() {
        const QString gone = picture(QStringLiteral("gone.jpg"), "gone");
        Session& st = test::session();
        st.settings().del_ts = 1;
        st.browsing.pic_del = {gone};
        HeldWorker worker;
        setBeforeTrash([&](const QString&) { worker.arrive(); });
        del_pic_ok(host_.get());
        QVERIFY(st.browsing.pic_del.isEmpty());
        QCOMPARE(st.browsing.clear_pic, 1);
        QVERIFY(worker.arrived());
        QVERIFY(!worker.onWindowThread);
        QVERIFY(QFileInfo::exists(gone));

        // A scan's worker waits for the run, then finds the picture gone.
        QFuture<bool> scan = QtConcurrent::run([gone] {
            waitForTrash(test::session());
            return QFileInfo::exists(gone);
        });
        worker.release.release();
        scan.waitForFinished();
        setBeforeTrash({});
        QVERIFY(!scan.result());
        QCOMPARE(entries(trashFiles()), QStringList{QStringLiteral("gone.jpg")});
    }

    // "打开目录": no keeps everything; yes ends the program, keeps the marked pictures and
    // opens the folder once no main window is left.
    void openDir() {
        const QString a = picture(QStringLiteral("sub/a.jpg"), "a");
        test::session().browsing.pic_del = {a};
        test::cycle().hello_s();
        QVERIFY(test::cycle().startWindow());

        dialogs_->answers = {false};
        open_dir(host_.get(), a);
        QVERIFY(opened_.isEmpty());
        QCOMPARE(test::session().browsing.pic_del, QStringList{a});
        QVERIFY(test::cycle().startWindow());

        dialogs_->answers = {true};
        open_dir(host_.get(), a);
        QCOMPARE(dialogs_->questions.last(), QStringLiteral("退出提示|您希望退出全屏浏览，打开图片目录么？"));
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_[0].target, pics_->filePath(QStringLiteral("sub")));
        QVERIFY(!opened_[0].wallThere && !opened_[0].startThere);
        QVERIFY(test::session().browsing.pic_del.isEmpty());
        QVERIFY(QFileInfo::exists(a));
        QVERIFY(entries(trashFiles()).isEmpty());
    }

    void snapshotName() {
        QCOMPARE(snapshotFileName(QDateTime(QDate(2024, 1, 31), QTime(14, 25, 30))),
                 QStringLiteral("Glimora_全屏壁纸_20240131_142530.png"));
        QCOMPARE(snapshotFileName(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5))),
                 QStringLiteral("Glimora_全屏壁纸_20250102_030405.png"));
    }

    // "生成壁纸": the primary display in a PNG, then the question; "no" keeps the wall.
    void snapshotSavedAndNo() {
        SessionWindow wall(test::session(), nullptr, Qt::Window);
        wall.show();
        dialogs_->answers = {false};
        time_full(&wall);
        QTRY_VERIFY(!snapshotRunning(test::session()));
        const QString file = cwd_->file(QStringLiteral("Glimora_全屏壁纸_20250102_030405.png"));
        QImageReader reader(file);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(1920, 1080));
        QCOMPARE(dialogs_->questions, QStringList{QStringLiteral("保存壁纸|壁纸已保存，是否全屏浏览，查看壁纸？")});
        QVERIFY(opened_.isEmpty());
        QVERIFY(wall.isVisible());
    }

    // The snapshot says what its pixels are: the screen's own profile where it has one,
    // else sRGB.
    void snapshotCarriesTheScreensProfile() {
        QFile prophotoFile(QStringLiteral("/usr/share/color/icc/colord/ProPhotoRGB.icc"));
        if (!prophotoFile.open(QIODevice::ReadOnly)) QSKIP("colord-data is missing");
        const QByteArray prophoto = prophotoFile.readAll();
        ScreenProfile* profiles = test::session().screenProfile;
        QVERIFY(profiles);
        SessionWindow wall(test::session(), nullptr, Qt::Window);
        wall.show();
        const QString file = cwd_->file(QStringLiteral("Glimora_全屏壁纸_20250102_030405.png"));
        for (const bool wide : {true, false}) {
            profiles->setTargets({wide ? colour::ColourTarget::fromProfile(prophoto) : colour::ColourTarget::srgb()});
            QFile::remove(file);
            dialogs_->answers = {false};
            time_full(&wall);
            QTRY_VERIFY(!snapshotRunning(test::session()));
            const QImage shot(file);
            QCOMPARE(shot.size(), QSize(1920, 1080));
            if (wide)
                QCOMPARE(shot.colorSpace().iccProfile(), prophoto);
            else
                QCOMPARE(shot.colorSpace(), QColorSpace(QColorSpace::SRgb));
        }
        profiles->reload();
    }

    void snapshotYesEndsAndOpens() {
        const QString marked = picture(QStringLiteral("m.jpg"), "m");
        test::session().browsing.pic_del = {marked};
        test::cycle().hello_s();
        dialogs_->answers = {true};
        time_full(test::cycle().startWindow());
        QTRY_VERIFY(!snapshotRunning(test::session()));
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_[0].target, QDir::toNativeSeparators(
                                        cwd_->file(QStringLiteral("Glimora_全屏壁纸_20250102_030405.png"))));
        QVERIFY(!opened_[0].isUrl && !opened_[0].startThere && !opened_[0].wallThere);
        QVERIFY(QFileInfo::exists(marked));  // marks dropped, nothing deleted
        QVERIFY(test::session().browsing.pic_del.isEmpty());
    }

    void snapshotNotWrittenAsksNothing() {
        // A folder where the file should go: the write fails.
        QVERIFY(cwd_->mkpath(QStringLiteral("Glimora_全屏壁纸_20250102_030405.png")));
        dialogs_->answers = {true};
        time_full(host_.get());
        QTRY_VERIFY(!snapshotRunning(test::session()));
        QVERIFY(dialogs_->questions.isEmpty());
        QVERIFY(opened_.isEmpty());
    }

    // A full disk: no partial picture is left and nothing is asked.
    void snapshotOnAFullDiskAsksNothing() {
        dialogs_->answers = {true};
        {
            test::FileSizeLimit full(4096);
            QVERIFY(full.ok());
            time_full(host_.get());
            QTRY_VERIFY(!snapshotRunning(test::session()));
        }
        QVERIFY(dialogs_->questions.isEmpty());
        QVERIFY(entries(cwd_->path()).isEmpty());
    }

    void snapshotNotWhileAMenuIsOpen() {
        SessionWindow wall(test::session(), nullptr, Qt::Window);
        wall.show();
        QMenu menu(&wall);
        menu.addAction(QStringLiteral("生成壁纸"));
        menu.popup(QPoint(100, 100));
        QTRY_VERIFY(QApplication::activePopupWidget());
        time_full(&wall);
        QVERIFY(!snapshotRunning(test::session()));
        menu.close();
        QVERIFY(entries(cwd_->path()).isEmpty());
        QVERIFY(dialogs_->questions.isEmpty());
    }

    // The capture waits its delay: nothing is captured, written or asked while the wait
    // runs (here far longer than the test), and the snapshot goes on once it is over.
    void snapshotWaitsFirst() {
        setSnapshotDelay(test::session(), 3600 * 1000);
        time_full(host_.get());
        setSnapshotDelay(test::session(), 0);
        QTimer* wait = snapshotWait(test::session());
        QVERIFY(wait);
        QCoreApplication::processEvents();
        QCOMPARE(snapshotWait(test::session()), wait);
        QCOMPARE(wait->interval(), 3600 * 1000);
        QVERIFY(snapshotRunning(test::session()));
        QVERIFY(entries(cwd_->path()).isEmpty());
        QVERIFY(dialogs_->questions.isEmpty());
        wait->start(0);  // the hour is over
        QTRY_VERIFY(!snapshotRunning(test::session()));
        QVERIFY(!snapshotWait(test::session()));
        QCOMPARE(entries(cwd_->path()).size(), 1);
        QCOMPARE(dialogs_->questions.size(), 1);
    }

    // The wait, the encoding and the write do not hold the window thread: time_full returns
    // at once, input meanwhile is held back, and the question comes once the file is there.
    void snapshotLeavesTheWindowThreadFree() {
        SessionWindow wall(test::session(), nullptr, Qt::Window);
        wall.show();
        dialogs_->answers = {false};
        int keys = 0;
        struct Counter : QObject {
            int* n;
            explicit Counter(int* c) : n(c) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::KeyPress) ++*n;
                return false;
            }
        } counter(&keys);
        wall.installEventFilter(&counter);
        setSnapshotDelay(test::session(), 100);
        time_full(&wall);
        QVERIFY(snapshotRunning(test::session()));
        QVERIFY(dialogs_->questions.isEmpty());
        const QString file = cwd_->file(QStringLiteral("Glimora_全屏壁纸_20250102_030405.png"));
        QVERIFY(!QFileInfo::exists(file));
        QTest::keyClick(&wall, Qt::Key_Right);  // during the wait: held back
        QCOMPARE(keys, 0);
        time_full(&wall);  // a second one meanwhile is refused
        QTRY_VERIFY(!snapshotRunning(test::session()));
        setSnapshotDelay(test::session(), 0);
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(dialogs_->questions.size(), 1);
        QTest::keyClick(&wall, Qt::Key_Right);
        QCOMPARE(keys, 1);
    }

    // The companion: the 32-bit name first, then the 64-bit one, else the home page.
    void companion_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("started");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("64 only") << QStringList{QStringLiteral("Marrowdeck64.exe")}
                                 << QStringLiteral("Marrowdeck64.exe");
        QTest::newRow("32 only") << QStringList{QStringLiteral("Marrowdeck32.exe")}
                                 << QStringLiteral("Marrowdeck32.exe");
        QTest::newRow("both") << QStringList{QStringLiteral("Marrowdeck64.exe"), QStringLiteral("Marrowdeck32.exe")}
                              << QStringLiteral("Marrowdeck32.exe");
    }
    void companion() {
        QFETCH(QStringList, present);
        QFETCH(QString, started);
        for (const QString& name : present)
            QVERIFY(cwd_->writeText(name, "MZ"));
        startCompanion();
        QCOMPARE(opened_.size(), 1);
        if (started.isEmpty()) {
            QVERIFY(opened_[0].isUrl);
            QCOMPARE(opened_[0].target, homePageUrl());
        } else {
            QVERIFY(!opened_[0].isUrl);
            QCOMPARE(opened_[0].target, QDir::toNativeSeparators(cwd_->file(started)));
        }
    }

    // "Marrowdeck": the deletion flow and a fresh start window come first, then the
    // companion starts.
    void openSiblingLeavesFirst() {
        QVERIFY(cwd_->writeText(QStringLiteral("Marrowdeck64.exe"), "MZ"));
        const QString marked = picture(QStringLiteral("x.jpg"), "x");
        test::session().browsing.pic_del = {marked};
        test::session().settings().del_ts = 1;
        SessionWindow notAWall(test::session(), nullptr, Qt::Window);
        open_sibling(&notAWall);
        QCOMPARE(test::session().browsing.clear_pic, 1);
        QTRY_COMPARE(opened_.size(), 1);
        QCOMPARE(opened_[0].inTrash, 1);  // the trash run ended before the companion started
        QCOMPARE(entries(trashFiles()), QStringList{QStringLiteral("x.jpg")});
        QCOMPARE(opened_[0].target, QDir::toNativeSeparators(cwd_->file(QStringLiteral("Marrowdeck64.exe"))));
        QVERIFY(opened_[0].startThere);
        QVERIFY(!opened_[0].wallThere);
    }
};

QTEST_MAIN(MarkActionsTest)
#include "markactions_test.moc"
