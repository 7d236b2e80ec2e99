#include "tools/convertpage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "base/appstate.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/log.h"
#include "widgets/kit.h"
#include "library/docconvert.h"
#include "tools/toolswindow.h"
#include "tools/toolwidgets.h"

namespace glimora {

namespace {

const QString kNoDocument = QStringLiteral("请选择文件");
const QString kHint = QStringLiteral("支持PDF、XPS、EPUB电子书等文档");
const QString kFilters = QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式 (*)");

QPixmap pixmap(const QString& name) {
    QPixmap p(resourcePath(QStringLiteral("gmimg/") + name));
    if (p.isNull()) qCWarning(lcGlimora) << "resource image missing or unreadable:" << name;
    return p;
}

void setTextColour(QLabel* label, const QString& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(pal);
}

// What the information box says after a run that stopped.
QString failureText(const ConvertResult& r, bool extract) {
    if (r.needsPassword) return kPdfEncrypted;
    QString text =
        extract ? QStringLiteral("图片提取失败，转换已停止：\n") : QStringLiteral("文件转换失败，转换已停止：\n");
    text += r.error.isEmpty() ? QStringLiteral("未知错误") : r.error;
    if (r.written > 0) {
        text += extract ? QStringLiteral("\n已提取的 %1 张图片保留在输出目录中。").arg(r.written)
                        : QStringLiteral("\n已转换的 %1 页保留在输出目录中。").arg(r.written);
    }
    return text;
}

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
    const AppState& st = state();
    const QString grey = st.frame_grey;

    pdf_saveml1_ = iconTextButton(QString(), pixmap(QStringLiteral("set.png")), true, QStringLiteral("pdf_saveml1"));
    pdf_saveml2_ = iconTextButton(QStringLiteral("打开"), pixmap(QStringLiteral("openicon.png")), false,
                                  QStringLiteral("pdf_saveml2"));
    packRow(this, {0, 0}, grey,
            {{toolLabel(QStringLiteral("保存目录"), st.hifg, st.hibgw), {90, 30}},
             {pdf_saveml1_, {149, 28}},
             {pdf_saveml2_, {60, 28}}});
    connect(pdf_saveml1_, &QPushButton::clicked, this, [this] { guarded("ok_pic", [this] { tools_->ok_pic(); }); });
    connect(pdf_saveml2_, &QPushButton::clicked, this,
            [this] { guarded("open_pdf_dir", [this] { tools_->open_pdf_dir(); }); });

    packRow(this, {0, 38}, grey, {{toolLabel(QStringLiteral("转换方式"), st.hifg, st.hibgw), {90, 30}}});
    pdf_var_ = optionGroup(this, {QStringLiteral("全部元素"), QStringLiteral("只保留图像")}, QStringLiteral("pdf_var"));
    packRow(this, {100, 38}, grey, {{pdf_var_->button(0), {107, 24}}, {pdf_var_->button(1), {107, 24}}});
    connect(pdf_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("pdf_f01", [this] { pdf_f01(); }); });

    packRow(this, {0, 76}, grey, {{toolLabel(QStringLiteral("转换效果"), st.hifg, st.hibgw), {90, 30}}});
    ravar_ = optionGroup(this, {QStringLiteral("原始大小"), QStringLiteral("放大一倍"), QStringLiteral("缩小1/2")},
                         QStringLiteral("ravar"));
    packRow(this, {100, 76}, grey,
            {{ravar_->button(0), {69, 24}}, {ravar_->button(1), {69, 24}}, {ravar_->button(2), {69, 24}}});
    connect(ravar_, &QButtonGroup::idClicked, this, [this](int) { guarded("selectjob", [this] { selectjob(); }); });

    la_fnamevars_ = toolLabel(kNoDocument, st.hifgw, QStringLiteral("white"), Qt::AlignLeft | Qt::AlignVCenter, 5,
                              QStringLiteral("la_fnamevars"));
    packRow(this, {0, 114}, grey, {{la_fnamevars_, {317, 28}}});

    pdf_btopen_ = imageButton(this, QRect(0, 0, 90, 90), pixmap(QStringLiteral("openfile.png")),
                              QStringLiteral("white"), st.hibgw);
    pdf_btopen_->setObjectName(QStringLiteral("pdf_btopen"));
    drop_ = dropRow(this, {0, 152}, pdf_btopen_, {90, 90}, QStringLiteral("pdf_drop"));
    connect(pdf_btopen_, &QToolButton::clicked, this, [this] { guarded("op_fp", [this] { op_fp(); }); });
    connect(drop_, &DropFrame::dropped, this,
            [this](const QStringList& paths) { guarded("hb_tz_file", [&] { hb_tz_file(paths); }); });

    pdf_pagenum_ = toolLabel(QStringLiteral("0"), QStringLiteral("blue"), st.hibgw, Qt::AlignCenter, 0,
                             QStringLiteral("pdf_pagenum"));
    packRow(this, {102, 152}, grey,
            {{toolLabel(QStringLiteral("文件总页数"), st.hifg, st.hibgw), {154, 30}}, {pdf_pagenum_, {50, 30}}});

