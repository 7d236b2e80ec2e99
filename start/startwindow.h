// The start window: folder choice and drops, subfolder toggle, count, settings summary,
// the doors to the settings and tools windows and the tips panel, and the start button.
// GUI thread only.
#pragma once

#include <QWidget>

namespace glimora {

class StartWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window as hello_s does: reads the display file and the settings (which
    // rescans the folder) and places itself. The caller shows it.
    explicit StartWindow(QWidget* parent = nullptr);
    ~StartWindow() override;

    // The start button rules.
    void bt_ok();
};

}  // namespace glimora
