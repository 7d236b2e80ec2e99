/*
 * Builds the rows both tabs share and keeps the lists that the window's busy state and run lock
 * walk through. A tab calls the build helpers from its constructor, and each helper records its
 * controls: source and cancel buttons in busyBack_, option groups in options_, further controls in
 * runLocked_ and busyStart_. stop_bt and star_bt switch the busy lists and the drop frame around a
 * dialog or run, and lockForRun switches the option buttons, locked controls and save-folder
 * buttons while a run works.
 */
#include "tools/toolpage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>

#include "base/resources.h"
#include "widgets/dialogs.h"
#include "widgets/kit.h"
#include "tools/toolwidgets.h"

namespace glimora {

ToolPage::ToolPage(ToolsWindow* tools, const QString& name, const QString& title)
    : QWidget(tools), tools_(tools), title_(title) {
    setObjectName(name);
    // Without autofill the white palette would not be painted behind the tab's rows.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void ToolPage::buildSaveRow(const QString& folderName, const QString& openName) {
    saveFolder_ = iconTextButton(QString(), resourcePixmap(QStringLiteral("set.png")), true, folderName);
    openFolder_ = iconTextButton(QStringLiteral("打开"), resourcePixmap(QStringLiteral("openicon.png")), false, openName);
    packRow(this, {0, 0}, colours::frame_grey,
            {{toolLabel(QStringLiteral("保存目录"), colours::hifg, colours::hibgw), {90, 30}},
             {saveFolder_, {149, 28}},
             {openFolder_, {60, 28}}});
    // Both buttons act on the window, which holds one save folder for both tabs.
    connect(saveFolder_, &QPushButton::clicked, this, [this] { guarded("ok_pic", [this] { tools_->ok_pic(); }); });
    connect(openFolder_, &QPushButton::clicked, this,
            [this] { guarded("open_pdf_dir", [this] { tools_->open_pdf_dir(); }); });
}

QButtonGroup* ToolPage::optionRow(QPoint at, const QStringList& texts, const QString& name, const QList<int>& widths) {
    QButtonGroup* g = optionGroup(this, texts, name);
    QList<QPair<QWidget*, QSize>> cells;
    // widths needs at least as many entries as texts; button i is the group's button with id i.
    for (int i = 0; i < texts.size(); ++i) cells.append({g->button(i), QSize(widths[i], 24)});
    packRow(this, at, colours::frame_grey, cells);
    // Kept so that lockForRun reaches every button of the group.
    options_ << g;
    return g;
}

void ToolPage::buildSourceFrame(QPoint at, QToolButton* open, QSize size, const QString& frameName,
                                const char* chooseName, std::function<void()> choose, const char* dropName,
                                std::function<void(const QStringList&)> dropped) {
    drop_ = dropRow(this, at, open, size, frameName);
    // The open button joins busyBack_, so star_bt turns it on again after each busy state.
    busyBack_ << open;
    connect(open, &QToolButton::clicked, this,
            [chooseName, choose = std::move(choose)] { guarded(chooseName, [&] { choose(); }); });
    connect(drop_, &DropFrame::dropped, this, [dropName, dropped = std::move(dropped)](const QStringList& paths) {
        guarded(dropName, [&] { dropped(paths); });
    });
}

void ToolPage::buildBarRow(const QString& barName, const QString& fill) {
    // 5 pixels of the row's ground left and right of the bar.
    auto* barRow = new QWidget(this);
    barRow->setGeometry(0, 254, 320, 24);
    fillWidget(barRow, fill);
    bar_ = toolBar(barName);
    bar_->setParent(barRow);
    bar_->setGeometry(5, 2, 310, 20);

    auto* line = new QLabel(this);
    // The grey line lies at y 284, 6 pixels below the end of the 24-pixel bar row that starts at y
    // 254.
    line->setGeometry(0, 284, 360, 1);
    fillWidget(line, colours::frame_grey);
}

void ToolPage::setCancelButton(QPushButton* cancel) {
    busyBack_ << cancel;
    connect(cancel, &QPushButton::clicked, this, [this] { guarded("pdfcancel", [this] { tools_->pdfcancel(); }); });
}

void ToolPage::addBusyControls(const QList<QWidget*>& back, const QList<QWidget*>& start) {
    busyBack_ << back;
    busyStart_ << start;
}

void ToolPage::showSaveFolder(const QString& folder, bool chosen) {
    saveFolder_->setText(folder);
    saveFolder_->setToolTip(folder);
    openFolder_->setEnabled(chosen);
}

void ToolPage::stop_bt() {
    // Start buttons go off here, but star_bt brings back only busyBack_; busyStart_ waits for the
    // tab's own rule.
    for (QWidget* w : busyStart_) w->setEnabled(false);
    for (QWidget* w : busyBack_) w->setEnabled(false);
    drop_->setAccepting(false);
}

void ToolPage::star_bt() {
    for (QWidget* w : busyBack_) w->setEnabled(true);
    drop_->setAccepting(true);
    // Runs last, after drops are accepted again.
    busyEnded();
}

void ToolPage::lockForRun(bool on) {
    for (QButtonGroup* g : options_)
        for (QAbstractButton* b : g->buttons()) b->setEnabled(!on);
    for (QWidget* w : runLocked_) w->setEnabled(!on);
    saveFolder_->setEnabled(!on);
    // "打开" stays off after a run unless a save folder has been chosen.
    openFolder_->setEnabled(!on && tools_->saveFolderChosen());
}

QString ToolPage::askUnderDialog(const std::function<QString()>& ask) {
    QString answer;
    // The window (and this tab with it) may be gone once the dialog returns: then false.
    if (!tools_->underDialog([&] { answer = ask(); })) return QString();
    return answer;
}

void ToolPage::tell(const QString& text) { dialogs().info(this, title_, text); }

void ToolPage::stillBar() {
    // A 0 to 1 range with value 0 shows an empty bar, where a 0 to 0 range would show Qt's moving
    // busy indicator.
    bar_->setRange(0, 1);
    bar_->setValue(0);
}

}  // namespace glimora