    pdfc08_ = toolLabel(kHint, st.hifg, st.hibgw, Qt::AlignLeft | Qt::AlignVCenter, 5, QStringLiteral("pdfc08"));
    pdfc08_->setWordWrap(true);
    packRow(this, {102, 212}, grey, {{pdfc08_, {212, 30}}});

    // The bar row: 5 pixels of the row colour left and right of the bar.
    auto* barRow = new QWidget(this);
    barRow->setGeometry(0, 254, 320, 24);
    fillWidget(barRow, st.hibgw);
    show_bar_ = toolBar(QStringLiteral("show_bar"));
    show_bar_->setParent(barRow);
    show_bar_->setGeometry(5, 2, 310, 20);

    auto* line = new QLabel(this);
    line->setGeometry(0, 284, 360, 1);
    fillWidget(line, st.frame_grey);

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
    fillWidget(buttons, st.hibgw);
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
    setTextColour(la_fnamevars_, state().hifgw);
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
    const int v = ravar_->checkedId();
    bs_ = v == 0 ? 1.0 : v == 1 ? 2.0 : 0.5;
}

void ConvertPage::setDocument(const QString& path) {
    file_path_ = path;
    newf_path_ = documentStem(path);
    setTextColour(la_fnamevars_, state().hifg);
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
    const AppState& st = state();
    QString why;
    std::optional<int> count;
    // Only a file is offered to MuPDF: a FIFO would never give it an end.
    if (QFileInfo(dir).isFile())
        count = glimora::pdf_page_num(dir, &why);
    else
        why = QStringLiteral("not a regular file");
    if (!count) {
        qCInfo(lcGlimora) << "not a document:" << dir << why;
        pdf_pagenum_->setText(QStringLiteral("0"));
        test_Bt_->setEnabled(false);
        Convert_Bt_->setEnabled(false);
        setTextColour(pdfc08_, QStringLiteral("red"));
        return;
    }
    setTextColour(pdfc08_, st.hifg);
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
    const bool extract = pdf_var_->checkedId() == 1;
    const QString document = file_path_;
    const QString s_path = tools_->s_path();
    const double zoom = bs_;

    show_bar_->setRange(0, 1);
    show_bar_->setValue(0);
    auto* watcher = new QFutureWatcher<ConvertResult>(this);
    connect(watcher, &QFutureWatcherBase::progressRangeChanged, show_bar_, &QProgressBar::setRange);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, show_bar_, &QProgressBar::setValue);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, extract, fullRun] {
        ConvertResult r;
        if (watcher->future().resultCount() > 0)
            r = watcher->result();
        else
            r.error = QStringLiteral("the conversion ended without a result");
        watcher->deleteLater();
        guarded("conversion finished", [&] {
            if (r.ok || r.written > 0) show_bar_->setValue(qMin(r.written, show_bar_->maximum()));
            finished(r, extract, fullRun);
        });
    });

    // The worker gets copies only and reports through the future.
    const QFuture<ConvertResult> future = QtConcurrent::run(
        tools_->workers(), [document, s_path, zoom, testPage, extract](QPromise<ConvertResult>& promise) {
            int lastMaximum = -1;
            const ConvertProgress progress = [&promise, &lastMaximum](int done, int maximum) {
                const int top = qMax(1, maximum);
                if (top != lastMaximum) {
                    promise.setProgressRange(0, top);
                    lastMaximum = top;
                }
                promise.setProgressValue(qBound(0, done, top));
            };
            ConvertResult r;
            try {
                r = extract ? pdf2image1(document, s_path, progress)
                            : pdf2img(document, s_path, zoom, testPage, progress);
            } catch (const std::exception& e) {
                r.ok = false;
                r.error = QString::fromLocal8Bit(e.what());
            } catch (...) {
                r.ok = false;
                r.error = QStringLiteral("unexpected failure");
            }
            promise.addResult(r);
        });
    tools_->startRun(QFuture<void>(future));
    watcher->setFuture(future);
}

void ConvertPage::finished(const ConvertResult& r, bool extract, bool fullRun) {
    tools_->finishRun();
    if (r.ok) {
        // The folder is loaded afresh: the deletion mark of the old folder no longer applies.
        if (fullRun) state().clear_pic = 0;
        const QString folder = !r.folder.isEmpty() ? r.folder
                               : extract           ? imagesFolder(tools_->s_path(), newf_path_)
                                                   : pagesFolder(tools_->s_path(), newf_path_);
        tools_->finishConversion(folder);
        return;
    }
    qCWarning(lcGlimora) << "conversion of" << file_path_ << "stopped:" << r.error;
    // Both start buttons stay off until a document is chosen or dropped again.
    test_Bt_->setEnabled(false);
    Convert_Bt_->setEnabled(false);
    dialogs().info(this, kPdfTitle, failureText(r, extract));
}

}  // namespace glimora
