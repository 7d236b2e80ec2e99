#include "browser/wall.h"

#include "widgets/kit.h"
#include "library/marks.h"
#include "widgets/session.h"
#include "widgets/cyclerequests.h"
#include "base/log.h"
#include "base/seams.h"
#include "widgets/markactions.h"
#include "browser/snapshot.h"
#include "library/thumbcache.h"
#include "widgets/screenprofile.h"
#include "browser/wallcell.h"
#include "browser/wallcolumn.h"
#include "library/wallpaging.h"
#include "viewer/viewers.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace glimora {

namespace {


// The top-level widget a key or mouse event is going to, whether it was addressed to a
// widget or to the widget's window.
QWidget* targetWindow(QObject* watched) {
    if (auto* w = qobject_cast<QWidget*>(watched)) return w->window();
    if (auto* win = qobject_cast<QWindow*>(watched)) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == win) return top;
    }
    return nullptr;
}

}  // namespace

Wall::Wall(Session& session, QWidget* parent)
    : SessionWindow(session, parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    Session& st = session_;
    st.browsing.pic_del.clear();
    st.fx = 0;

    setWindowTitle(QStringLiteral("Glimora"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (st.display.pw_root <= 0 || st.display.ph_root <= 0) {
        // No display geometry known: the primary display.
        const QRect g = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                         : QRect(0, 0, 1024, 768);
        st.display.pw_root = g.width();
        st.display.ph_root = g.height();
        st.display.show_x = g.x();
    }
    st.thumbs.setShowX(st.display.show_x);
    // Placed and sized explicitly rather than maximised: a window manager's maximise would
    // fight the placement on the chosen display.
    setGeometry(st.display.show_x, 0, st.display.pw_root, st.display.ph_root);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(accentColour(st.settings().color)));
    setPalette(pal);
    setAutoFillBackground(true);

    const int lie = std::clamp(st.settings().lie, 1, 5);
    const int ck = std::clamp(st.settings().ck, 0, 3);
    sliew_ = columnWidth(st.display.pw_root, lie);

    buildMenu();

    for (int i = 0; i < 5; ++i) {
        auto* col = new WallColumn(i, sliew_, ck, accentColour(st.settings().color), this);
        col->setGeometry(i * (sliew_ + 2 * ck), 0, sliew_ + 2 * ck, st.display.ph_root);
        col->setVisible(i < lie);
        connect(col, &WallColumn::scrollAllRequested, this, &Wall::scrollAllUnits);
        columns_[i] = col;
    }

    // The neighbour workers enable the paging entries; an update that arrives after the
    // wall has gone is dropped with the connection.
    connect(&session_.thumbs, &ThumbCache::previousReady, this, [this] {
        previous_->setEnabled(true);
        previous_->setText(QStringLiteral("浏览上一组"));
    });
    connect(&session_.thumbs, &ThumbCache::nextReady, this, [this] {
        next_->setEnabled(true);
        next_->setText(QStringLiteral("浏览下一组"));
    });

    // A new profile for the screen: the page again, in its new colours, where it was.
    if (session_.screenProfile) {
        connect(session_.screenProfile, &ScreenProfile::changed, this,
                [this] { guarded("new screen colours", [this] { showThumbnails(page_, true, false); }); });
    }

    // Escape, the right button and the six navigation keys, wherever they happen.
    qApp->installEventFilter(this);

    show();
    s20();
}

Wall::~Wall() {
    if (qApp) qApp->removeEventFilter(this);
}

void Wall::buildMenu() {
    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("popup"));
    popup_->setTearOffEnabled(false);

    QAction* sibling = popup_->addAction(QStringLiteral("Marrowdeck"));
    connect(sibling, &QAction::triggered, this, [this] { later([this] { open_sibling(this); }); });
    popup_->addSeparator();
    indicator_ = popup_->addAction(pageIndicator(session_.browsing.y_ini, static_cast<int>(session_.browsing.pics.size())));
    previous_ = popup_->addAction(QStringLiteral("上一组图片"));
    previous_->setEnabled(false);
    connect(previous_, &QAction::triggered, this, [this] { later([this] { u_page(); }); });
    next_ = popup_->addAction(QStringLiteral("下一组图片"));
    next_->setEnabled(false);
    connect(next_, &QAction::triggered, this, [this] { later([this] { n_page(); }); });
    popup_->addSeparator();
    QAction* snapshot = popup_->addAction(QStringLiteral("生成壁纸"));
    connect(snapshot, &QAction::triggered, this, [this] { later([this] { time_full(this); }); });
    popup_->addSeparator();
    QAction* leave = popup_->addAction(QStringLiteral("退出全屏"));
    connect(leave, &QAction::triggered, this, [this] { later([this] { bye(); }); });
}

