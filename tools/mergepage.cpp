/*
 * Builds the merge tab's rows on ToolPage's helpers, keeps its picture source, and starts and
 * finishes the merge run. The source is either a chosen folder, listed on the window's lane
 * through askNewest, or a list of dropped paths, and each replaces the other. Every change of
 * source and every failed run goes through applyStartRule, which turns "开始合并" on only for enough
 * pictures and a chosen save folder. hb_out hands copies of the request, a seed and a clock to
 * runTool, and finished() reports the result on the window thread.
 */
#include "tools/mergepage.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "widgets/session.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/files.h"
#include "base/seams.h"
#include "widgets/kit.h"
#include "library/imagelist.h"
#include "library/toolrequests.h"
#include "tools/toolswindow.h"
#include "tools/toolwidgets.h"

namespace glimora {

namespace {

// Title of every message this tab shows through tell(), passed on to ToolPage.
const QString kMergeTitle = QStringLiteral("图片合并提示");

}  // namespace

// The object name and title go to ToolPage; all widgets are built here, so every member pointer is
// set before the window calls hb_f01 to hb_f04 on this tab.
MergePage::MergePage(ToolsWindow* tools) : ToolPage(tools, QStringLiteral("snc02"), kMergeTitle) { buildRows(); }

void MergePage::buildRows() {
    const QString grey = colours::frame_grey;
    auto caption = [](const QString& text) { return toolLabel(text, colours::hifg, colours::hibgw); };

    // The save-folder row comes first, at y 0; the option rows below it sit at y steps of 36 (38,
    // 74, 110, 146).
    buildSaveRow(QStringLiteral("cimg02_c1"), QStringLiteral("cimg02_c2"));

    packRow(this, {0, 38}, grey, {{caption(QStringLiteral("输出大小")), {90, 28}}});
    // The button ids follow the text order, 0 to 2: options() casts them to MergeSizing and hb_f02
    // shows the pixel field for id 2.
    width_var_ =
        optionRow({100, 38}, {QStringLiteral("原始大小"), QStringLiteral("适应屏幕"), QStringLiteral("自定义宽/高")},
                  QStringLiteral("width_var"), {60, 60, 87});
    packRow(this, {0, 74}, grey, {{caption(QStringLiteral("输出方式")), {90, 28}}});
    // Id 1 (单行) gives MergeAxis::Row in options(); any other id gives Column.
    out_var_ =
        optionRow({100, 74}, {QStringLiteral("单列"), QStringLiteral("单行")}, QStringLiteral("out_var"), {60, 60});

    // The pixel field, shown only for "自定义宽/高": five characters and "像素".
    cimg03_input_ = new QLineEdit(QStringLiteral("500"));
    cimg03_input_->setObjectName(QStringLiteral("cimg03_input"));
    cimg03_input_->setFrame(false);
    cimg03_input_->setStyleSheet(QStringLiteral("QLineEdit{border:none;background:white;color:black;}"));
    // Five digits wide, but never past the tab area's right edge (332 − 249, less the
    // frame lines and the unit label).
    const int fieldWidth =
        qMin(cimg03_input_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 5 + 4, 332 - 249 - 3 - 38);
    // With a digit 7 pixels wide the field is 7 × 5 + 4 = 39 pixels; at 8 pixels it would be 44,
    // so the cap of 42 applies. The row starts at x 249 and is shown or hidden as a whole by
    // hb_f02.
    pixelRow_ = packRow(
        this, {249, 69}, grey,
        {{cimg03_input_, {fieldWidth, 24}},
         {toolLabel(QStringLiteral("像素"), colours::hifg, colours::hibgw, Qt::AlignCenter, 0, QStringLiteral("cimg03_unit")),
          {38, 24}}},
        QStringLiteral("cimg03_row"));
    // Locked by lockForRun, so the field cannot be edited while a run works.
    addRunLocked(cimg03_input_);

    packRow(this, {0, 110}, grey, {{caption(QStringLiteral("缩放规则")), {90, 28}}});
    // Id 1 (输出结果优先) gives MergeScaling::Result; any other id gives Sharpness.
    sf_var_ = optionRow({100, 110}, {QStringLiteral("清晰度优先"), QStringLiteral("输出结果优先")},
                        QStringLiteral("sf_var"), {107, 107});
    packRow(this, {0, 146}, grey, {{caption(QStringLiteral("合并顺序")), {90, 28}}});
    // Id 1 (随机) sets options().random; the seed for that order is drawn in hb_out.
    sx_var_ =
        optionRow({100, 146}, {QStringLiteral("顺序"), QStringLiteral("随机")}, QStringLiteral("sx_var"), {107, 107});

    // Each click only recolours its row (and, for width_var, toggles the pixel field); options()
    // reads the groups when a run starts, so nothing else has to follow a choice.
    connect(out_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("hb_f01", [this] { hb_f01(); }); });
    connect(width_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("hb_f02", [this] { hb_f02(); }); });
    connect(sf_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("hb_f03", [this] { hb_f03(); }); });
    connect(sx_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("hb_f04", [this] { hb_f04(); }); });

    cimg07_open_ =
        imageButton(this, QRect(0, 0, 90, 60), resourcePixmap(QStringLiteral("addimg.png")), QStringLiteral("white"), colours::hibgw);
    cimg07_open_->setObjectName(QStringLiteral("cimg07_open"));
    // A click on the button opens the folder dialog (hb_opimg); paths dropped on the frame go to
    // hb_tz_img. The button joins ToolPage's busy controls there.
    buildSourceFrame({0, 184}, cimg07_open_, {90, 60}, QStringLiteral("cimg07_drop"), "hb_opimg", [this] { hb_opimg(); },
                     "hb_tz_img", [this](const QStringList& paths) { hb_tz_img(paths); });

    cimg07_bt_ = toolLabel(QStringLiteral("待合并图片的数量"), colours::hifg, colours::hibgw, Qt::AlignCenter, 0,
                           QStringLiteral("cimg07_bt"));
    // Starts at 0 and is set again on each source change: the folder's picture count, the dropped
    // count, or 0 while a folder is being listed.
    cimg07_num_ = toolLabel(QStringLiteral("0"), QStringLiteral("blue"), QStringLiteral("white"), Qt::AlignCenter, 0,
                            QStringLiteral("cimg07_num"));
    packRow(this, {100, 214}, grey, {{cimg07_bt_, {160, 30}}, {cimg07_num_, {50, 30}}});

    buildBarRow(QStringLiteral("cimg08_bar"), QStringLiteral("white"));

    cimg10_bt01_ = grooveButton(QStringLiteral("开始合并"), 20, QStringLiteral("cimg10_bt01"), font());
    cimg_bye_ = grooveButton(QStringLiteral("取消"), 30, QStringLiteral("cimg_bye"), font());
    auto* buttons = new QWidget(this);
    cimg10_bt01_->setParent(buttons);
    cimg10_bt01_->move(60, 5);
    cimg_bye_->setParent(buttons);
    // "取消" sits 20 pixels right of "开始合并" and is centred on it vertically: a start button 10
    // pixels taller puts it 5 pixels lower.
    cimg_bye_->move(60 + cimg10_bt01_->width() + 10 + 10, 5 + (cimg10_bt01_->height() - cimg_bye_->height()) / 2);
    // The white strip ends 10 pixels past "取消" and is 10 pixels taller than the start button,
    // leaving 5 pixels above and below it.
    buttons->setGeometry(0, 294, cimg_bye_->x() + cimg_bye_->width() + 10, cimg10_bt01_->height() + 10);
    fillWidget(buttons, QStringLiteral("white"));
    // Off until applyStartRule sees a source with enough pictures and a chosen save folder.
    cimg10_bt01_->setEnabled(false);
    connect(cimg10_bt01_, &QPushButton::clicked, this, [this] { guarded("hb_out", [this] { hb_out(); }); });
    // "取消" joins ToolPage's busy controls, on again after every busy state, and closes the window
    // through pdfcancel.
    setCancelButton(cimg_bye_);
    // "开始合并" is off while busy, and afterwards left to the source choice and the drops.
    addBusyControls({}, {cimg10_bt01_});
}

