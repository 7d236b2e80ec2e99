// Small builders for the start window and its tips panel: fonts with the CJK fallback,
// flat coloured labels and image buttons as the window table describes them.
// GUI thread only.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

namespace glimora {

// "微软雅黑" (or the given family) at a point size, falling back to Noto Sans CJK SC.
QFont uiFont(int pointSize, const QString& family = QStringLiteral("微软雅黑"));

// Text colour fg on an opaque background bg.
void paintLabel(QLabel* label, const QString& fg, const QString& bg);
// An opaque plain background.
void fillWidget(QWidget* widget, const QString& bg);

// Style sheet of a borderless push button: text fg on bg, activeBg (and activeFg when
// given) while pressed, the platform's grey text when disabled.
QString buttonStyle(const QString& fg, const QString& bg, const QString& activeBg,
                    const QString& activeFg = QString());
// Style sheet of a label whose text lies on a picture drawn at its top-left corner.
QString imageBackgroundStyle(const QString& fg, const QString& bg, const QString& imagePath);

// A borderless button that shows only a picture, centred.
QToolButton* imageButton(QWidget* parent, const QRect& geometry, const QPixmap& pixmap, const QString& bg,
                         const QString& activeBg);

// A banner as a 265 x 125 picture: a larger one is cut from its top-left corner, a
// smaller one leaves the rest transparent.
QPixmap bannerPicture(const QPixmap& source);

}  // namespace glimora
