// The frame of the three panels opened beside the start window (the tips panel, the
// settings window and the tools window): frameless, 390 x 410, titled "Glimora", the
// panel's two background pictures (conf_bg, and conf_nbg inside it) on the light colour.
// GUI thread only.
#pragma once

#include <QWidget>

namespace glimora {

class PanelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 390;
    static constexpr int kHeight = 410;

protected:
    // How a panel behaves: the settings and tools windows hold the program until closed
    // (modal, on top, deleted when closed); the tips panel lives as long as its button
    // keeps it.
    enum class Kind { Modal, Companion };
    PanelWindow(QWidget* startWindow, Kind kind);

    // Left of the start window, overlapping it by one pixel, kept wholly on its screen;
    // without one, at the top left of the primary screen.
    void placeLeftOfStart();

    QWidget* startWindow() const { return start_; }

private:
    QWidget* start_;
};

}  // namespace glimora
