// The look every window shares: fonts with the CJK fallback, flat coloured labels,
// button styles, image buttons and the loader of the resource pictures. GUI thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>

class QFontMetrics;
class QToolButton;
class QWidget;

namespace glimora {

// The palette every window draws with.
namespace colours {
inline const QString hifgw = QStringLiteral("#c5c7c8");       // light grey text: unselected tabs and options
inline const QString hifg = QStringLiteral("#646464");        // dark grey text: captions, the selected tab
inline const QString hibg = QStringLiteral("#f3f3f3");        // ground of the small windows and viewer bars
inline const QString hibgw = QStringLiteral("#fbfbfb");       // near-white ground of their labels and buttons
inline const QString bgb = QStringLiteral("black");           // text of the selected text option
inline const QString bg0 = QStringLiteral("white");           // white ground and text
inline const QString bg1 = QStringLiteral("#9A9C9D");         // accent colour 0 (color), the default
inline const QString bg2 = QStringLiteral("#00E6E4");         // accent colour 1
inline const QString bg3 = QStringLiteral("#FB4F93");         // accent colour 2
inline const QString bg4 = QStringLiteral("#00C896");         // accent colour 3
inline const QString bg5 = QStringLiteral("#88DD3B");         // accent colour 4
inline const QString frame_grey = QStringLiteral("#e5e5e5");  // row frames and lines
}  // namespace colours

// The accent colour (bgcolor) of a colour index; out-of-range indices give the first.
QString accentColour(int color);

// A one-line label of fixed width that shows a long text elided in the middle with "…",
// so that both ends stay readable, and has the whole text as its tooltip. A path keeps
// its last part (the folder's own name) whole when that fits. The indent is kept blank
// at both sides of the text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The whole text; the label shows as much of it as fits its present width and indent
    // (and again after a resize or a change of font).
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    // What the label shows of `text` in `room` pixels: the whole text when it fits; else the
    // last part of a path (from its last separator) whole, after as much of the beginning as
    // fits and "…"; else both ends around one "…".
    static QString elideMiddle(const QString& text, const QFontMetrics& fm, int room);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString full_;
};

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

// A picture of the program's resources (gmimg/name); a missing or unreadable one is
// logged and gives an empty picture.
QPixmap resourcePixmap(const QString& name);
// Sets the colour of a label's text.
void setTextColour(QLabel* label, const QString& colour);

// A borderless button that shows only a picture, centred.
QToolButton* imageButton(QWidget* parent, const QRect& geometry, const QPixmap& pixmap, const QString& bg,
                         const QString& activeBg);

// A banner as a 265 x 125 picture: a larger one is cut from its top-left corner, a
// smaller one leaves the rest transparent.
QPixmap bannerPicture(const QPixmap& source);

}  // namespace glimora
