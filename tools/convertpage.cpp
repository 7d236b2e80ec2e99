#include "tools/convertpage.h"

#include <atomic>
#include <memory>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "widgets/session.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/log.h"
#include "widgets/kit.h"
#include "library/toolrequests.h"
#include "tools/toolrun.h"
#include "tools/toolswindow.h"
#include "tools/toolwidgets.h"

namespace glimora {

namespace {

const QString kNoDocument = QStringLiteral("请选择文件");
const QString kHint = QStringLiteral("支持PDF、XPS、EPUB电子书等文档");
const QString kFilters = QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式 (*)");

}  // namespace

ConvertPage::ConvertPage(ToolsWindow* tools) : QWidget(tools), tools_(tools) {
    setObjectName(QStringLiteral("snc01"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    buildRows();
}

void ConvertPage::buildRows() {
    const QString grey = colours::frame_grey;

    pdf_saveml1_ = iconTextButton(QString(), resourcePixmap(QStringLiteral("set.png")), true, QStringLiteral("pdf_saveml1"));
    pdf_saveml2_ = iconTextButton(QStringLiteral("打开"), resourcePixmap(QStringLiteral("openicon.png")), false,
                                  QStringLiteral("pdf_saveml2"));
    packRow(this, {0, 0}, grey,
            {{toolLabel(QStringLiteral("保存目录"), colours::hifg, colours::hibgw), {90, 30}},
             {pdf_saveml1_, {149, 28}},
             {pdf_saveml2_, {60, 28}}});
    connect(pdf_saveml1_, &QPushButton::clicked, this, [this] { guarded("ok_pic", [this] { tools_->ok_pic(); }); });
    connect(pdf_saveml2_, &QPushButton::clicked, this,
            [this] { guarded("open_pdf_dir", [this] { tools_->open_pdf_dir(); }); });

    packRow(this, {0, 38}, grey, {{toolLabel(QStringLiteral("转换方式"), colours::hifg, colours::hibgw), {90, 30}}});
    pdf_var_ = optionGroup(this, {QStringLiteral("全部元素"), QStringLiteral("只保留图像")}, QStringLiteral("pdf_var"));
    packRow(this, {100, 38}, grey, {{pdf_var_->button(0), {107, 24}}, {pdf_var_->button(1), {107, 24}}});
    connect(pdf_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("pdf_f01", [this] { pdf_f01(); }); });

    packRow(this, {0, 76}, grey, {{toolLabel(QStringLiteral("转换效果"), colours::hifg, colours::hibgw), {90, 30}}});
    ravar_ = optionGroup(this, {QStringLiteral("原始大小"), QStringLiteral("放大一倍"), QStringLiteral("缩小1/2")},
                         QStringLiteral("ravar"));
    packRow(this, {100, 76}, grey,
            {{ravar_->button(0), {69, 24}}, {ravar_->button(1), {69, 24}}, {ravar_->button(2), {69, 24}}});
    connect(ravar_, &QButtonGroup::idClicked, this, [this](int) { guarded("selectjob", [this] { selectjob(); }); });

    la_fnamevars_ = toolLabel(kNoDocument, colours::hifgw, QStringLiteral("white"), Qt::AlignLeft | Qt::AlignVCenter, 5,
                              QStringLiteral("la_fnamevars"));
    packRow(this, {0, 114}, grey, {{la_fnamevars_, {317, 28}}});

    pdf_btopen_ = imageButton(this, QRect(0, 0, 90, 90), resourcePixmap(QStringLiteral("openfile.png")),
                              QStringLiteral("white"), colours::hibgw);
    pdf_btopen_->setObjectName(QStringLiteral("pdf_btopen"));
    drop_ = dropRow(this, {0, 152}, pdf_btopen_, {90, 90}, QStringLiteral("pdf_drop"));
    connect(pdf_btopen_, &QToolButton::clicked, this, [this] { guarded("op_fp", [this] { op_fp(); }); });
    connect(drop_, &DropFrame::dropped, this,
            [this](const QStringList& paths) { guarded("hb_tz_file", [&] { hb_tz_file(paths); }); });

    pdf_pagenum_ = toolLabel(QStringLiteral("0"), QStringLiteral("blue"), colours::hibgw, Qt::AlignCenter, 0,
                             QStringLiteral("pdf_pagenum"));
    packRow(this, {102, 152}, grey,
            {{toolLabel(QStringLiteral("文件总页数"), colours::hifg, colours::hibgw), {154, 30}}, {pdf_pagenum_, {50, 30}}});

    pdfc08_ = toolLabel(kHint, colours::hifg, colours::hibgw, Qt::AlignLeft | Qt::AlignVCenter, 5, QStringLiteral("pdfc08"));
    pdfc08_->setWordWrap(true);
    packRow(this, {102, 212}, grey, {{pdfc08_, {212, 30}}});

    // The bar row: 5 pixels of the row colour left and right of the bar.
    auto* barRow = new QWidget(this);
    barRow->setGeometry(0, 254, 320, 24);
    fillWidget(barRow, colours::hibgw);
    show_bar_ = toolBar(QStringLiteral("show_bar"));
    show_bar_->setParent(barRow);
    show_bar_->setGeometry(5, 2, 310, 20);

    auto* line = new QLabel(this);
    line->setGeometry(0, 284, 360, 1);
    fillWidget(line, colours::frame_grey);

    test_Bt_ = grooveButton(QStringLiteral("输出效果测试页"), 10, QStringLiteral("test_Bt"), font());
    Convert_Bt_ = grooveButton(QStringLiteral("开始转换"), 20, QStringLiteral("Convert_Bt"), font());
    pdf_bye_ = grooveButton(QStringLiteral("取消"), 10, QStringLiteral("pdf_bye"), font());
    const int h = test_Bt_->height();
    auto* buttons = new QWidget(this);
    int x = 0;
    for (QPushButton* b : {test_Bt_, Convert_Bt_, pdf_bye_}) {
        b->setParent(buttons);
        b->move(x + 10, 5);
        x += 10 + b->width() + 10;
    }
    buttons->setGeometry(0, 294, x, h + 10);
    fillWidget(buttons, colours::hibgw);
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
    connect(test_Bt_, &QPushButton::clicked, this, [this] { guarded("test_page", [this] { test_page(); }); });
    connect(Convert_Bt_, &QPushButton::clicked, this,
            [this] { guarded("selectpdfmodel", [this] { selectpdfmodel(); }); });
    connect(pdf_bye_, &QPushButton::clicked, this, [this] { guarded("pdfcancel", [this] { tools_->pdfcancel(); }); });
}

void ConvertPage::showSaveFolder(const QString& folder, bool chosen) {
    pdf_saveml1_->setText(folder);
    pdf_saveml1_->setToolTip(folder);
    pdf_saveml2_->setEnabled(chosen);
}

void ConvertPage::saveFolderChanged() {
    file_path_.clear();
    newf_path_.clear();
    la_fnamevars_->setText(kNoDocument);
    setTextColour(la_fnamevars_, colours::hifgw);
    pdf_pagenum_->setText(QStringLiteral("0"));
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
}

void ConvertPage::stop_bt() {
    for (QWidget* w :
         {static_cast<QWidget*>(test_Bt_), static_cast<QWidget*>(Convert_Bt_), static_cast<QWidget*>(pdf_btopen_),
          static_cast<QWidget*>(pdf_bye_), static_cast<QWidget*>(pdf_saveml1_)})
        w->setEnabled(false);
    drop_->setAccepting(false);
}

void ConvertPage::star_bt() {
    for (QWidget* w :
         {static_cast<QWidget*>(pdf_btopen_), static_cast<QWidget*>(pdf_bye_), static_cast<QWidget*>(pdf_saveml1_)})
        w->setEnabled(true);
    drop_->setAccepting(true);
    applyStartRule();
}

void ConvertPage::lockForRun(bool on) {
    for (QButtonGroup* g : {pdf_var_, ravar_})
        for (QAbstractButton* b : g->buttons()) b->setEnabled(!on);
    pdf_saveml2_->setEnabled(!on && tools_->saveFolderChosen());
}

bool ConvertPage::canStart() const {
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
    stillBar(show_bar_);
    newf_path_ = documentStem(path);
    setTextColour(la_fnamevars_, colours::hifg);
    la_fnamevars_->setText(path);
    la_fnamevars_->setToolTip(path);
}

void ConvertPage::op_fp() {
    QString chosen;
    const bool asked = tools_->underDialog([this, &chosen] {
        QPointer<ConvertPage> self(this);
        const QString file = dialogs().chooseFile(this, QString(), kFilters);
        if (!self || file.isEmpty()) return;
        chosen = file;
        setDocument(file);
    });
    if (asked && !chosen.isEmpty()) pdf_page_num(chosen);
}

void ConvertPage::hb_tz_file(const QStringList& paths) {
    if (paths.isEmpty() || tools_->running() || tools_->dialogOpen()) return;
    setDocument(paths.last());
    tools_->star_bt();
    pdf_page_num(file_path_);
}

void ConvertPage::pdf_page_num(const QString& dir) {
    if (dir.isEmpty()) return;
    // Opened and counted on a worker (an EPUB is laid out whole to count its pages); the
    // answer for a document chosen since then is dropped. Until it comes, no start.
    const int generation = ++countGeneration_;
    counting_ = true;
    pdf_pagenum_->setText(QStringLiteral("0"));
    applyStartRule();
    struct Count {
        std::optional<int> pages;
        bool locked = false;
        QString why;
    };
    auto* watcher = new QFutureWatcher<Count>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, dir] {
        const Count c = watcher->future().resultCount() > 0 ? watcher->result() : Count{};
        watcher->deleteLater();
        if (generation != countGeneration_) return;
        counting_ = false;
        if (dir == file_path_) guarded("pdf_page_num", [&] { showPageCount(c.pages, c.locked, c.why); });
        emit pageCountShown();
    });
    watcher->setFuture(QtConcurrent::run(tools_->workers(), [dir] {
        Count c;
        c.pages = glimora::pdf_page_num(dir, &c.why, &c.locked);
        return c;
    }));
}

