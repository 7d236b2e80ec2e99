// The fit-to-screen viewer: the picture scaled down to the display and turned by one of
// five buttons; no scrolling. The window is as wide as the fitted picture, or as its bar
// when the picture is narrower (the picture is then centred). GUI thread only.
#pragma once

#include "viewer/viewerwindow.h"

#include <QImage>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace glimora::viewer {

class FittedViewer : public ViewerWindow {
    Q_OBJECT
public:
    // picture: already fitted and turned by rd.
    FittedViewer(QWidget* wall, const QString& path, QImage picture, int rd);

    int turn() const { return rd_; }
    QPushButton* originalButton() const { return original_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QPushButton* turnButton(int value) const;

    // round_fx: a turning button was pressed.
    void turnPressed(int value);

protected:
    void rightPress(const QPoint& globalPos) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int rd_;  // the turn shown, 0..4 as fx: none, left 90, right 90, flipped, mirrored
    QPushButton* original_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QButtonGroup* fx_var_ = nullptr;  // the five turn buttons fx0..fx4
};

}  // namespace glimora::viewer
