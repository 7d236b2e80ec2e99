/*
 * Puts a wall test's folder into the state the start window leaves. prepare writes the pictures,
 * stores the path list and page plan, writes the plist and fills the thumbnail cache page by page.
 * openWall builds the Wall on the shared session and waits for its first page, and the finders
 * read cells in display order. cleanupWall waits out the thumbnail workers before the temporary
 * folder is removed and checked.
 */
#include "support/wallfixture.h"

#include "library/wallpaging.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "widgets/session.h"
#include "app/cycle.h"
#include "library/thumbcache.h"
#include "browser/wall.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "library/imagelist.h"
#include "viewer/viewers.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace glimora::test {

QImage photoLike(QSize size, int seed) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    // The seed picks the colours: seed 3 gives hue 141, with the sky's lower colour at 181 and the
    // sun at 321.
    const int hue = (seed * 47) % 360;
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 200));
    p.fillRect(img.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 255));
    const int r = size.height() / 6;
    // The sun's x moves with seed % 5: for a 400-wide picture and seed 3 it sits at 400 * 5 / 8 =
    // 250.
    p.drawEllipse(QPoint(size.width() * (2 + seed % 5) / 8, size.height() / 4), r, r);
    for (int layer = 0; layer < 3; ++layer) {
        QPolygon hill;
        hill << QPoint(0, size.height());
        // The step is width / 8, so a 400-wide picture gets points at x = 0, 50, ..., 400 before
        // the closing corner.
        for (int x = 0; x <= size.width(); x += size.width() / 8) {
            // Each layer's base line lies a tenth of the height lower than the last, and the sine
            // adds up to height / 8 either way. For a height of 300, layer 0 lies around 150 ± 37.
            const int y = size.height() * (50 + 10 * layer) / 100 +
                          int(size.height() / 8.0 * std::sin((x + seed * 37 + layer * 90) / 70.0));
            hill << QPoint(x, y);
        }
        hill << QPoint(size.width(), size.height());
        p.setBrush(QColor::fromHsv((hue + 90 + layer * 25) % 360, 150 + layer * 30, 170 - layer * 40));
        p.drawPolygon(hill);
    }
    return img;
}

void WallFixture::initWall() {
    dir_ = std::make_unique<TempWorkDir>();
    dialogs_ = installScriptedDialogs();
}

