#include "tools/toolswindow.h"

#include "app/appstate.h"
#include "app/helpers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace glimora {

// For now the tools window holds only its frame and a close button; the document
// converter and the merger come later.
ToolsWindow::ToolsWindow(QWidget* startWindow) : QWidget(startWindow, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    const AppState& st = state();
    setWindowTitle(QStringLiteral("Glimora"));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(390, 410);
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("background:%1;").arg(st.hibg));
    if (startWindow) move(startWindow->x() - 389, startWindow->y());

    auto* note = new QLabel(QStringLiteral("文件转换与图片合并即将推出"), this);
    note->setGeometry(30, 150, 330, 40);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color:%1;background:%2;").arg(st.hifg, st.hibgw));

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(160, 360, 70, 28);
    cancel->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;").arg(st.hifg, st.hibgw, st.frame_grey));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

ToolsWindow::~ToolsWindow() = default;

void ToolsWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    emit closed();
}

}  // namespace glimora
