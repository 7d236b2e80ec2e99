/*
 * Builds and drives the conversion tab of the tools window. A document picked by dialog or drop
 * goes through setDocument and then pdf_page_num, which counts its pages on the window's lane.
 * When the answer still matches file_path_, showPageCount fills the count, and applyStartRule
 * enables the start buttons by the single rule canStart. The two start buttons re-check canStart
 * and whether the window is running, then hand a ConvertRequest to runTool through run. finished
 * then sends the result to loading, to closing the window, or to an error message.
 */
#include "tools/convertpage.h"

#include <memory>

#include <QButtonGroup>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "widgets/session.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/log.h"
#include "widgets/kit.h"
#include "library/toolrequests.h"
#include "tools/toolswindow.h"
#include "tools/toolwidgets.h"

namespace glimora {

namespace {

// Also a sentinel: canStart compares the label's text with this constant, so the placeholder and
// the check change together.
const QString kNoDocument = QStringLiteral("请选择文件");
// "支持PDF、XPS、EPUB电子书等文档"
QString hintText() { return QStringLiteral("支持%1电子书等文档").arg(documentKindsText()); }

}  // namespace

ConvertPage::ConvertPage(ToolsWindow* tools) : ToolPage(tools, QStringLiteral("snc01"), kPdfTitle) { buildRows(); }

void ConvertPage::buildRows() {
    const QString grey = colours::frame_grey;

    buildSaveRow(QStringLiteral("pdf_saveml1"), QStringLiteral("pdf_saveml2"));

    packRow(this, {0, 38}, grey, {{toolLabel(QStringLiteral("转换方式"), colours::hifg, colours::hibgw), {90, 30}}});
    // The checked id of this group picks the mode in run, where id 1 means the request extracts
    // pictures only.
    pdf_var_ = optionRow({100, 38}, {QStringLiteral("全部元素"), QStringLiteral("只保留图像")}, QStringLiteral("pdf_var"),
                         {107, 107});
    connect(pdf_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("pdf_f01", [this] { pdf_f01(); }); });

    packRow(this, {0, 76}, grey, {{toolLabel(QStringLiteral("转换效果"), colours::hifg, colours::hibgw), {90, 30}}});
    ravar_ = optionRow({100, 76}, {QStringLiteral("原始大小"), QStringLiteral("放大一倍"), QStringLiteral("缩小1/2")},
                       QStringLiteral("ravar"), {69, 69, 69});
    // selectjob both recolours the options and recomputes bs_, the zoom later copied into each
    // request.
    connect(ravar_, &QButtonGroup::idClicked, this, [this](int) { guarded("selectjob", [this] { selectjob(); }); });

    la_fnamevars_ = toolLabel(kNoDocument, colours::hifgw, QStringLiteral("white"), Qt::AlignLeft | Qt::AlignVCenter, 5,
                              QStringLiteral("la_fnamevars"));
    packRow(this, {0, 114}, grey, {{la_fnamevars_, {317, 28}}});

    pdf_btopen_ = imageButton(this, QRect(0, 0, 90, 90), resourcePixmap(QStringLiteral("openfile.png")),
                              QStringLiteral("white"), colours::hibgw);
    pdf_btopen_->setObjectName(QStringLiteral("pdf_btopen"));
    buildSourceFrame({0, 152}, pdf_btopen_, {90, 90}, QStringLiteral("pdf_drop"), "op_fp", [this] { op_fp(); },
                     "hb_tz_file", [this](const QStringList& paths) { hb_tz_file(paths); });

    pdf_pagenum_ = toolLabel(QStringLiteral("0"), QStringLiteral("blue"), colours::hibgw, Qt::AlignCenter, 0,
                             QStringLiteral("pdf_pagenum"));
    packRow(this, {102, 152}, grey,
            {{toolLabel(QStringLiteral("文件总页数"), colours::hifg, colours::hibgw), {154, 30}}, {pdf_pagenum_, {50, 30}}});

    pdfc08_ = toolLabel(hintText(), colours::hifg, colours::hibgw, Qt::AlignLeft | Qt::AlignVCenter, 5, QStringLiteral("pdfc08"));
    pdfc08_->setWordWrap(true);
    packRow(this, {102, 212}, grey, {{pdfc08_, {212, 30}}});

    buildBarRow(QStringLiteral("show_bar"), colours::hibgw);