void WallFixture::cleanupWall() {
    // wall_ is a QPointer, so a wall already deleted elsewhere is skipped.
    if (wall_) delete wall_.data();
    viewer::closeCurrent();
    if (QWidget* s = cycle().startWindow()) s->close();
    // No worker, of the latest pair or of an earlier one, may still write into this
    // test's folder once it is gone.
    session().thumbs.waitForWorkers();
    // After waitForWorkers, a retrying check confirms that both neighbour workers have stopped.
    // qWait(0) then lets results they queued be handled before the folder goes.
    QTRY_VERIFY(!session().thumbs.t1Running() && !session().thumbs.t2Running());
    QTest::qWait(0);
    const QString folder = dir_->path();
    dir_.reset();
    setDialogs(nullptr);
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

void WallFixture::prepare(const WallSetup& s, bool photos) {
    Session& st = session();
    st.settings().lie = s.lie;
    st.settings().pnum = s.pnum;
    st.settings().ck = s.ck;
    st.settings().order = s.order;
    st.settings().start = s.start;
    st.settings().bigon = s.bigon;
    st.settings().onepic_set = s.onepic_set;
    st.settings().damouse = s.damouse;
    st.settings().del_ts = 0;
    st.settings().color = 2;
    st.display.pw_root = 1920;
    st.display.ph_root = 1080;
    st.display.show_x = 0;
    // The column width follows from the screen width and the column setting copied above, so those
    // must be written first.
    const int sliew = columnWidth(st.display.pw_root, st.settings().lie);
    st.browsing.y_ini = 0;
    st.browsing.pic_del.clear();
    st.browsing.clear_pic = 0;
    st.browsing.tz_pic.clear();
    st.settings().pic_dir = dir_->file(QStringLiteral("pics"));

    QVERIFY(dir_->mkpath(QStringLiteral("pics")));
    QVERIFY(dir_->mkpath(mkpath));
    session().thumbs.emptyCache();
    const QString first = dir_->file(QStringLiteral("pics/first.jpg"));
    // With plain pictures every good index is a copy of first.jpg; with photos that file is never
    // written.
    if (!photos) QVERIFY(writePicture(first, s.size));
    QStringList list;
    for (int i = 0; i < s.count; ++i) {
        const QString path = dir_->file(QStringLiteral("pics/%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (s.broken.contains(i)) {
            QVERIFY(dir_->writeText(QStringLiteral("pics/%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "not a picture"));
        } else if (s.sideways.contains(i)) {
            QVERIFY(writeWithOrientation(path, photoLike(s.size, i), 6));
        } else if (photos) {
            // Every third photo, from index 1, is turned: a 400 x 300 setup makes 1, 4, 7 … 300 x
            // 400.
            const QSize size = (i % 3 == 1) ? QSize(s.size.height(), s.size.width()) : s.size;
            QVERIFY(photoLike(size, i).save(path, "JPG", 90));
        } else {
            QVERIFY(QFile::copy(first, path));
        }
        list.append(path);
    }
    st.browsing.n_pics_dict = list;
    st.browsing.pics = ini_list(s.count, s.pnum);
    QVERIFY(writePlist(plistPath(), st.browsing.pics));

    const QList<int> pages = s.preparedPages.isEmpty() ? [&] {
        QList<int> all;
        for (int p = 0; p < st.browsing.pics.size(); ++p) all.append(p);
        return all;
    }()
                                                       : s.preparedPages;
    for (int p : pages) {
        // The spy exists before changepic is called, so a pageDone emitted during the call is not
        // missed. Signals for other pages are ignored.
        QSignalSpy done(&session().thumbs, &ThumbCache::pageDone);
        session().thumbs.changepic(p, st.browsing.n_pics_dict, sliew);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(done.cbegin(), done.cend(), [p](const QList<QVariant>& a) { return a.at(0).toInt() == p; }), 60000);
    }
}

Wall* WallFixture::openWall() {
    wall_ = new Wall(session());
    waitForPage();
    return wall_;
}

void WallFixture::waitForPage() {
    if (wall_) QTRY_VERIFY_WITH_TIMEOUT(!wall_->loading(), 60000);
}

void WallFixture::waitForLatestPair() {
    waitForPage();  // the pair starts once the page is shown
    QTRY_VERIFY_WITH_TIMEOUT(!session().thumbs.t1Running() && !session().thumbs.t2Running(), 120000);  // a sanitizer build on a busy machine is slow
}

QList<WallCell*> WallFixture::cells(const WallColumn* col) {
    // Only the frame's direct children are taken, sorted top to bottom by their y.
    QList<WallCell*> found = col->frame()->findChildren<WallCell*>(Qt::FindDirectChildrenOnly);
    std::sort(found.begin(), found.end(), [](WallCell* a, WallCell* b) { return a->y() < b->y(); });
    return found;
}

QList<WallCell*> WallFixture::allCells() const {
    // The page shown: its thumbnails are read off the window thread.
    if (wall_) QTest::qWaitFor([this] { return !wall_->loading(); }, 60000);
    QList<WallCell*> all;
    // All five columns are read, then their cells are merged into one page order by position().
    for (int i = 0; i < 5; ++i) all += cells(wall_->column(i));
    std::sort(all.begin(), all.end(), [](WallCell* a, WallCell* b) { return a->position() < b->position(); });
    return all;
}

QStringList WallFixture::labels() const {
    QStringList out;
    for (WallCell* c : allCells()) {
        // One cell without a count label makes the whole result empty.
        if (!c->countLabel()) return {};
        out.append(c->countLabel()->text());
    }
    return out;
}

}  // namespace glimora::test