// Runs an action from the event loop, after the handler that asked for it has returned:
// the action may open a modal window, replace the cells or close the wall.
template <typename F>
void Wall::later(F&& action) {
    QMetaObject::invokeMethod(this, std::forward<F>(action), Qt::QueuedConnection);
}

void Wall::s20() {
    guarded("showing the page", [this] { ff(); });
}

void Wall::ff() {
    Session& st = session_;
    QList<PageThumbnail> pictures;
    const QList<int> page = pageAsShown(st.browsing, st.settings().order, rng());
    for (int k = 0; k < page.size(); ++k) {
        const int index = page.at(k);
        if (index < 0 || index >= st.browsing.n_pics_dict.size()) continue;
        pictures.append(PageThumbnail{k, index, st.browsing.n_pics_dict.at(index), {}});
    }
    showThumbnails(pictures, false, true);
}

void Wall::showThumbnails(const QList<PageThumbnail>& pictures, bool keepScroll, bool thenNeighbours) {
    page_ = pictures;
    const quint64 ticket = newestPage_.take();
    loading_ = true;
    const colour::ColourTarget target =
        session_.screenProfile ? session_.screenProfile->target(screen()) : colour::ColourTarget::srgb();
    session_.thumbs.readPage(pictures, sliew_, target, this,
                             [this, ticket, keepScroll, thenNeighbours](QList<PageThumbnail> shown) {
                                 if (!newestPage_.isCurrent(ticket)) return;  // a newer page or colour was asked for
                                 guarded("showing the page", [&] {
                                     place(shown, keepScroll);
                                     loading_ = false;
                                     if (isVisible()) repaint();  // drawn before the workers start
                                     if (thenNeighbours) {
                                         const Session& st = session_;
                                         session_.thumbs.xc_pic(st.browsing.y_ini, st.browsing.n_pics_dict, sliew_);
                                     }
                                 });
                                 loading_ = false;
                                 emit pageShown();
                             });
}

void Wall::place(const QList<PageThumbnail>& shown, bool keepScroll) {
    Session& st = session_;
    std::array<int, 5> scrolled{};
    for (size_t i = 0; i < columns_.size(); ++i) {
        scrolled[i] = columns_[i]->verticalScrollBar()->value();
        columns_[i]->clear();
    }
    // The same page again goes where it went; a new page goes on from where the last ended.
    if (keepScroll)
        aa_ = pageStartAa_;
    else
        pageStartAa_ = aa_;

    // Thumbnails made for this screen's device pixels, shown at them.
    const qreal ratio = session_.thumbs.pixelRatio();
    for (const PageThumbnail& p : shown) {
        if (p.image.isNull()) continue;  // no cell; its position still counts
        const QString path = p.path;
        const int k = p.position;
        const CellSlot slot = takeCellSlot(aa_, st.settings().lie);
        auto* cell = new WallCell(path, k + 1, p.image, ratio, st.settings(), sliew_, isMarked(st.browsing, path));
        connect(cell, &WallCell::pictureClicked, this,
                [this](const QString& p) { later([this, p] { callback_bigon(p); }); });
        connect(cell, &WallCell::countClicked, this,
                [this](const QString& p) { later([this, p] { callback_big(p); }); });
        connect(cell, &WallCell::folderClicked, this,
                [this](const QString& p) { later([this, p] { open_dir(this, p); }); });
        columns_[slot.column]->addCell(cell);
    }
    for (WallColumn* col : columns_) col->finishPage();
    if (keepScroll) {
        for (size_t i = 0; i < columns_.size(); ++i) columns_[i]->verticalScrollBar()->setValue(scrolled[i]);
    }
}

