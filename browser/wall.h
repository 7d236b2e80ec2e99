// The wall: the full-screen window of thumbnail columns, with its pop-up menu, paging,
// key and wheel scrolling. GUI thread only.
#pragma once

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void s20();  // shows page y_ini and starts the neighbour preparation
    void ff();   // fills the columns with page y_ini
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
};

}  // namespace glimora
