// Base of the four viewer windows: a topmost window over the wall that deletes itself
// when closed, closes on the space key, leaves the wall's six navigation keys alone and
// reacts to the right button. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace glimora::viewer {

class PictureCanvas;

class ViewerWindow : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Actual, Fitted, ShowcaseActual, ShowcaseFitted, Video };

    ViewerWindow(QWidget* wall, Kind kind, const QString& path, Qt::WindowFlags flags);
    ~ViewerWindow() override;

    Kind kind() const { return kind_; }
    const QString& path() const { return path_; }
    QWidget* wall() const { return parentWidget(); }
    PictureCanvas* canvas() const { return canvas_; }

    // A left press on the wall around the viewer (or anywhere outside it).
    virtual void outsidePress() { close(); }

    // Shows the finished window: topmost, fixed size, active, guarded against input to
    // the wall.
    void present();

    // The wall's six navigation keys: the viewer lets them pass.
    static bool isWallKey(int key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    // Right button anywhere in the window (delivered by ViewerInput).
    virtual void rightPress(const QPoint& globalPos) = 0;
    friend class ViewerInput;
    // Keys other than space and the wall keys; true when handled.
    virtual bool keyCommand(QKeyEvent*) { return false; }

    void setCanvas(PictureCanvas* canvas) { canvas_ = canvas; }

    // A bar button and every text it may show (a copy relabels "收藏保存").
    struct ButtonTexts {
        QPushButton* button;
        QStringList texts;
    };
    // Gives a group of bar buttons one font size: the largest, up to the default font's,
    // at which every text of each button fits whole inside its border and padding. Call
    // it once the buttons have their size and style sheet.
    static void fitButtonTexts(const QList<ButtonTexts>& group);

    // Style sheets of the borderless bar widgets (grooved buttons use setButtonColours).
    static QString buttonStyle(const QString& background, const QString& text);
    static QString labelStyle(const QString& background, const QString& text, int padTop, int padSide);

private:
    Kind kind_;
    QString path_;
    PictureCanvas* canvas_ = nullptr;
};

}  // namespace glimora::viewer