    test_Bt_ = grooveButton(QStringLiteral("输出效果测试页"), 10, QStringLiteral("test_Bt"), font());
    Convert_Bt_ = grooveButton(QStringLiteral("开始转换"), 20, QStringLiteral("Convert_Bt"), font());
    pdf_bye_ = grooveButton(QStringLiteral("取消"), 10, QStringLiteral("pdf_bye"), font());
    // The buttons sit 10 pixels apart with 10 on each side: widths 100, 120 and 60 place them at x
    // 10, 130 and 270, giving a row 340 wide.
    const int h = test_Bt_->height();
    auto* buttons = new QWidget(this);
    int x = 0;
    for (QPushButton* b : {test_Bt_, Convert_Bt_, pdf_bye_}) {
        b->setParent(buttons);
        b->move(x + 10, 5);
        x += 10 + b->width() + 10;
    }
    // Height h + 10 leaves 5 pixels above and below the buttons, which all share the first
    // button's height.
    buttons->setGeometry(0, 294, x, h + 10);
    fillWidget(buttons, colours::hibgw);
    // Both start buttons begin off; only applyStartRule, after a page count or a busy state, turns
    // them on.
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
    connect(test_Bt_, &QPushButton::clicked, this, [this] { guarded("test_page", [this] { test_page(); }); });
    connect(Convert_Bt_, &QPushButton::clicked, this,
            [this] { guarded("selectpdfmodel", [this] { selectpdfmodel(); }); });
    setCancelButton(pdf_bye_);
    // Under a dialog the save-folder button is off too; the start buttons then follow
    // their rule.
    addBusyControls({saveFolderButton()}, {test_Bt_, Convert_Bt_});
}

// Forgets the document entirely, so canStart stays false until a new document is chosen and
// counted.
void ConvertPage::saveFolderChanged() {
    file_path_.clear();
    newf_path_.clear();
    la_fnamevars_->setText(kNoDocument);
    setTextColour(la_fnamevars_, colours::hifgw);
    pdf_pagenum_->setText(QStringLiteral("0"));
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
}

bool ConvertPage::canStart() const {
    // Every condition is needed: a file that failed counting keeps its path in the label, but its
    // count is "0", so it cannot start.
    return la_fnamevars_->text() != kNoDocument && !file_path_.isEmpty() &&
           pdf_pagenum_->text() != QStringLiteral("0") && tools_->saveFolderChosen();
}

void ConvertPage::applyStartRule() {
    const bool on = canStart();
    test_Bt_->setEnabled(on);
    Convert_Bt_->setEnabled(on);
}

void ConvertPage::pdf_f01() { recolourOptions(pdf_var_); }

void ConvertPage::selectjob() {
    recolourOptions(ravar_);
    bs_ = zoomOfChoice(ravar_->checkedId());
}

void ConvertPage::setDocument(const QString& path) {
    file_path_ = path;
    stillBar();
    // The stem is kept apart from the path because it names the output folder.
    newf_path_ = documentStem(path);
    setTextColour(la_fnamevars_, colours::hifg);
    la_fnamevars_->setText(path);
    la_fnamevars_->setToolTip(path);
}

void ConvertPage::op_fp() {
    // An empty result means the dialog was closed without a choice, and the current document is
    // kept.
    const QString file = askUnderDialog([this] { return dialogs().chooseFile(this, QString(), documentFileFilter()); });
    if (file.isEmpty()) return;
    setDocument(file);
    pdf_page_num(file);
}

void ConvertPage::hb_tz_file(const QStringList& paths) {
    // A drop is ignored while the window is busy; of several dropped paths, only the last is used.
    if (paths.isEmpty() || !windowFree()) return;
    setDocument(paths.last());
    tools_->star_bt();
    pdf_page_num(file_path_);
}

void ConvertPage::pdf_page_num(const QString& dir) {
    if (dir.isEmpty()) return;
    // Opened and counted on the window's lane (an EPUB is laid out whole to count its
    // pages); the count of a document chosen since then is not started, or dropped when
    // it comes. Until the answer, no start.
    counting_ = true;
    // Resetting the count to "0" before asking makes applyStartRule switch both start buttons off
    // while the count is pending.
    pdf_pagenum_->setText(QStringLiteral("0"));
    applyStartRule();
    const bool asked = askNewest(
        [dir] { return countDocumentPages(dir); },
        [this, dir](const DocumentPages& c) {
            counting_ = false;
            // A stale answer still clears counting_ and emits pageCountShown, so anyone waiting on
            // the signal is released.
            if (dir == file_path_) guarded("pdf_page_num", [&] { showPageCount(c.pages, c.locked(), c.why()); });
            emit pageCountShown();
        });
    if (!asked) {
        // The background work has ended: no count will come.
        counting_ = false;
        emit pageCountShown();
    }
}