void ConvertPage::showPageCount(std::optional<int> count, bool locked, const QString& why) {
    if (!count) {
        qCInfo(lcGlimora) << "not a document:" << file_path_ << why;
        pdf_pagenum_->setText(QStringLiteral("0"));
        test_Bt_->setEnabled(false);
        Convert_Bt_->setEnabled(false);
        // An encrypted document says so; any other keeps the hint, in red.
        pdfc08_->setText(locked ? kPdfEncrypted : kHint);
        setTextColour(pdfc08_, QStringLiteral("red"));
        if (locked) dialogs().info(this, kPdfTitle, kPdfEncrypted);
        return;
    }
    pdfc08_->setText(kHint);
    setTextColour(pdfc08_, colours::hifg);
    pdf_pagenum_->setText(QString::number(*count));
    applyStartRule();
}

void ConvertPage::selectpdfmodel() {
    if (!canStart() || tools_->running()) return;
    run(false, true);
}

void ConvertPage::test_page() {
    if (!canStart() || tools_->running()) return;
    run(true, false);
}

void ConvertPage::run(bool testPage, bool fullRun) {
    ConvertRequest request;
    request.document = file_path_;
    request.saveFolder = tools_->s_path();
    request.zoom = bs_;
    request.extract = pdf_var_->checkedId() == 1;
    request.testPage = testPage;
    const QString wrong = request.problem();
    if (!wrong.isEmpty()) {
        dialogs().info(this, kPdfTitle, wrong);
        return;
    }
    // What stops the run, shared with the worker for as long as either needs it.
    const auto stop = std::make_shared<DocumentCancel>();
    request.cancel = stop.get();
    runTool<ConvertResult>(
        tools_, this, show_bar_,
        [request, stop](const ConvertProgress& progress) { return request.run(progress); },
        [this, extract = request.extract, fullRun](const ConvertResult& r) {
            if (r.ok || r.written > 0) show_bar_->setValue(qMin(r.written, show_bar_->maximum()));
            finished(r, extract, fullRun);
        },
        [stop] { stop->cancel(); });
}

void ConvertPage::finished(const ConvertResult& r, bool extract, bool fullRun) {
    if (r.ok) {
        // The folder is loaded afresh: the deletion mark of the old folder no longer applies.
        if (fullRun) tools_->session().browsing.clear_pic = 0;
        const QString folder = !r.folder.isEmpty() ? r.folder
                               : extract           ? imagesFolder(tools_->s_path(), newf_path_)
                                                   : pagesFolder(tools_->s_path(), newf_path_);
        tools_->finishConversion(folder);
        return;
    }
    if (r.cancelled) {
        // Stopped by the window's close button: what was written stays, nothing is
        // loaded, and the window closes as asked.
        qCInfo(lcGlimora) << "conversion of" << file_path_ << "stopped after" << r.written << "pictures";
        stillBar(show_bar_);
        tools_->pdfcancel();
        return;
    }
    qCWarning(lcGlimora) << "conversion of" << file_path_ << "stopped:" << r.error;
    // Both start buttons stay off until a document is chosen or dropped again.
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
    stillBar(show_bar_);
    dialogs().info(this, kPdfTitle, convertFailureText(r, extract));
}

}  // namespace glimora