void MergePage::saveFolderChanged() { cimg07_num_->setText(QStringLiteral("0")); }

void MergePage::hb_f01() { recolourOptions(out_var_); }

void MergePage::hb_f02() {
    recolourOptions(width_var_);
    // Only 自定义宽/高 (id 2) shows the pixel field; the hidden field keeps its text, and options()
    // copies it either way.
    pixelRow_->setVisible(width_var_->checkedId() == 2);
}

void MergePage::hb_f03() { recolourOptions(sf_var_); }

void MergePage::hb_f04() { recolourOptions(sx_var_); }

MergeRequest MergePage::request() const {
    MergeRequest r;
    // Folder pictures, names inside sourceFolder_, are used whenever there are any; otherwise the
    // dropped full paths go with an empty folder. Both lists are empty while a chosen folder is
    // still being listed.
    if (!hbn_pics_.isEmpty())
        r.source = {sourceFolder_, hbn_pics_};
    else
        r.source = {QString(), hbn_tz_pics_};
    r.options = options();
    // Read from the window at each call, so a save folder chosen after the source still counts.
    r.saveFolder = tools_->s_path();
    return r;
}

void MergePage::applyStartRule() {
    // Used after a source change and after a failed run; after a successful run finished() turns
    // the button on itself.
    cimg10_bt01_->setEnabled(request().hasEnoughPictures() && tools_->saveFolderChosen());
}

