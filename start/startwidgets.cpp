/*
 * Helpers that style widgets in two ways: by palette for labels and plain widgets, and by Qt style
 * sheets for push buttons, image labels and tool buttons. Colours come in as strings that QColor
 * parses or that are inserted into style-sheet text.
 */
#include "start/startwidgets.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QToolButton>

namespace glimora {

QFont uiFont(int pointSize, const QString& family) {
    QFont f;
    // Families are tried in order, so the fallback font is used only for glyphs the first family
    // lacks.
    f.setFamilies({family, QStringLiteral("Noto Sans CJK SC")});
    f.setPointSize(pointSize);
    return f;
}

void paintLabel(QLabel* label, const QString& fg, const QString& bg) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    pal.setColor(QPalette::Window, QColor(bg));
    label->setPalette(pal);
    // Without auto-fill a QLabel does not paint the palette's Window colour, so bg would not show.
    label->setAutoFillBackground(true);
}

void fillWidget(QWidget* widget, const QString& bg) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(bg));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

QString buttonStyle(const QString& fg, const QString& bg, const QString& activeBg, const QString& activeFg) {
    // The %4 slot gets either a whole "color: x; " declaration or nothing, so an empty activeFg
    // keeps the text colour fg while pressed. Disabled text is always the fixed grey #6d6d6d.
    QString css = QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: 0; }"
                                 "QPushButton:pressed { background: %3; %4}"
                                 "QPushButton:disabled { color: #6d6d6d; }")
                      .arg(fg, bg, activeBg,
                           activeFg.isEmpty() ? QString() : QStringLiteral("color: %1; ").arg(activeFg));
    return css;
}

QString imageBackgroundStyle(const QString& fg, const QString& bg, const QString& imagePath) {
    return QStringLiteral("QLabel { color: %1; background-color: %2; border: none;"
                          " background-image: url(\"%3\"); background-repeat: no-repeat;"
                          " background-position: top left; }")
        .arg(fg, bg, imagePath);
}

QToolButton* imageButton(QWidget* parent, const QRect& geometry, const QPixmap& pixmap, const QString& bg,
                         const QString& activeBg) {
    auto* button = new QToolButton(parent);
    button->setGeometry(geometry);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(QIcon(pixmap));
    // The icon size equals the button's size, and padding and margin are zero, so the picture
    // fills the whole button.
    button->setIconSize(geometry.size());
    button->setAutoRaise(false);
    // With no focus, a click leaves no focus frame and takes no keyboard focus from other widgets.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; padding: 0; margin: 0; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(bg, activeBg));
    return button;
}

QPixmap bannerPicture(const QPixmap& source) {
    QPixmap banner(265, 125);
    banner.fill(Qt::transparent);
    // A null source skips the painting and leaves a fully transparent 265 x 125 banner.
    if (!source.isNull()) {
        QPainter p(&banner);
        p.drawPixmap(0, 0, source, 0, 0, 265, 125);
    }
    return banner;
}

}  // namespace glimora
