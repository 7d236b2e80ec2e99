// The merge tab of the tools window: the source (a folder's pictures or dropped pictures,
// kept apart from the start window's folder), the options, and the run that joins the
// pictures into one PNG in the save folder, on the window's worker. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace glimora {

class DropFrame;
class ToolsWindow;
struct MergeOptions;
struct MergeRequest;
struct MergeResult;

class MergePage : public QWidget {
    Q_OBJECT
public:
    explicit MergePage(ToolsWindow* tools);

    void showSaveFolder(const QString& folder, bool chosen);
    // A new save folder was chosen: the count shows 0 (the source itself stays).
    void saveFolderChanged();

    void stop_bt();
    void star_bt();
    void lockForRun(bool on);

    // Colour rules; hb_f02 also shows or hides the pixel field.
    void hb_f01();
    void hb_f02();
    void hb_f03();
    void hb_f04();

    // Source folder dialog; dropped pictures.
    void hb_opimg();
    void hb_tz_img(const QStringList& paths);
    // "开始合并".
    void hb_out();

    // The options as the controls show them; the whole request of a run.
    MergeOptions options() const;
    MergeRequest request() const;
    const QString& sourceFolder() const { return sourceFolder_; }
    const QStringList& hbn_pics() const { return hbn_pics_; }
    const QStringList& hbn_tz_pics() const { return hbn_tz_pics_; }

private:
    void buildRows();
    // "开始合并" after a source is set or a run failed: enough pictures and a save folder.
    void applyStartRule();
    void finished(const MergeResult& r);

    ToolsWindow* tools_;
    QString sourceFolder_;     // folder source; empty for dropped pictures
    QStringList hbn_pics_;     // names of the source folder's pictures
    QStringList hbn_tz_pics_;  // dropped pictures, full paths, in drop order

    QPushButton* cimg02_c1_ = nullptr;
    QPushButton* cimg02_c2_ = nullptr;
    QButtonGroup* width_var_ = nullptr;
    QButtonGroup* out_var_ = nullptr;
    QButtonGroup* sf_var_ = nullptr;
    QButtonGroup* sx_var_ = nullptr;
    QWidget* pixelRow_ = nullptr;
    QLineEdit* cimg03_input_ = nullptr;
    QToolButton* cimg07_open_ = nullptr;
    DropFrame* drop_ = nullptr;
    QLabel* cimg07_bt_ = nullptr;
    QLabel* cimg07_num_ = nullptr;
    QProgressBar* cimg08_bar_ = nullptr;
    QPushButton* cimg10_bt01_ = nullptr;
    QPushButton* cimg_bye_ = nullptr;
};

}  // namespace glimora