void MergePage::hb_opimg() {
    // Refused while a dialog or a run holds the window. The dropped list is emptied before the
    // dialog opens; an empty answer (cancelled, or the window gone) changes nothing more.
    if (!windowFree()) return;
    hbn_tz_pics_.clear();
    const QString folder = askUnderDialog([this] { return dialogs().chooseFolder(this, QString()); });
    if (folder.isEmpty()) return;
    // Clears a bar left full by an earlier run before the new source is listed.
    stillBar();
    listFolder(folder);
}

void MergePage::listFolder(const QString& folder) {
    // Listed on the window's lane; until then the folder is the source, with nothing
    // to merge yet.
    sourceFolder_ = folder;
    // The count shows 0 and the start button goes off while listing, so a run cannot start on the
    // pictures of an earlier folder.
    hbn_pics_.clear();
    cimg07_num_->setText(QStringLiteral("0"));
    applyStartRule();
    // scanMergeFolder runs on the window's lane with a copy of the folder name; the second lambda
    // runs on the window thread only if no newer question or drop has replaced this one.
    const bool asked = askNewest([folder] { return scanMergeFolder(folder); }, [this](const MergeFolderScan& scan) {
        guarded("hb_opimg", [&] {
            hbn_pics_ = scan.pictures;
            cimg07_num_->setText(QString::number(hbn_pics_.size()));
            // Files that cannot be merged are not left out without a word.
            const QString remark = scan.remark();
            // Shown through underDialog, which shows nothing while another dialog or a run holds
            // the window or while it is closing.
            if (!remark.isEmpty()) tools_->underDialog([&] { tell(remark); });
            applyStartRule();
        });
        // Emitted after the pictures, the count and the start rule have been applied.
        emit folderListed();
    });
    // askNewest returns false once background work has ended; the folder then stays the source,
    // with no pictures and the start button off.
    if (!asked) qCWarning(lcGlimora) << "the folder" << folder << "is not listed: background work has ended";
}

