// The tools window beside the start window. GUI thread only.
#pragma once

#include <QWidget>

namespace glimora {

class ToolsWindow : public QWidget {
    Q_OBJECT
public:
    explicit ToolsWindow(QWidget* startWindow);
    ~ToolsWindow() override;

protected:
    void closeEvent(QCloseEvent* e) override;

signals:
    // Closed: the start window applies its start button rules.
    void closed();
};

}  // namespace glimora
