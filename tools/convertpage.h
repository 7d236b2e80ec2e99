// The conversion tab of the tools window: the document (dialog or drop), its page count,
// the mode and zoom, and the runs that turn pages or embedded pictures into PNG files
// under the save folder, on the window's lane. GUI thread only.
#pragma once

#include <QString>

#include <optional>

#include "tools/toolpage.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace glimora {

struct ConvertRequest;
struct ConvertResult;

class ConvertPage : public ToolPage {
    Q_OBJECT
public:
    explicit ConvertPage(ToolsWindow* tools);

    // A new save folder was chosen: no document, start buttons off.
    void saveFolderChanged() override;

    // Colour rules of the two option groups; selectjob also sets the zoom.
    void pdf_f01();    // pdf_var
    void selectjob();  // ravar

    // Document dialog; a dropped document (the last path counts).
    void op_fp();
    void hb_tz_file(const QStringList& paths);
    // Page count of the document, counted on the window's lane: label, hint, start
    // buttons when it comes (pageCountShown is emitted then). The count of a document
    // chosen since is dropped.
    void pdf_page_num(const QString& dir);

    // "开始转换" and "输出效果测试页".
    void selectpdfmodel();
    void test_page();

    const QString& file_path() const { return file_path_; }
    bool countingPages() const { return counting_; }
    const QString& newf_path() const { return newf_path_; }
    double bs() const { return bs_; }

signals:
    // The page count of the chosen document has been shown (or its failure).
    void pageCountShown();

protected:
    // After the busy state: the start buttons by their rule.
    void busyEnded() override { applyStartRule(); }

private:
    void buildRows();
    void setDocument(const QString& path);
    // Both start buttons: a document with pages and a save folder to write into.
    bool canStart() const;
    void applyStartRule();
    void run(bool testPage, bool fullRun);
    void finished(const ConvertRequest& request, const ConvertResult& r, bool fullRun);
    void showPageCount(std::optional<int> count, bool locked, const QString& why);

    QString file_path_;  // the chosen document, empty while none
    QString newf_path_;  // its stem, which names the output folder
    double bs_ = 1;      // zoom of whole pages
    bool counting_ = false;

    // The widgets of this tab alone, under their object names (the save-folder row
    // pdf_saveml1 / pdf_saveml2, the frame pdf_drop and the bar show_bar are ToolPage's).
    QButtonGroup* pdf_var_ = nullptr;     // "转换方式": "全部元素" (whole pages) or "只保留图像"
    QButtonGroup* ravar_ = nullptr;       // "转换效果": the zoom bs
    QLabel* la_fnamevars_ = nullptr;      // the document's path, or "请选择文件"
    QToolButton* pdf_btopen_ = nullptr;   // the document dialog (op_fp), inside the drop frame
    QLabel* pdf_pagenum_ = nullptr;       // the page count; "0" while there is none
    QLabel* pdfc08_ = nullptr;            // the hint of the formats, red for a file that is none
    QPushButton* test_Bt_ = nullptr;      // "输出效果测试页" (test_page)
    QPushButton* Convert_Bt_ = nullptr;   // "开始转换" (selectpdfmodel)
    QPushButton* pdf_bye_ = nullptr;      // "取消": closes the window (pdfcancel)
};

}  // namespace glimora
