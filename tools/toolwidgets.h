// Builders for the two tabs of the tools window: rows of cells framed by a 1-pixel line
// of the row colour, text labels and buttons on the white-grey palette, option groups
// drawn as push buttons, and the blue frames that take dropped files. GUI thread only.
#pragma once

#include <QList>
#include <QPair>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;

namespace glimora {

// A row frame at `at` in `parent`, in `colour`: its cells lie left to right with a
// 1-pixel gap around and between them, each centred in the row's height. The cells are
// reparented into the frame and given their sizes.
QWidget* packRow(QWidget* parent, QPoint at, const QString& colour, const QList<QPair<QWidget*, QSize>>& cells,
                 const QString& name = QString());

// A label with the text centred (or aligned and indented as given), grey on the
// button white unless told otherwise.
QLabel* toolLabel(const QString& text, const QString& fg, const QString& bg, Qt::Alignment align = Qt::AlignCenter,
                  int indent = 0, const QString& name = QString());

// A white button with an icon left of its text (the save-folder and "打开" buttons).
QPushButton* iconTextButton(const QString& text, const QPixmap& icon, bool alignLeft, const QString& name);

// A grooved text button sized by its text: inner spacing on each side of the text.
QPushButton* grooveButton(const QString& text, int innerSpacing, const QString& name, const QFont& font);

// A determinate horizontal progress bar without text.
QProgressBar* toolBar(const QString& name);

// One option group: exclusive checkable push buttons with ids 0, 1, ... in the order of
// the texts, the first one checked. Buttons are named name_0, name_1, ...
QButtonGroup* optionGroup(QObject* owner, const QStringList& texts, const QString& name);

// The colour rule of an option group: the checked button's text black on hibg, the
// others light grey on hibgw.
void recolourOptions(QButtonGroup* group);

// A row frame that takes dropped files (local paths), the only drop targets of the
// tools window.
class DropFrame : public QWidget {
    Q_OBJECT
public:
    explicit DropFrame(QWidget* parent);
    // While a run or a dialog holds the window, drops are refused.
    void setAccepting(bool on) { accepting_ = on; }
    bool accepting() const { return accepting_; }

signals:
    void dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accepting_ = true;
};

// A blue drop frame at `at` holding one cell of `size`.
DropFrame* dropRow(QWidget* parent, QPoint at, QWidget* cell, QSize size, const QString& name);

}  // namespace glimora
