// The tools window on two offscreen monitors (1920 x 1080, and 1280 x 1024 to its right),
// opened from a real start window, for the tests of the window itself, its conversions
// and its merges: documents and pictures made here, drops as the window system makes
// them, dialogs answered through the seam. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "base/configfile.h"
#include "start/startwindow.h"
#include "support/pdfbuilders.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "tools/toolswindow.h"

namespace glimora::test {


template <typename T = QWidget>
T* part(QWidget* w, const QString& name) {
    return w ? w->findChild<T*>(name) : nullptr;
}
QRect rectIn(QWidget* window, QWidget* w);
// Pixels darker than this are text drawn in black (the light grey "#c5c7c8" is not).
int darkPixels(QWidget* w);
QColor textColour(QLabel* l);
// Drags local paths onto the window at `pos` (window coordinates) as the window system
// does, proposing `action`: the window picks the widget under the point. True when the
// drop was taken; `taken` then says as what.
bool dropAt(QWidget* window, QPoint pos, const QStringList& paths, Qt::DropAction action = Qt::CopyAction,
            Qt::DropAction* taken = nullptr);

// Centres of the two blue frames, in window coordinates.
inline const QPoint kDocumentFrame(30 + 46, 60 + 152 + 46);
inline const QPoint kPictureFrame(30 + 46, 60 + 184 + 31);

// The scripted seam, with a look at the window while each dialog is open.
class PeekingDialogs : public ScriptedDialogs {
public:
    std::function<void()> during;
    QString chooseFolder(QWidget* p, const QString& title) override;
    QString chooseFile(QWidget* p, const QString& title, const QString& filter) override;
    QStringList folderTitles;
    QStringList fileFilters;
};

// The ten controls of the busy state.
extern const QStringList kBusyControls;
QStringList disabledButtons(QWidget* window);

// A fresh working directory, program state, dialog seam, desktop and clock for every
// test function; the windows are closed after it.
class ToolsFixture : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<TempWorkDir> wd_;
    PeekingDialogs* dialogs_ = nullptr;
    QStringList opened_;
    QPointer<StartWindow> start_;
    QPointer<ToolsWindow> tools_;

    // The start window as a fresh build makes it (config.ini from `settings`), then the
    // tools window opened with its button.
    ToolsWindow* open(const Settings& settings = Settings{});
    QAbstractButton* button(const QString& name) const { return part<QAbstractButton>(tools_, name); }
    QLabel* label(const QString& name) const { return part<QLabel>(tools_, name); }
    QString folder(const QString& rel) const;
    QString pictures(const QString& rel, const QList<QSize>& sizes) const;
    QString pdf(const QString& rel, int pages) const;
    // Chooses the save folder through its dialog.
    void chooseSaveFolder(const QString& dir);
    // The page count of the chosen document is counted on the worker: true once shown.
    bool pageCountShown();
    // A drop on the document frame, and its page count shown.
    bool dropDocument(const QStringList& paths);

private slots:
    void initTestCase();
    void init();
    void cleanup();
};

}  // namespace glimora::test
