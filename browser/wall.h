// The wall: the full-screen window of thumbnail columns, with its pop-up menu, paging,
// key and wheel scrolling. GUI thread only.
#pragma once

#include <QWidget>

namespace glimora {

class Wall : public QWidget {
    Q_OBJECT
public:
    // Builds the wall as gm does (pic_del emptied, fx 0) and shows page y_ini.
    explicit Wall(QWidget* parent = nullptr);
    ~Wall() override;

    // Leaves the wall: deletion flow, close, fresh start window.
    void bye();
};

}  // namespace glimora
