// The wall: the full-screen window of thumbnail columns, with its pop-up menu, paging,
// key and wheel scrolling. GUI thread only.
#pragma once

#include "library/thumbcache.h"
#include "widgets/session.h"

#include <QWidget>

#include <array>

class QAction;
class QMenu;

namespace glimora {

class WallColumn;

class Wall : public SessionWindow {
    Q_OBJECT
public:
    // Builds the wall as gm does (pic_del emptied, fx 0), shows it and shows page y_ini.
    explicit Wall(Session& session, QWidget* parent = nullptr);
    ~Wall() override;

    // Leaves the wall: deletion flow, close, fresh start window.
    void bye();

    // Paging (u_page / n_page) and the key handlers; the keys are bound application-wide
    // while the wall exists.
    void u_page();
    void n_page();
    void jleft();   // u_page once the previous-page worker has finished
    void jright();  // n_page once the next-page worker has finished
    void scrollAllUnits(int units);  // Up / Down and the all-columns wheel
    void scrollAllPages(int pages);  // Prior / Next

    QMenu* popupMenu() const { return popup_; }
    int sliew() const { return sliew_; }  // the column width
    int aa() const { return aa_; }        // cells placed so far
    WallColumn* column(int i) const { return columns_.at(i); }
    // True while the page's thumbnails are being read; pageShown() follows.
    bool loading() const { return loading_; }

signals:
    // The cells of the page (or of a colour change) are in place.
    void pageShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void s20();  // shows page y_ini and starts the neighbour preparation
    void ff();   // fills the columns with page y_ini, once its thumbnails are read
    // Reads the thumbnails of these pictures for the colours of the wall's screen, then
    // puts them in the columns (keeping where they were scrolled to, when asked) and,
    // when asked, starts the neighbour preparation.
    void showThumbnails(const QList<PageThumbnail>& pictures, bool keepScroll, bool thenNeighbours);
    void place(const QList<PageThumbnail>& shown, bool keepScroll);
    void updateIndicator();
    void callback_bigon(const QString& path);  // a click on the picture: the viewer onepic_set names
    void callback_big(const QString& path);    // a click on the count label: actual size
    bool handleKey(QObject* watched, QKeyEvent* key);
    template <typename F>
    void later(F&& action);

    std::array<WallColumn*, 5> columns_{};
    QMenu* popup_ = nullptr;  // the right-button menu, object name popup
    QAction* indicator_ = nullptr;
    QAction* previous_ = nullptr;
    QAction* next_ = nullptr;
    bool leaving_ = false;
    int sliew_ = 0;  // the column width
    int aa_ = 0;     // cells placed so far: the next goes to column aa mod lie
    int pageStartAa_ = 0;        // aa when the page shown began
    QList<PageThumbnail> page_;  // the pictures of the page shown, in the order shown
    Newest newestPage_;          // the newest reading asked for; older ones are dropped
    bool loading_ = false;
};

}  // namespace glimora
