// The merge tab of the tools window: the source (a folder's pictures or dropped pictures,
// kept apart from the start window's folder), the options, and the run that joins the
// pictures into one PNG in the save folder, on the window's lane. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include "tools/toolpage.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace glimora {

struct MergeOptions;
struct MergeRequest;
struct MergeResult;

class MergePage : public ToolPage {
    Q_OBJECT
public:
    explicit MergePage(ToolsWindow* tools);

    // A new save folder was chosen: the count shows 0 (the source itself stays).
    void saveFolderChanged() override;

    // Colour rules; hb_f02 also shows or hides the pixel field.
    void hb_f01();  // out_var
    void hb_f02();  // width_var
    void hb_f03();  // sf_var
    void hb_f04();  // sx_var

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

signals:
    // A chosen folder has been listed and its pictures counted.
    void folderListed();

private:
    void buildRows();
    // "开始合并" after a source is set or a run failed: enough pictures and a save folder.
    void applyStartRule();
    // Lists the chosen folder on the window's lane, then shows what it holds; the list
    // of a folder chosen since (or of one replaced by a drop) is dropped.
    void listFolder(const QString& folder);
    void finished(const MergeResult& r);

    QString sourceFolder_;     // folder source; empty for dropped pictures
    QStringList hbn_pics_;     // names of the source folder's pictures
    QStringList hbn_tz_pics_;  // dropped pictures, full paths, in drop order

    // The widgets of this tab alone, under their object names (the save-folder row
    // cimg02_c1 / cimg02_c2, the frame cimg07_drop and the bar cimg08_bar are ToolPage's).
    QButtonGroup* width_var_ = nullptr;   // "输出大小": MergeSizing
    QButtonGroup* out_var_ = nullptr;     // "输出方式": MergeAxis, one column or one row
    QButtonGroup* sf_var_ = nullptr;      // "缩放规则": MergeScaling
    QButtonGroup* sx_var_ = nullptr;      // "合并顺序": in order or random
    QWidget* pixelRow_ = nullptr;         // cimg03_input with its unit, shown for "自定义宽/高"
    QLineEdit* cimg03_input_ = nullptr;   // the pixel field (default 500)
    QToolButton* cimg07_open_ = nullptr;  // the source folder dialog (hb_opimg), inside the drop frame
    QLabel* cimg07_bt_ = nullptr;         // "待合并图片的数量", red after a drop of a non-picture
    QLabel* cimg07_num_ = nullptr;        // the number of pictures to merge
    QPushButton* cimg10_bt01_ = nullptr;  // "开始合并" (hb_out)
    QPushButton* cimg_bye_ = nullptr;     // "取消": closes the window (pdfcancel)
};

}  // namespace glimora
