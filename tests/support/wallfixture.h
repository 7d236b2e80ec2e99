// The shared fixture of the wall's tests: a temporary working directory with pictures,
// page plan and cache as the start window leaves them before the start button, the wall
// over them, and finders for its cells. GUI thread.
#pragma once

#include "support/testsupport.h"
#include "support/uisupport.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <memory>

namespace glimora {
class Wall;
class WallCell;
class WallColumn;
}  // namespace glimora

namespace glimora::test {

struct WallSetup {
    int lie = 2;
    int pnum = 30;
    int count = 30;
    int ck = 0;
    int order = 0;
    int start = 0;
    int bigon = 0;
    int onepic_set = 0;
    int damouse = 0;
    QSize size{400, 300};
    QList<int> broken;         // picture indices whose files are not pictures
    QList<int> sideways;       // picture indices stored turned, tagged to be shown upright (EXIF 6)
    QList<int> preparedPages;  // pages put into the cache before the wall opens; empty = all
};

// A photo-like picture: sky gradient, sun, hills, with colours chosen by `seed`.
QImage photoLike(QSize size, int seed);

// Mixed into each wall test class: call initWall() from init() and cleanupWall() from
// cleanup(). cleanupWall closes every window, waits for every worker (of earlier pairs
// too) and checks that the test's folder is gone.
class WallFixture {
protected:
    std::unique_ptr<TempWorkDir> dir_;
    ScriptedDialogs* dialogs_ = nullptr;
    QPointer<Wall> wall_;

    void initWall();
    void cleanupWall();

    // Pictures in <work>/pics, the plan, plist and the cache; the state as the start
    // window leaves it before gogm.
    void prepare(const WallSetup& s, bool photos = false);
    // Opens the wall and waits until its first page is shown.
    Wall* openWall();
    // Waits until the page asked for last is shown.
    void waitForPage();
    // Waits for the latest pair of neighbour workers.
    void waitForLatestPair();
    static QList<WallCell*> cells(const WallColumn* col);
    QList<WallCell*> allCells() const;
    QStringList labels() const;  // count labels of the page in the order shown
};

}  // namespace glimora::test