void ConvertPage::showPageCount(std::optional<int> count, bool locked, const QString& why) {
    // No count means the file could not be read as a document; why is only logged, and the user
    // sees the hint in red.
    if (!count) {
        qCInfo(lcGlimora) << "not a document:" << file_path_ << why;
        pdf_pagenum_->setText(QStringLiteral("0"));
        test_Bt_->setEnabled(false);
        Convert_Bt_->setEnabled(false);
        // An encrypted document says so; any other keeps the hint, in red.
        pdfc08_->setText(locked ? kPdfEncrypted : hintText());
        setTextColour(pdfc08_, QStringLiteral("red"));
        if (locked) tell(kPdfEncrypted);
        return;
    }
    pdfc08_->setText(hintText());
    setTextColour(pdfc08_, colours::hifg);
    pdf_pagenum_->setText(QString::number(*count));
    applyStartRule();
}

void ConvertPage::selectpdfmodel() {
    // Checked again on click, since the folder, the document or the window's running state may
    // have changed after the buttons were enabled.
    if (!canStart() || tools_->running()) return;
    run(false, true);
}

void ConvertPage::test_page() {
    if (!canStart() || tools_->running()) return;
    run(true, false);
}

// testPage asks the worker for the sample page only; fullRun marks a full conversion, whose
// success also resets the browsing deletion mark.
void ConvertPage::run(bool testPage, bool fullRun) {
    ConvertRequest request;
    request.document = file_path_;
    request.saveFolder = tools_->s_path();
    request.zoom = bs_;
    request.extract = pdf_var_->checkedId() == 1;
    request.testPage = testPage;
    // A non-empty problem text stops the run before any work starts and is shown to the user as it
    // is.
    const QString wrong = request.problem();
    if (!wrong.isEmpty()) {
        tell(wrong);
        return;
    }
    // What stops the run, shared with the worker for as long as either needs it.
    const auto stop = std::make_shared<DocumentCancel>();
    // The request holds only a raw pointer; the shared_ptr captured by both the work and cancel
    // lambdas keeps the object alive while either can still touch it.
    request.cancel = stop.get();
    // The pictures are encoded side by side on the window's second lane.
    request.encoders = &tools_->encoders();
    runTool<ConvertResult>(
        [request, stop](const ConvertProgress& progress) { return request.run(progress); },
        [this, request, fullRun](const ConvertResult& r) {
            // The bar is clamped to its maximum: 12 pictures written with a maximum of 10 shows
            // 10. A failure that wrote nothing leaves the bar as it was.
            if (r.ok || r.written > 0) bar()->setValue(qMin(r.written, bar()->maximum()));
            finished(request, r, fullRun);
        },
        [stop] { stop->cancel(); });
}

void ConvertPage::finished(const ConvertRequest& request, const ConvertResult& r, bool fullRun) {
    const bool extract = request.extract;
    if (r.ok) {
        // The folder is loaded afresh: the deletion mark of the old folder no longer applies.
        if (fullRun) tools_->session().browsing.clear_pic = 0;
        // The loaded result is the output folder derived from the request and the result, handed
        // to the window to open.
        tools_->finishConversion(convertedFolder(request, r));
        return;
    }
    if (r.failure.is(Failure::Kind::Cancelled)) {
        // Stopped by the window's close button: what was written stays, nothing is
        // loaded, and the window closes as asked.
        qCInfo(lcGlimora) << "conversion of" << file_path_ << "stopped after" << r.written << "pictures";
        stillBar();
        tools_->pdfcancel();
        return;
    }
    // Any failure other than cancellation is logged with its detail, subject and index before the
    // user sees a text chosen by mode.
    qCWarning(lcGlimora) << "conversion of" << file_path_ << "stopped:" << r.failure.detail << r.failure.subject << r.failure.index;
    // Both start buttons stay off until a document is chosen or dropped again.
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
    stillBar();
    tell(convertFailureText(r, extract));
}

}  // namespace glimora