void Wall::updateIndicator() {
    indicator_->setText(pageIndicator(session_.browsing.y_ini, static_cast<int>(session_.browsing.pics.size())));
}

void Wall::u_page() {
    guarded("u_page", [this] {
        Session& st = session_;
        const int pages = static_cast<int>(st.browsing.pics.size());
        if (pages <= 1) {
            previous_->setEnabled(false);
            return;
        }
        pageok(st.browsing, ps_down(st.browsing.y_ini, pages));
        s20();
        updateIndicator();
    });
}

void Wall::n_page() {
    guarded("n_page", [this] {
        Session& st = session_;
        const int pages = static_cast<int>(st.browsing.pics.size());
        if (pages <= 1) {
            next_->setEnabled(false);
            return;
        }
        pageok(st.browsing, ps_up(st.browsing.y_ini, pages));
        next_->setEnabled(false);
        s20();
        updateIndicator();
    });
}

// The neighbour workers start once the page is shown: until then the last pair's state
// says nothing about the new neighbours, and a key waits as it would for them.
void Wall::jleft() {
    if (!loading_ && !session_.thumbs.t2Running()) u_page();
}

void Wall::jright() {
    if (!loading_ && !session_.thumbs.t1Running()) n_page();
}

void Wall::scrollAllUnits(int units) {
    for (WallColumn* col : columns_) col->scrollUnits(units);
}

void Wall::scrollAllPages(int pages) {
    for (WallColumn* col : columns_) col->scrollPages(pages);
}

void Wall::callback_bigon(const QString& path) {
    guarded("callback_bigon", [&] {
        if (session_.settings().onepic_set == 1)
            viewer::big_img_full(this, path);
        else
            viewer::big_img(this, path);
    });
}

void Wall::callback_big(const QString& path) {
    guarded("callback_big", [&] { viewer::big_img(this, path); });
}

void Wall::bye() {
    if (leaving_) return;
    leaving_ = true;
    const QPointer<Wall> self(this);
    guarded("bye", [this] {
        del_pic_ok(this);
        emit session_.requests.wallLeft();
    });
    // A wall that the window cycle did not open is closed here all the same.
    if (self && self->isVisible()) self->close();
}

bool Wall::handleKey(QObject* watched, QKeyEvent* key) {
    const int k = key->key();
    const bool navigation = k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down ||
                            k == Qt::Key_PageUp || k == Qt::Key_PageDown;
    if (k != Qt::Key_Escape && !navigation) return false;
    // An open pop-up menu keeps its own keys.
    if (QApplication::activePopupWidget()) return false;
    QWidget* target = targetWindow(watched);
    if (k == Qt::Key_Escape) {
        // While a viewer is open the wall takes no keys but the six navigation keys.
        if (target != this || viewer::current()) return false;
        later([this] { bye(); });
        return true;
    }
    // Message boxes and file dialogs keep their arrow keys.
    if (qobject_cast<QMessageBox*>(target) || qobject_cast<QFileDialog*>(target)) return false;
    guarded("key", [&] {
        switch (k) {
        case Qt::Key_Left: jleft(); break;
        case Qt::Key_Right: jright(); break;
        case Qt::Key_Up: scrollAllUnits(-1); break;
        case Qt::Key_Down: scrollAllUnits(1); break;
        case Qt::Key_PageUp: scrollAllPages(-1); break;
        case Qt::Key_PageDown: scrollAllPages(1); break;
        default: break;
        }
    });
    return true;
}

bool Wall::eventFilter(QObject* watched, QEvent* event) {
    if (leaving_) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleKey(watched, static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        if (me->button() != Qt::RightButton || !w || w->window() != this) return false;
        if (viewer::current()) return false;  // the open viewer has the pointer
        popup_->popup(me->globalPosition().toPoint());
        return true;
    }
    default:
        return false;
    }
}

}  // namespace glimora
