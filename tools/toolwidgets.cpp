/*
 * Builds the widgets of the tools window's tabs. packRow and dropRow set cells inside a frame
 * whose 1-pixel margin shows the frame's fill colour. The label and button builders take their
 * colours from palettes or style sheets built from the shared colours. optionGroup makes exclusive
 * checkable push buttons, and recolourOptions styles them. The text colour is fixed from each
 * button's checked state when recolourOptions is called, so it has to be called again after the
 * checked button changes. DropFrame narrows a drag to local file paths and emits dropped while
 * accepting_ is on.
 */
#include "tools/toolwidgets.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include "widgets/kit.h"
#include "widgets/session.h"

namespace glimora {

namespace {

const QString kDropBlue = QStringLiteral("#00A6FF");

// A plain QWidget paints no background unless auto-fill is on, so without the last line the Window
// colour would not show and the parent would show through.
void fill(QWidget* w, const QString& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(colour));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Returns an empty list for null mime data, for mime data without URLs, or for URLs that are not
// local files. Trailing slashes are stripped, but one character is always kept: "/home/a//"
// becomes "/home/a", and "/" stays "/".
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

}  // namespace

// x ends one gap past the last cell, so it is also the frame's width. With cells 100x20 and 50x30,
// the height is 30. The first cell goes to (1, 6) and the second to (102, 1). The frame is 153 by
// 32.
QWidget* packRow(QWidget* parent, QPoint at, const QString& colour, const QList<QPair<QWidget*, QSize>>& cells,
                 const QString& name) {
    auto* frame = new QWidget(parent);
    if (!name.isEmpty()) frame->setObjectName(name);
    fill(frame, colour);
    int height = 0;
    for (const auto& c : cells) height = qMax(height, c.second.height());
    int x = 1;
    for (const auto& [cell, size] : cells) {
        cell->setParent(frame);
        cell->setGeometry(x, 1 + (height - size.height()) / 2, size.width(), size.height());
        x += size.width() + 1;
    }
    frame->setGeometry(at.x(), at.y(), x, height + 2);
    return frame;
}

QLabel* toolLabel(const QString& text, const QString& fg, const QString& bg, Qt::Alignment align, int indent,
                  const QString& name) {
    auto* label = new QLabel(text);
    if (!name.isEmpty()) label->setObjectName(name);
    label->setAlignment(align);
    if (indent > 0) label->setIndent(indent);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    pal.setColor(QPalette::Window, QColor(bg));
    label->setPalette(pal);
    label->setAutoFillBackground(true);
    return label;
}

// A null pixmap leaves Qt's default icon size. Any other icon is shrunk to fit 20x20 and is never
// enlarged.
QPushButton* iconTextButton(const QString& text, const QPixmap& icon, bool alignLeft, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIcon(QIcon(icon));
    if (!icon.isNull()) b->setIconSize(icon.size().boundedTo(QSize(20, 20)));
    b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:white;color:%1;padding-left:5px;%2}"
                                    "QPushButton:pressed{background:%3;}"
                                    "QPushButton:disabled{color:%4;}")
                         .arg(colours::hifg, alignLeft ? QStringLiteral("text-align:left;") : QString(), colours::hibgw, colours::hifgw));
    return b;
}

// The size comes from the font's metrics for the text, not from the style. A 40-pixel text with
// innerSpacing 8 gives a button 62 wide and the font height plus 10 high.
QPushButton* grooveButton(const QString& text, int innerSpacing, const QString& name, const QFont& font) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setFont(font);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton{border:2px groove #c8c8c8;background:%1;color:%2;}"
                                    "QPushButton:pressed{background:%3;}"
                                    "QPushButton:disabled{color:%4;}")
                         .arg(colours::hibgw, colours::hifg, colours::hibg, colours::hifgw));
    const QFontMetrics fm(font);
    b->resize(fm.horizontalAdvance(text) + 2 * innerSpacing + 6, fm.height() + 10);
    return b;
}

QProgressBar* toolBar(const QString& name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// The buttons have no parent widget, so the caller must place them. Ids follow the order of texts,
// and with name "q" the buttons are named q_0, q_1 and so on.
QButtonGroup* optionGroup(QObject* owner, const QStringList& texts, const QString& name) {
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    for (int i = 0; i < texts.size(); ++i) {
        auto* b = new QPushButton(texts[i]);
        b->setObjectName(QStringLiteral("%1_%2").arg(name).arg(i));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        group->addButton(b, i);
    }
    group->button(0)->setChecked(true);
    return group;
}

// Only the checked button gets the bgb text colour. The :checked selector gives it the hibg
// background.
void recolourOptions(QButtonGroup* group) {
    for (QAbstractButton* b : group->buttons()) {
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:%1;color:%2;}"
                                        "QPushButton:checked{background:%3;}")
                             .arg(colours::hibgw, b->isChecked() ? colours::bgb : colours::hifgw, colours::hibg));
    }
}

DropFrame::DropFrame(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    fill(this, kDropBlue);
}

// Always as a copy: a source that offers a move would delete the user's original once
// the drop is accepted as one.
void DropFrame::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that carries only remote URLs is ignored, so no drop is offered.
    if (accepting_ && !localPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The check is repeated on each move, so a change of accepting_ during the drag takes effect
// before the drop.
void DropFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (accepting_ && !localPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The check is made again at the drop, so turning accepting_ off mid-drag still refuses the drop.
// dropped is emitted only after the event is accepted as a copy.
void DropFrame::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (!accepting_ || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dropped(paths);
}

// The frame is 2 pixels larger than the cell each way, so a 1-pixel blue border shows around it.
DropFrame* dropRow(QWidget* parent, QPoint at, QWidget* cell, QSize size, const QString& name) {
    auto* frame = new DropFrame(parent);
    frame->setObjectName(name);
    cell->setParent(frame);
    cell->setGeometry(1, 1, size.width(), size.height());
    frame->setGeometry(at.x(), at.y(), size.width() + 2, size.height() + 2);
    return frame;
}

}  // namespace glimora
