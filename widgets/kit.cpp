/*
 * Builds the look the windows share: it maps a colour index to an accent colour, makes fonts and
 * palettes, builds style-sheet strings, loads resource pictures and keeps an ElidedLabel's shown
 * text fitted to its width. ElidedLabel stores the whole text, and refresh works out the shown
 * text again from the present contents width whenever the text, size, font or style changes.
 * elideMiddle is static and needs no label. The other functions stand alone: each either returns a
 * style string or changes the widget passed in.
 */
#include "widgets/kit.h"

#include "base/log.h"
#include "base/resources.h"

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QToolButton>

namespace glimora {

// Indices 0 to 4 pick bg1 to bg5 in that order; any other index, such as -1 or 5, is taken as 0
// and gives bg1.
QString accentColour(int color) {
    const QString* const colours[] = {&colours::bg1, &colours::bg2, &colours::bg3, &colours::bg4, &colours::bg5};
    if (color < 0 || color > 4) color = 0;
    return *colours[color];
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Plain text and no wrapping keep a path on one line, with no markup read into it.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    // The tooltip always carries the whole text, even while the label shows it elided.
    setToolTip(text);
    refresh();
}

void ElidedLabel::refresh() {
    // The room is the contents width less the indent and the margin at both sides, with a negative
    // indent counted as none; for example, width 100, indent 10 and margin 2 give 100 - 20 - 4 =
    // 76.
    const int room = qMax(0, contentsRect().width() - 2 * qMax(0, indent()) - 2 * margin());
    setText(elideMiddle(full_, fontMetrics(), room));
}

QString ElidedLabel::elideMiddle(const QString& text, const QFontMetrics& fm, int room) {
    // A text that fits, the empty text included, is returned unchanged.
    if (fm.horizontalAdvance(text) <= room) return text;
    // The last part of a path with its separator stays whole; the part before it is cut
    // short, keeping its beginning.
    const qsizetype sep = qMax(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    // A separator at index 0 ("/name") or at the very end ("dir/") leaves no beginning or no last
    // part to keep, so these go straight to plain middle elision.
    if (sep > 0 && sep + 1 < text.size()) {
        // The kept tail starts with the separator itself.
        const QString tail = text.mid(sep);
        // The widths of the two parts need not add up to the width of the whole (each is
        // rounded, and glyphs meet differently across the join): give the beginning less
        // room until the whole fits.
        for (int budget = room - fm.horizontalAdvance(tail); budget > 0;) {
            const QString head = fm.elidedText(text.left(sep), Qt::ElideRight, budget);
            // A head of at most one character, or one that does not end in the ellipsis, keeps
            // nothing useful of the beginning, so the path form is dropped.
            if (head.size() < 2 || !head.endsWith(QChar(0x2026))) break;
            const QString shown = head + tail;
            const int over = fm.horizontalAdvance(shown) - room;
            if (over <= 0) return shown;
            // Each pass takes the overshoot off the budget; for example, room 200 and a measured
            // 203 retry with 3 pixels less, and the loop stops once the budget reaches 0.
            budget -= over;
        }
    }
    // The fallback keeps both ends around a single "…".
    return fm.elidedText(text, Qt::ElideMiddle, room);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so that contentsRect already has the new size when refresh
    // reads it.
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refresh();
}

// The given family is tried first; the second family supplies any glyphs the first lacks.
QFont uiFont(int pointSize, const QString& family) {
    QFont f;
    f.setFamilies({family, QStringLiteral("Noto Sans CJK SC")});
    f.setPointSize(pointSize);
    return f;
}

void paintLabel(QLabel* label, const QString& fg, const QString& bg) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    pal.setColor(QPalette::Window, QColor(bg));
    label->setPalette(pal);
    // Without auto-fill the Window colour is not painted and the parent shows through.
    label->setAutoFillBackground(true);
}

void fillWidget(QWidget* widget, const QString& bg) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(bg));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

// %4 is either empty or "color: x; ", so the pressed rule changes the text colour only when
// activeFg is given.
QString buttonStyle(const QString& fg, const QString& bg, const QString& activeBg, const QString& activeFg) {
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

QPixmap resourcePixmap(const QString& name) {
    QPixmap p(resourcePath(QStringLiteral("gmimg/") + name));
    if (p.isNull()) qCWarning(lcGlimora) << "resource image missing or unreadable:" << name;
    return p;
}

void setTextColour(QLabel* label, const QString& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(pal);
}

// The icon is as large as the button, so the picture fills it. NoFocus keeps the button from
// taking keyboard focus. The parent owns the button.
QToolButton* imageButton(QWidget* parent, const QRect& geometry, const QPixmap& pixmap, const QString& bg,
                         const QString& activeBg) {
    auto* button = new QToolButton(parent);
    button->setGeometry(geometry);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(geometry.size());
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; padding: 0; margin: 0; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(bg, activeBg));
    return button;
}

QPixmap bannerPicture(const QPixmap& source) {
    // Parts not covered by the source keep the transparent fill; for example, a 100 x 50 source
    // leaves the area right of x 100 and below y 50 empty.
    QPixmap banner(265, 125);
    banner.fill(Qt::transparent);
    if (!source.isNull()) {
        QPainter p(&banner);
        p.drawPixmap(0, 0, source, 0, 0, 265, 125);
    }
    return banner;
}

}  // namespace glimora
