// The tips panel: eleven usage tips in a borderless child window beside the start window.
// Built, placed and destroyed by the start window. GUI thread only.
#pragma once

#include <QStringList>
#include "widgets/panelwindow.h"

#include <QWidget>

namespace glimora {

class TipsPanel : public PanelWindow {
    Q_OBJECT
public:
    // A child window of startWindow (it closes with it), built hidden; the caller places
    // and shows it.
    explicit TipsPanel(QWidget* startWindow);
    ~TipsPanel() override;

    // The eleven tips, in the order shown.
    static QStringList tipTexts();
};

}  // namespace glimora