void MergePage::hb_tz_img(const QStringList& paths) {
    // An empty drop or a busy window changes nothing.
    if (paths.isEmpty() || !windowFree()) return;
    hbn_pics_.clear();
    sourceFolder_.clear();
    dropPendingQuestion();  // a folder still being listed no longer counts
    stillBar();
    for (const QString& path : paths) {
        // Folders are not searched, whatever their names end with.
        const bool picture = isMergePicture(path);
        // The dropped list is not cleared here, so a second drop adds to the first; only choosing
        // a folder empties it.
        if (picture) hbn_tz_pics_ << path;
        setTextColour(cimg07_bt_, picture ? colours::hifg : QStringLiteral("red"));
    }
    cimg07_num_->setText(QString::number(hbn_tz_pics_.size()));
    applyStartRule();
    // star_bt turns the busy controls and drops on again and runs each tab's busyEnded; the start
    // button stays as applyStartRule left it.
    tools_->star_bt();
}

MergeOptions MergePage::options() const {
    MergeOptions o;
    o.axis = out_var_->checkedId() == 1 ? MergeAxis::Row : MergeAxis::Column;
    // qBound maps a checkedId of -1 (nothing checked) to 0, 原始大小; ids 0 to 2 are cast straight to
    // MergeSizing, so the enum's order must match the row's.
    o.sizing = static_cast<MergeSizing>(qBound(0, width_var_->checkedId(), 2));
    // Copied as typed; nothing here parses the pixel count.
    o.pixelField = cimg03_input_->text();
    o.scaling = sf_var_->checkedId() == 1 ? MergeScaling::Result : MergeScaling::Sharpness;
    o.random = sx_var_->checkedId() == 1;
    o.screen = fitScreenSize();
    return o;
}

void MergePage::hb_out() {
    // The isEnabled check keeps a click from starting a run that applyStartRule would not allow,
    // such as one with too few pictures.
    if (!windowFree() || !cimg10_bt01_->isEnabled()) return;
    const MergeRequest request = this->request();
    // A non-empty problem() is shown as a message, no run starts, and the start button stays on.
    const QString wrong = request.problem();
    if (!wrong.isEmpty()) {
        tell(wrong);
        return;
    }
    // The worker builds its own QRandomGenerator from this seed, so the random order uses no
    // generator of the GUI thread.
    const quint32 seed = rng().generate();
    // The run's time stamp comes from the program's clock, carried on by a monotonic
    // timer so that the worker never calls into the GUI thread's clock.
    QElapsedTimer elapsed;
    elapsed.start();
    const QDateTime started = now();
    // A run that stamps its output 1500 ms after the start gets started.addMSecs(1500); the lambda
    // holds its own copies of both values.
    const std::function<QDateTime()> clock = [started, elapsed] { return started.addMSecs(elapsed.elapsed()); };

    // Off before the run starts; finished() decides when it comes back.
    cimg10_bt01_->setEnabled(false);
    // The work lambda captures the request, seed and clock by value, so the worker never reads
    // this page; finished() runs on the window thread after finishRun has ended the running state.
    runTool<MergeResult>(
        [request, seed, clock](const MergeProgress& progress) {
            QRandomGenerator generator(seed);
            return request.run(generator, clock, progress);
        },
        [this](const MergeResult& r) { finished(r); });
}

void MergePage::finished(const MergeResult& r) {
    if (r.ok) {
        // A finished merge leaves the bar full, whatever range its progress set.
        bar()->setValue(bar()->maximum());
        const bool view = dialogs().ask(this, kMergeDoneTitle, kMergeDoneText);
        // A picture that cannot be opened is only logged.
        if (view && !open_fp(r.output)) qCWarning(lcGlimora) << "cannot open" << r.output;
        cimg10_bt01_->setEnabled(true);
        // The running state has already ended here, so pdfcancel can close the window.
        tools_->pdfcancel();
        return;
    }
    qCWarning(lcGlimora) << "merge failed:" << r.failedFile() << mergeReasonText(r) << r.failure.detail;
    // A failure leaves the bar still and empty, tells the user why, and lets applyStartRule decide
    // whether the same source can run again.
    stillBar();
    tell(mergeFailureText(r));
    applyStartRule();
}

}  // namespace glimora
