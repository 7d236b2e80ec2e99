// The tools window on two offscreen monitors (1920 x 1080, and 1280 x 1024 to its right),
// opened from a real start window: placement, layout, tabs and colour rules, the save
// folder and sdir, the busy state, the drop frames, and conversions and merges run to the
// end on the window's worker, with dialogs answered through the seam.
#include "tools/toolswindow.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <functional>
#include <memory>

#include "base/appstate.h"
#include "base/configfile.h"
#include "app/cycle.h"
#include "base/resources.h"
#include "base/files.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "library/imagelist.h"
#include "start/startwindow.h"
#include "support/testsupport.h"
#include "support/uisupport.h"
#include "tools/convertpage.h"
#include "library/docconvert.h"
#include "library/merge.h"
#include "tools/mergepage.h"
#include "base/savefolder.h"

using namespace glimora;
using namespace glimora::test;

namespace {

// ---- Documents -------------------------------------------------------------------

// A PDF of `pages` pages of w x h points, each with a line of text and a blue square,
// written with a correct cross-reference table.
QByteArray textPdf(int pages, int w = 200, int h = 100) {
    QList<QByteArray> objs = {"<< /Type /Catalog /Pages 2 0 R >>", {}};
    QByteArray kids;
    const QByteArray content = "BT /F1 10 Tf 10 80 Td (Glimora) Tj ET 0 0 1 rg 10 10 40 40 re f";
    for (int i = 0; i < pages; ++i) {
        const qsizetype page = objs.size() + 1;
        kids += QByteArray::number(page) + " 0 R ";
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(w) + " " + QByteArray::number(h) +
                    "] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
                    " /Contents " +
                    QByteArray::number(page + 1) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objs.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A copy of a PDF that needs a password, saved by MuPDF's own writer.
bool encryptPdf(const QString& from, const QString& to) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    pdf_document* doc = nullptr;
    bool ok = true;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, src.constData());
        pdf_write_options opts = pdf_default_write_options;
        opts.do_encrypt = PDF_ENCRYPT_AES_128;
        opts.permissions = -1;
        std::strncpy(opts.upwd_utf8, "user", sizeof opts.upwd_utf8 - 1);
        std::strncpy(opts.opwd_utf8, "owner", sizeof opts.opwd_utf8 - 1);
        pdf_save_document(ctx, doc, dst.constData(), &opts);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// ---- Widgets ---------------------------------------------------------------------

template <typename T = QWidget>
T* part(QWidget* w, const QString& name) {
    return w ? w->findChild<T*>(name) : nullptr;
}

QRect rectIn(QWidget* window, QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// Pixels darker than this are text drawn in black (the light grey "#c5c7c8" is not).
int darkPixels(QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 80;
    return n;
}

QColor textColour(QLabel* l) { return l->palette().color(QPalette::WindowText); }

// Drags local paths onto the window at `pos` (window coordinates) as the window system
// does: the window picks the widget under the point. True when the drop was taken.
bool dropAt(QWidget* window, QPoint pos, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    return drop.isAccepted();
}

// Centres of the two blue frames, in window coordinates.
const QPoint kDocumentFrame(30 + 46, 60 + 152 + 46);
const QPoint kPictureFrame(30 + 46, 60 + 184 + 31);

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The scripted seam, with a look at the window while each dialog is open.
class PeekingDialogs : public ScriptedDialogs {
public:
    std::function<void()> during;
    QString chooseFolder(QWidget* p, const QString& title) override {
        folderTitles << title;
        if (during) during();
        return ScriptedDialogs::chooseFolder(p, title);
    }
    QString chooseFile(QWidget* p, const QString& title, const QString& filter) override {
        fileFilters << filter;
        if (during) during();
        return ScriptedDialogs::chooseFile(p, title, filter);
    }
    QStringList folderTitles;
    QStringList fileFilters;
};

// The ten controls of the busy state.
const QStringList kBusyControls = {QStringLiteral("cimg10_bt01"),  QStringLiteral("Convert_Bt"),
                                   QStringLiteral("test_Bt"),      QStringLiteral("pdf_btopen"),
                                   QStringLiteral("pdf_bye"),      QStringLiteral("cimg_bye"),
                                   QStringLiteral("pdfconf_bt01"), QStringLiteral("pdfconf_bt02"),
                                   QStringLiteral("pdf_saveml1"),  QStringLiteral("cimg07_open")};

QStringList disabledButtons(QWidget* window) {
    QStringList out;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (!b->isEnabled()) out << b->objectName();
    out.sort();
    return out;
}

}  // namespace

class ToolsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> wd_;
    PeekingDialogs* dialogs_ = nullptr;
    QStringList opened_;
    QPointer<StartWindow> start_;
    QPointer<ToolsWindow> tools_;

    // The start window as a fresh build makes it (config.ini from `settings`), then the
    // tools window opened with its button.
    ToolsWindow* open(const Settings& settings = Settings{}) {
        if (!wd_->writeText(QStringLiteral("config.ini"), serializeSettings(settings))) return nullptr;
        hello_s();
        start_ = qobject_cast<StartWindow*>(startWindow());
        if (!start_ || !QTest::qWaitForWindowExposed(start_)) return nullptr;
        // The folder's scan runs beside the window: the count follows when it ends.
        if (!QTest::qWaitFor([this] { return !start_->scanning(); }, 30000)) return nullptr;
        auto* button = part<QToolButton>(start_, QStringLiteral("tools_button"));
        if (!button) return nullptr;
        button->click();
        tools_ = start_->findChild<ToolsWindow*>();
        if (!tools_ || !QTest::qWaitForWindowExposed(tools_)) return nullptr;
        return tools_;
    }

    QAbstractButton* button(const QString& name) const { return part<QAbstractButton>(tools_, name); }
    QLabel* label(const QString& name) const { return part<QLabel>(tools_, name); }

    QString folder(const QString& rel) const {
        wd_->mkpath(rel);
        return wd_->file(rel);
    }
    QString pictures(const QString& rel, const QList<QSize>& sizes) const {
        const QString dir = folder(rel);
        for (int i = 0; i < sizes.size(); ++i) writePicture(dir + QStringLiteral("/%1.png").arg(i + 1), sizes[i]);
        return dir;
    }
    QString pdf(const QString& rel, int pages) const {
        const QString path = wd_->file(rel);
        return writeBytes(path, textPdf(pages)) ? path : QString();
    }
    // Chooses the save folder through its dialog.
    void chooseSaveFolder(const QString& dir) {
        dialogs_->folders << dir;
        button(QStringLiteral("pdf_saveml1"))->click();
    }

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::screens().size(), 2); }

    void init() {
        state().reset();
        wd_ = std::make_unique<TempWorkDir>();
        auto d = std::make_unique<PeekingDialogs>();
        dialogs_ = d.get();
        setDialogs(std::move(d));
        opened_.clear();
        setDesktopOpener([this](const QString& target, bool) {
            opened_ << target;
            return true;
        });
        setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
        QVERIFY2(missingResources().isEmpty(), qPrintable(missingResources().join(QLatin1Char(' '))));
    }

    void cleanup() {
        // A run still going is waited for by the window's destructor.
        delete tools_.data();
        endProgram();
        flushDeletes();
        QTRY_VERIFY(startWindow() == nullptr);
        flushDeletes();
        setDesktopOpener({});
        setDialogs(nullptr);
        setClock({});
        wd_.reset();
    }

    // ---- The window itself -----------------------------------------------------------

    void opensBorderlessModalLeftOfTheStartWindow() {
        state().hello_wz_X = 1000;
        state().hello_wz_y = 300;
        QVERIFY(open());
        QCOMPARE(tools_->geometry(), QRect(1000 - 389, 300, 390, 410));
        QVERIFY(tools_->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(tools_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(tools_->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), tools_.data());
        QCOMPARE(tools_->windowTitle(), QStringLiteral("Glimora"));
        QVERIFY(!part<QPushButton>(start_, QStringLiteral("la_start1"))->isEnabled());
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QVERIFY(!part(tools_, QStringLiteral("snc02"))->isVisible());
    }

    void staysOnTheStartWindowsScreen_data() {
        QTest::addColumn<QPoint>("startAt");
        QTest::addColumn<QPoint>("toolsAt");
        QTest::newRow("room on the left") << QPoint(1000, 300) << QPoint(611, 300);
        QTest::newRow("left edge of the first screen") << QPoint(1, 200) << QPoint(0, 200);
        QTest::newRow("partly off the first screen") << QPoint(300, 100) << QPoint(0, 100);
        // x − 389 would lie on the first screen: kept on the second, where the start window is.
        QTest::newRow("left edge of the second screen") << QPoint(1925, 100) << QPoint(1920, 100);
        QTest::newRow("inside the second screen") << QPoint(2500, 500) << QPoint(2111, 500);
    }

    void staysOnTheStartWindowsScreen() {
        QFETCH(QPoint, startAt);
        QFETCH(QPoint, toolsAt);
        state().hello_wz_X = startAt.x();
        state().hello_wz_y = startAt.y();
        QVERIFY(open());
        QCOMPARE(start_->pos(), startAt);
        QCOMPARE(tools_->pos(), toolsAt);
        QVERIFY(tools_->screen()->availableGeometry().contains(tools_->geometry()));
        QCOMPARE(tools_->screen(), start_->screen());
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");  // window coordinates
        const QPoint tab(30, 60);
        auto at = [&](int x, int y, int w, int h) { return QRect(tab + QPoint(x, y), QSize(w, h)); };
        QTest::newRow("background") << "background" << QRect(0, 0, 390, 410);
        QTest::newRow("panel") << "panel" << QRect(15, 40, 360, 360);
        QTest::newRow("tab conversion") << "pdfconf_bt01" << QRect(30, 14, 78, 25);
        QTest::newRow("tab merge") << "pdfconf_bt02" << QRect(140, 14, 78, 25);
        QTest::newRow("conversion area") << "snc01" << QRect(30, 60, 332, 330);
        QTest::newRow("merge area") << "snc02" << QRect(30, 60, 332, 330);
        // Conversion tab: rows framed by a 1-pixel line, cells 1 pixel apart.
        QTest::newRow("save folder") << "pdf_saveml1" << at(92, 2, 149, 28);
        QTest::newRow("open") << "pdf_saveml2" << at(242, 2, 60, 28);
        QTest::newRow("whole pages") << "pdf_var_0" << at(101, 39, 107, 24);
        QTest::newRow("images only") << "pdf_var_1" << at(209, 39, 107, 24);
        QTest::newRow("zoom 1") << "ravar_0" << at(101, 77, 69, 24);
        QTest::newRow("zoom 2") << "ravar_1" << at(171, 77, 69, 24);
        QTest::newRow("zoom 0.5") << "ravar_2" << at(241, 77, 69, 24);
        QTest::newRow("document label") << "la_fnamevars" << at(1, 115, 317, 28);
        QTest::newRow("document drop frame") << "pdf_drop" << at(0, 152, 92, 92);
        QTest::newRow("document button") << "pdf_btopen" << at(1, 153, 90, 90);
        QTest::newRow("page count") << "pdf_pagenum" << at(102 + 1 + 154 + 1, 153, 50, 30);
        QTest::newRow("hint") << "pdfc08" << at(103, 213, 212, 30);
        QTest::newRow("conversion bar") << "show_bar" << at(5, 256, 310, 20);
        QTest::newRow("test page") << "test_Bt" << at(10, 299, -1, -1);
        // Merge tab.
        QTest::newRow("merge save folder") << "cimg02_c1" << at(92, 2, 149, 28);
        QTest::newRow("merge open") << "cimg02_c2" << at(242, 2, 60, 28);
        QTest::newRow("original size") << "width_var_0" << at(101, 39, 60, 24);
        QTest::newRow("fit screen") << "width_var_1" << at(162, 39, 60, 24);
        QTest::newRow("custom") << "width_var_2" << at(223, 39, 87, 24);
        QTest::newRow("column") << "out_var_0" << at(101, 75, 60, 24);
        QTest::newRow("row") << "out_var_1" << at(162, 75, 60, 24);
        QTest::newRow("pixel row") << "cimg03_row" << at(249, 69, -1, 26);
        QTest::newRow("sharpness") << "sf_var_0" << at(101, 111, 107, 24);
        QTest::newRow("result") << "sf_var_1" << at(209, 111, 107, 24);
        QTest::newRow("in order") << "sx_var_0" << at(101, 147, 107, 24);
        QTest::newRow("random") << "sx_var_1" << at(209, 147, 107, 24);
        QTest::newRow("picture drop frame") << "cimg07_drop" << at(0, 184, 92, 62);
        QTest::newRow("add pictures") << "cimg07_open" << at(1, 185, 90, 60);
        QTest::newRow("count caption") << "cimg07_bt" << at(101, 215, 160, 30);
        QTest::newRow("count") << "cimg07_num" << at(262, 215, 50, 30);
        QTest::newRow("merge bar") << "cimg08_bar" << at(5, 256, 310, 20);
        QTest::newRow("start merge") << "cimg10_bt01" << at(60, 299, -1, -1);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QVERIFY(open());
        QWidget* w = part(tools_, name);
        QVERIFY2(w, qPrintable(name));
        QRect got = rectIn(tools_, w);
        // -1: a size the text decides; only the position binds.
        if (rect.width() < 0) rect.setWidth(got.width());
        if (rect.height() < 0) rect.setHeight(got.height());
        QCOMPARE(got, rect);
        QVERIFY2(QRect(0, 0, 390, 410).contains(got), "inside the window");
    }

    void pixelRowLiesInsideTheTabArea() {
        QVERIFY(open());
        tools_->g02();
        button(QStringLiteral("width_var_2"))->click();
        QWidget* row = part(tools_, QStringLiteral("cimg03_row"));
        QVERIFY(QRect(0, 0, 332, 330).contains(row->geometry()));
        // Its right frame line is drawn.
        const QImage img = tools_->grab().toImage();
        QCOMPARE(img.pixelColor(rectIn(tools_, row).right(), rectIn(tools_, row).center().y()),
                 QColor(QStringLiteral("#e5e5e5")));
    }

    void framesAndColours() {
        QVERIFY(open());
        const QImage img = tools_->grab().toImage();
        const QColor grey(QStringLiteral("#e5e5e5")), blue(QStringLiteral("#00A6FF"));
        // The 1-pixel lines around the cells, and the blue drop frame.
        QCOMPARE(img.pixelColor(30 + 0, 60 + 15), grey);        // left of "保存目录"
        QCOMPARE(img.pixelColor(30 + 91, 60 + 15), grey);       // between the caption and the button
        QCOMPARE(img.pixelColor(30 + 0, 60 + 152 + 40), blue);  // the document frame
        QCOMPARE(img.pixelColor(30 + 91, 60 + 152 + 40), blue);
        QCOMPARE(textColour(label(QStringLiteral("la_fnamevars"))), QColor(QStringLiteral("#c5c7c8")));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QCOMPARE(textColour(label(QStringLiteral("pdf_pagenum"))), QColor(QStringLiteral("blue")));
        QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdfc08"))->text(), QStringLiteral("支持PDF、XPS、EPUB电子书等文档"));
        tools_->g02();
        const QImage merge = tools_->grab().toImage();
        QCOMPARE(merge.pixelColor(30 + 0, 60 + 184 + 30), blue);
        QCOMPARE(textColour(label(QStringLiteral("cimg07_num"))), QColor(QStringLiteral("blue")));
        QCOMPARE(label(QStringLiteral("cimg07_bt"))->text(), QStringLiteral("待合并图片的数量"));
    }

    // ---- Tabs, options, the pixel field --------------------------------------------

    void tabsSwitchAndKeepEverything() {
        QVERIFY(open());
        auto* bt01 = button(QStringLiteral("pdfconf_bt01"));
        auto* bt02 = button(QStringLiteral("pdfconf_bt02"));
        // The shown tab's caption is grey, the other light grey (black text is neither).
        QVERIFY(darkPixels(bt01) == 0 && darkPixels(bt02) == 0);
        const QString doc = pdf(QStringLiteral("doc.pdf"), 2);
        QVERIFY(dropAt(tools_, kDocumentFrame, {doc}));
        button(QStringLiteral("ravar_1"))->click();
        button(QStringLiteral("pdf_var_1"))->click();

        bt02->click();
        QVERIFY(part(tools_, QStringLiteral("snc02"))->isVisible());
        QVERIFY(!part(tools_, QStringLiteral("snc01"))->isVisible());
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.png")}));
        button(QStringLiteral("out_var_1"))->click();
        button(QStringLiteral("sx_var_1"))->click();

        bt01->click();
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("ravar_1"))->isChecked());
        QVERIFY(button(QStringLiteral("pdf_var_1"))->isChecked());
        QCOMPARE(tools_->convertPage()->bs(), 2.0);
        bt02->click();
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("out_var_1"))->isChecked());
        QVERIFY(button(QStringLiteral("sx_var_1"))->isChecked());
        QCOMPARE(tools_->mergePage()->hbn_tz_pics().size(), 2);
    }

    void optionGroupsFollowTheColourRule_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("size");
        QTest::newRow("pdf_var") << "pdf_var" << 2;
        QTest::newRow("ravar") << "ravar" << 3;
        QTest::newRow("width_var") << "width_var" << 3;
        QTest::newRow("out_var") << "out_var" << 2;
        QTest::newRow("sf_var") << "sf_var" << 2;
        QTest::newRow("sx_var") << "sx_var" << 2;
    }

    void optionGroupsFollowTheColourRule() {
        QFETCH(QString, group);
        QFETCH(int, size);
        QVERIFY(open());
        if (!group.startsWith(QLatin1String("pdf")) && group != QLatin1String("ravar")) tools_->g02();
        auto name = [&](int i) { return QStringLiteral("%1_%2").arg(group).arg(i); };
        // At opening the first value is selected, in black; the others are light grey.
        for (int chosen = -1; chosen < size; ++chosen) {
            if (chosen >= 0) button(name(chosen))->click();
            const int selected = qMax(0, chosen);
            for (int i = 0; i < size; ++i) {
                QCOMPARE(button(name(i))->isChecked(), i == selected);
                QCOMPARE(darkPixels(button(name(i))) > 0, i == selected);
            }
        }
    }

    void zoomFollowsTheEffectGroup() {
        QVERIFY(open());
        QCOMPARE(tools_->convertPage()->bs(), 1.0);
        const QList<QPair<QString, double>> steps = {
            {QStringLiteral("ravar_1"), 2.0}, {QStringLiteral("ravar_2"), 0.5}, {QStringLiteral("ravar_0"), 1.0}};
        for (const auto& [name, zoom] : steps) {
            button(name)->click();
            QCOMPARE(tools_->convertPage()->bs(), zoom);
        }
    }

    void pixelFieldOnlyForCustomAndKeepsItsText() {
        QVERIFY(open());
        tools_->g02();
        QWidget* row = part(tools_, QStringLiteral("cimg03_row"));
        auto* field = part<QLineEdit>(tools_, QStringLiteral("cimg03_input"));
        QVERIFY(!row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("500"));
        button(QStringLiteral("width_var_2"))->click();
        QVERIFY(row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("500"));
        field->setText(QStringLiteral("640"));
        button(QStringLiteral("width_var_1"))->click();
        QVERIFY(!row->isVisible());
        button(QStringLiteral("width_var_0"))->click();
        QVERIFY(!row->isVisible());
        button(QStringLiteral("width_var_2"))->click();
        QVERIFY(row->isVisible());
        QCOMPARE(field->text(), QStringLiteral("640"));
        QCOMPARE(tools_->mergePage()->options().pixelField, QStringLiteral("640"));
    }

    void reopeningStartsAfresh() {
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("d.pdf"), 1)}));
        button(QStringLiteral("ravar_2"))->click();
        tools_->g02();
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral("7"));
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        button(QStringLiteral("cimg_bye"))->click();
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());

        part<QToolButton>(start_, QStringLiteral("tools_button"))->click();
        tools_ = start_->findChild<ToolsWindow*>();
        QVERIFY(tools_);
        QVERIFY(part(tools_, QStringLiteral("snc01"))->isVisible());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("0"));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QCOMPARE(tools_->convertPage()->bs(), 1.0);
        for (const char* first : {"pdf_var_0", "ravar_0", "width_var_0", "out_var_0", "sf_var_0", "sx_var_0"})
            QVERIFY2(button(QString::fromLatin1(first))->isChecked(), first);
        QCOMPARE(part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->text(), QStringLiteral("500"));
        QVERIFY(tools_->mergePage()->hbn_tz_pics().isEmpty());
        QCOMPARE(part<QProgressBar>(tools_, QStringLiteral("show_bar"))->value(), 0);
    }

    // ---- Save folder and sdir ------------------------------------------------------

    void saveFolderAtOpening_data() {
        QTest::addColumn<QString>("startFolder");  // "" = none configured
        QTest::addColumn<QString>("sdir");         // "" = no file; "-gone" = a folder that is gone
        QTest::addColumn<QString>("shown");        // "" = the start window's label text
        QTest::addColumn<bool>("chosen");
        QTest::newRow("nothing: the label text, not chosen") << ""
                                                             << ""
                                                             << "请选择图片目录" << false;
        QTest::newRow("the start window's folder") << "pics"
                                                   << ""
                                                   << "pics" << true;
        QTest::newRow("sdir wins over the start folder") << "pics"
                                                         << "out"
                                                         << "out" << true;
        QTest::newRow("sdir alone") << ""
                                    << "out"
                                    << "out" << true;
        QTest::newRow("sdir of a folder that is gone") << "pics"
                                                       << "-gone"
                                                       << "pics" << true;
    }

    void saveFolderAtOpening() {
        QFETCH(QString, startFolder);
        QFETCH(QString, sdir);
        QFETCH(QString, shown);
        QFETCH(bool, chosen);
        Settings s;
        if (!startFolder.isEmpty()) s.pic_dir = pictures(startFolder, {{8, 8}});
        QByteArray sdirBytes;
        if (sdir == QLatin1String("-gone"))
            sdirBytes = wd_->file("gone").toUtf8();
        else if (!sdir.isEmpty())
            sdirBytes = folder(sdir).toUtf8();
        if (!sdirBytes.isEmpty()) QVERIFY(wd_->writeText(QStringLiteral("sdir"), sdirBytes));
        QVERIFY(open(s));

        const QString expected = shown == QStringLiteral("请选择图片目录") ? shown : wd_->file(shown);
        QCOMPARE(tools_->s_path(), expected);
        QCOMPARE(button(QStringLiteral("pdf_saveml1"))->text(), expected);
        QCOMPARE(button(QStringLiteral("cimg02_c1"))->text(), expected);
        QCOMPARE(button(QStringLiteral("pdf_saveml2"))->isEnabled(), chosen);
        QCOMPARE(button(QStringLiteral("cimg02_c2"))->isEnabled(), chosen);
        QCOMPARE(tools_->saveFolderChosen(), chosen);
        // An sdir that names no folder stays as it was until the next choice.
        if (!sdirBytes.isEmpty()) QCOMPARE(readAll(wd_->file("sdir")), sdirBytes);
    }

    void choosingTheSaveFolderRemembersItAndResetsTheSources() {
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("d.pdf"), 2)}));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());  // no save folder yet
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());

        const QString out = folder(QStringLiteral("输出 目录"));
        dialogs_->folders << out;
        button(QStringLiteral("cimg02_c1"))->click();
        QCOMPARE(dialogs_->folderTitles, QStringList{QStringLiteral("选择保存目录")});
        QCOMPARE(tools_->s_path(), out);
        QCOMPARE(button(QStringLiteral("pdf_saveml1"))->text(), out);
        QCOMPARE(button(QStringLiteral("cimg02_c1"))->text(), out);
        QVERIFY(button(QStringLiteral("pdf_saveml2"))->isEnabled());
        QCOMPARE(readSaveFolder(), out);
        QCOMPARE(readAll(wd_->file("sdir")), out.toUtf8());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QCOMPARE(tools_->mergePage()->hbn_tz_pics().size(), 2);  // the source itself stays

        // Now a document can be converted and pictures merged.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("c.jpg")}));
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        tools_->g01();
        QVERIFY(dropAt(tools_, kDocumentFrame, {wd_->file("d.pdf")}));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(button(QStringLiteral("test_Bt"))->isEnabled());
    }

    void statusTextIsNoSaveFolder() {
        // The start window's label says its list holds hand-picked pictures: no folder.
        QVERIFY(wd_->writeText(QStringLiteral("config.ini"), serializeSettings(Settings{})));
        hello_s();
        start_ = qobject_cast<StartWindow*>(startWindow());
        QVERIFY(start_);
        start_->tz_file({wd_->file("x.jpg")});
        QCOMPARE(state().hvar, kHandPicked);
        part<QToolButton>(start_, QStringLiteral("tools_button"))->click();
        tools_ = start_->findChild<ToolsWindow*>();
        QVERIFY(tools_);
        QCOMPARE(tools_->s_path(), kHandPicked);
        QVERIFY(!tools_->saveFolderChosen());
        QVERIFY(!button(QStringLiteral("pdf_saveml2"))->isEnabled());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("d.pdf"), 1)}));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("1"));
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        // Even a call past the disabled button writes nothing anywhere.
        tools_->convertPage()->selectpdfmodel();
        QVERIFY(!tools_->running());
        QVERIFY(!QFileInfo::exists(kHandPicked));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg"), wd_->file("c.jpg")}));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    void cancelledSaveFolderDialogChangesNothing() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("d.pdf"), 3)}));
        button(QStringLiteral("pdf_saveml1"))->click();  // no answer queued: cancelled
        QCOMPARE(tools_->s_path(), out);
        QCOMPARE(readAll(wd_->file("sdir")), out.toUtf8());
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), wd_->file("d.pdf"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());  // the busy-state rule
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    void openButtonOpensTheSaveFolderAndCloses() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        button(QStringLiteral("cimg02_c2"))->click();
        QCOMPARE(opened_, QStringList{QDir::toNativeSeparators(out)});
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());
    }

    // ---- Busy state ----------------------------------------------------------------

    void busyStateDisablesExactlyTheTenControls_data() {
        QTest::addColumn<QString>("dialogButton");
        QTest::newRow("save folder") << "pdf_saveml1";
        QTest::newRow("document") << "pdf_btopen";
        QTest::newRow("source folder") << "cimg07_open";
    }

    void busyStateDisablesExactlyTheTenControls() {
        QFETCH(QString, dialogButton);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        // Everything enabled first: a document with pages, three dropped pictures.
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("d.pdf"), 2)}));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg"), wd_->file("c.jpg")}));
        tools_->g01();
        QCOMPARE(disabledButtons(tools_), QStringList());

        QStringList during;
        bool closedUnder = false;
        bool secondDialog = false;
        bool dropTaken = true;
        dialogs_->during = [&] {
            during = disabledButtons(tools_);
            // What stays enabled must not close the window or open a second dialog.
            const int asked = int(dialogs_->folderTitles.size() + dialogs_->fileFilters.size());
            button(QStringLiteral("cimg02_c1"))->click();
            button(QStringLiteral("cimg02_c2"))->click();
            tools_->close();
            closedUnder = !tools_->isVisible();
            secondDialog = dialogs_->folderTitles.size() + dialogs_->fileFilters.size() != asked;
            dropTaken = dropAt(tools_, kDocumentFrame, {wd_->file("d.pdf")});
        };
        if (dialogButton == QLatin1String("cimg07_open")) tools_->g02();
        button(dialogButton)->click();
        QStringList expected = kBusyControls;
        expected.sort();
        QCOMPARE(during, expected);
        QVERIFY(!closedUnder);
        QVERIFY(!secondDialog);
        QVERIFY(!dropTaken);
        QVERIFY(opened_.isEmpty());

        // Afterwards: all back but "开始合并", which waits for a new source.
        QCOMPARE(disabledButtons(tools_), QStringList{QStringLiteral("cimg10_bt01")});
    }

    // ---- Drops ---------------------------------------------------------------------

    void dropsOnlyOnTheBlueFrames() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        const QString doc = pdf(QStringLiteral("d.pdf"), 4);
        for (const QPoint p : {QPoint(200, 25), QPoint(30 + 160, 60 + 128), QPoint(30 + 200, 60 + 170), QPoint(5, 400),
                               QPoint(30 + 60, 60 + 300)})
            QVERIFY2(!dropAt(tools_, p, {doc}), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), QStringLiteral("请选择文件"));
        // The document frame on the merge tab is hidden; the picture frame is not there.
        tools_->g02();
        QVERIFY(!dropAt(tools_, kDocumentFrame + QPoint(0, -30), {wd_->file("a.jpg")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("0"));
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("a.jpg"), wd_->file("b.jpg")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        tools_->g01();
        QVERIFY(dropAt(tools_, kDocumentFrame, {doc}));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("4"));
        // The start window keeps its folder and count whatever the merge source is.
        QCOMPARE(state().hvar, kChooseFolder);
        QCOMPARE(state().pic_dir, QString());
    }

    void droppedDocuments() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        const QString two = pdf(QStringLiteral("two.pdf"), 2);
        const QString three = pdf(QStringLiteral("annual.report.pdf"), 3);
        // Several at once: the last counts.
        QVERIFY(dropAt(tools_, kDocumentFrame, {two, wd_->file("nothing.txt"), three}));
        QCOMPARE(tools_->convertPage()->file_path(), three);
        QCOMPARE(tools_->convertPage()->newf_path(), QStringLiteral("annual.report"));
        QCOMPARE(textColour(label(QStringLiteral("la_fnamevars"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("3"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());

        // Not a document (garbage, a folder, a FIFO): count 0, red hint, start buttons off.
        QVERIFY(wd_->writeText(QStringLiteral("garbage.pdf"), "%PDF-1.4 but nothing else"));
        QVERIFY(wd_->mkpath(QStringLiteral("a folder")));
        QVERIFY(::mkfifo(QFile::encodeName(wd_->file("fifo.pdf")), 0600) == 0);
        for (const QString& bad : {wd_->file("garbage.pdf"), wd_->file("a folder"), wd_->file("fifo.pdf")}) {
            QVERIFY(dropAt(tools_, kDocumentFrame, {bad}));
            QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("0"));
            QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("red")));
            QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
            QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
            QVERIFY(dialogs_->infos.isEmpty());
        }
        // A good one afterwards starts afresh.
        QVERIFY(dropAt(tools_, kDocumentFrame, {two}));
        QCOMPARE(textColour(label(QStringLiteral("pdfc08"))), QColor(QStringLiteral("#646464")));
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("2"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
    }

    void documentDialog() {
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open());
        const QString doc = pdf(QStringLiteral("book.pdf"), 5);
        dialogs_->files << doc;
        button(QStringLiteral("pdf_btopen"))->click();
        QCOMPARE(dialogs_->fileFilters.size(), 1);
        QVERIFY(dialogs_->fileFilters[0].startsWith(QStringLiteral("支持格式 (*.pdf *.epub *.xps);;所有格式")));
        QCOMPARE(label(QStringLiteral("la_fnamevars"))->text(), doc);
        QCOMPARE(label(QStringLiteral("pdf_pagenum"))->text(), QStringLiteral("5"));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        // Cancelled: the previous choice stays.
        button(QStringLiteral("pdf_btopen"))->click();
        QCOMPARE(tools_->convertPage()->file_path(), doc);
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
    }

    void droppedPictures() {
        QVERIFY(open());
        tools_->g02();
        QLabel* caption = label(QStringLiteral("cimg07_bt"));
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("1.JPG"), wd_->file("2.png")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QCOMPARE(textColour(caption), QColor(QStringLiteral("#646464")));
        // A text file or a folder is left out and turns the caption red.
        QVERIFY(wd_->mkpath(QStringLiteral("folder.jpg")));
        for (const QString& bad : {wd_->file("notes.txt"), wd_->file("folder.jpg")}) {
            QVERIFY(dropAt(tools_, kPictureFrame, {bad}));
            QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
            QCOMPARE(textColour(caption), QColor(QStringLiteral("red")));
        }
        // The colour tells whether the last item was a picture; twice the same counts twice.
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("notes.txt"), wd_->file("2.png")}));
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
        QCOMPARE(textColour(caption), QColor(QStringLiteral("#646464")));
        QCOMPARE(tools_->mergePage()->hbn_tz_pics(),
                 (QStringList{wd_->file("1.JPG"), wd_->file("2.png"), wd_->file("2.png")}));
    }

    void sourceFolderIsKeptApartFromTheStartWindow() {
        const QString pics = pictures(QStringLiteral("pics"), {{8, 8}, {8, 8}});
        Settings s;
        s.pic_dir = pics;
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), folder(QStringLiteral("out")).toUtf8()));
        QVERIFY(open(s));
        tools_->g02();
        QVERIFY(dropAt(tools_, kPictureFrame, {wd_->file("x.jpg")}));

        const QString two = pictures(QStringLiteral("two"), {{8, 8}, {8, 8}});
        dialogs_->folders << two;
        button(QStringLiteral("cimg07_open"))->click();
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("2"));
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());  // a folder needs three
        QVERIFY(tools_->mergePage()->hbn_tz_pics().isEmpty());         // the drop is gone

        const QString three = pictures(QStringLiteral("three"), {{8, 8}, {8, 8}, {8, 8}});
        QVERIFY(wd_->writeText(QStringLiteral("three/notes.txt"), "x"));
        dialogs_->folders << three;
        button(QStringLiteral("cimg07_open"))->click();
        QCOMPARE(label(QStringLiteral("cimg07_num"))->text(), QStringLiteral("3"));
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QCOMPARE(tools_->mergePage()->sourceFolder(), three);

        // The start window's folder, list and labels are untouched.
        QCOMPARE(state().pic_dir, pics);
        QCOMPARE(state().hvar, pics);
        QCOMPARE(state().hvar_pics, QStringLiteral("2"));
        QCOMPARE(part<QLabel>(start_, QStringLiteral("hello_lahiml"))->text(), pics);

        // A cancelled dialog keeps the folder source but leaves "开始合并" off.
        button(QStringLiteral("cimg07_open"))->click();
        QCOMPARE(tools_->mergePage()->sourceFolder(), three);
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
    }

    // ---- Conversion runs -------------------------------------------------------------

    void conversionLoadsTheFolderAndCloses() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        state().clear_pic = 1;
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("three.pdf"), 3)}));
        QSignalSpy bar(part<QProgressBar>(tools_, QStringLiteral("show_bar")), &QProgressBar::valueChanged);
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);

        const QString pages = pagesFolder(out, QStringLiteral("three"));
        for (int i = 0; i < 3; ++i) {
            const QImage img(pages + QStringLiteral("%1.png").arg(i));
            QCOMPARE(img.size(), QSize(200, 100));
        }
        // Loaded into the start window as its folder, with its trailing separator.
        QCOMPARE(state().pic_dir, pages);
        QCOMPARE(part<QLabel>(start_, QStringLiteral("hello_lahiml"))->text(), pages);
        QCOMPARE(part<QLabel>(start_, QStringLiteral("img_num"))->text(), QStringLiteral("3"));
        QCOMPARE(state().clear_pic, 0);
        QVERIFY(part<QPushButton>(start_, QStringLiteral("la_start1"))->isEnabled());
        // The bar heard the worker: it reached the page count.
        QVERIFY(!bar.isEmpty());
        QCOMPARE(bar.last().at(0).toInt(), 3);
        QVERIFY(dialogs_->infos.isEmpty());
    }

    void testPageWritesTheFirstPageAtTheChosenZoom() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("doc.pdf"), 3)}));
        button(QStringLiteral("ravar_1"))->click();
        button(QStringLiteral("test_Bt"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        const QString pages = pagesFolder(out, QStringLiteral("doc"));
        QCOMPARE(QImage(pages + QStringLiteral("0.png")).size(), QSize(400, 200));
        QVERIFY(!QFileInfo::exists(pages + QStringLiteral("1.png")));
        QCOMPARE(state().pic_dir, pages);
    }

    void extractionAndTheDeletionMark_data() {
        QTest::addColumn<QString>("startButton");
        QTest::addColumn<int>("clearPicAfter");
        QTest::newRow("开始转换 clears it") << "Convert_Bt" << 0;
        QTest::newRow("the test page keeps it") << "test_Bt" << 1;
    }

    void extractionAndTheDeletionMark() {
        QFETCH(QString, startButton);
        QFETCH(int, clearPicAfter);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        state().clear_pic = 1;
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("plain.pdf"), 2)}));
        button(QStringLiteral("pdf_var_1"))->click();
        button(startButton)->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        // No embedded pictures: the empty folder is loaded all the same.
        const QString images = imagesFolder(out, QStringLiteral("plain"));
        QVERIFY(QFileInfo(images).isDir());
        QVERIFY(QDir(images).isEmpty());
        QCOMPARE(state().pic_dir, images);
        QCOMPARE(part<QLabel>(start_, QStringLiteral("img_num"))->text(), QStringLiteral("0"));
        QCOMPARE(state().clear_pic, clearPicAfter);
    }

    void encryptedDocumentShowsTheMessageAndStaysOpen() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        state().clear_pic = 1;
        QVERIFY(encryptPdf(pdf(QStringLiteral("plain.pdf"), 2), wd_->file("secret.pdf")));
        QVERIFY(dropAt(tools_, kDocumentFrame, {wd_->file("secret.pdf")}));
        QVERIFY(button(QStringLiteral("Convert_Bt"))->isEnabled());
        button(QStringLiteral("Convert_Bt"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);

        QCOMPARE(dialogs_->infos, QStringList{QStringLiteral("PDF文件提示|文件被加密，不支持转换")});
        QVERIFY(tools_ && tools_->isVisible());
        QVERIFY(!button(QStringLiteral("Convert_Bt"))->isEnabled());
        QVERIFY(!button(QStringLiteral("test_Bt"))->isEnabled());
        QVERIFY(button(QStringLiteral("pdf_bye"))->isEnabled());
        QVERIFY(button(QStringLiteral("ravar_1"))->isEnabled());
        QVERIFY(!QFileInfo::exists(pagesFolder(out, QStringLiteral("secret")) + QStringLiteral("0.png")));
        // Nothing was loaded; the old folder's deletion mark still holds.
        QCOMPARE(state().pic_dir, QString());
        QCOMPARE(state().clear_pic, 1);
        // The window closes as usual afterwards.
        button(QStringLiteral("pdf_bye"))->click();
        flushDeletes();
        QTRY_VERIFY(tools_.isNull());
    }

    void otherFailuresNameTheirReason_data() {
        QTest::addColumn<bool>("extract");
        QTest::addColumn<QString>("blocker");  // a file where the output folder must go
        QTest::addColumn<QString>("prefix");
        QTest::newRow("whole pages") << false << "blocked"
                                     << "文件转换失败";
        QTest::newRow("embedded pictures") << true << "blocked/图片元素"
                                           << "图片提取失败";
    }

    void otherFailuresNameTheirReason() {
        QFETCH(bool, extract);
        QFETCH(QString, blocker);
        QFETCH(QString, prefix);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(writeBytes(out + QLatin1Char('/') + blocker, "not a folder"));
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("blocked.pdf"), 1)}));
        if (extract) button(QStringLiteral("pdf_var_1"))->click();
        button(QStringLiteral("Convert_Bt"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);
        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY2(dialogs_->infos[0].startsWith(QStringLiteral("PDF文件提示|") + prefix),
                 qPrintable(dialogs_->infos[0]));
        QVERIFY(!dialogs_->infos[0].contains(QStringLiteral("加密")));
        QVERIFY2(dialogs_->infos[0].contains(QStringLiteral("blocked")), qPrintable(dialogs_->infos[0]));
        // The window stays, the blocker too; nothing was loaded.
        QVERIFY(tools_->isVisible());
        QVERIFY(button(QStringLiteral("pdf_bye"))->isEnabled());
        QCOMPARE(readAll(out + QLatin1Char('/') + blocker), QByteArray("not a folder"));
        QCOMPARE(state().pic_dir, QString());
    }

    void inputDuringARunCannotCloseTheWindowOrChangeItsOptions() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("long.pdf"), 12)}));
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());

        // The run reports through the event loop, so all of this happens while it runs.
        for (const char* name : {"pdf_bye", "cimg_bye", "pdfconf_bt01", "pdfconf_bt02", "pdf_saveml1", "cimg02_c1",
                                 "pdf_saveml2", "cimg02_c2", "pdf_btopen", "cimg07_open", "Convert_Bt", "test_Bt",
                                 "ravar_2", "pdf_var_1", "width_var_2", "sx_var_1"})
            QVERIFY2(!button(QString::fromLatin1(name))->isEnabled(), name);
        QVERIFY(!part(tools_, QStringLiteral("cimg03_input"))->isEnabled());
        tools_->close();
        tools_->pdfcancel();
        tools_->open_pdf_dir();
        tools_->ok_pic();
        QVERIFY(tools_->isVisible());
        QVERIFY(opened_.isEmpty());
        QVERIFY(dialogs_->folderTitles.isEmpty());
        QVERIFY(!dropAt(tools_, kDocumentFrame, {wd_->file("long.pdf")}));
        // The start window's close waits as well.
        start_->close();
        QVERIFY(start_ && start_->isVisible());
        QVERIFY(tools_);

        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        QVERIFY(QFileInfo::exists(pagesFolder(out, QStringLiteral("long")) + QStringLiteral("11.png")));
        QCOMPARE(state().pic_dir, pagesFolder(out, QStringLiteral("long")));
    }

    void deletingTheWindowWaitsForItsWorker() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        QVERIFY(dropAt(tools_, kDocumentFrame, {pdf(QStringLiteral("many.pdf"), 8)}));
        button(QStringLiteral("Convert_Bt"))->click();
        QVERIFY(tools_->running());
        delete tools_.data();
        // Every page is complete once the destructor has returned; nothing was loaded.
        const QString pages = pagesFolder(out, QStringLiteral("many"));
        for (int i = 0; i < 8; ++i) QVERIFY(!QImage(pages + QStringLiteral("%1.png").arg(i)).isNull());
        QCoreApplication::processEvents();
        QCOMPARE(state().pic_dir, QString());
    }

    // ---- Merge runs ----------------------------------------------------------------

    void mergeAsksAndOpensTheResult_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes opens it") << true;
        QTest::newRow("no opens nothing") << false;
    }

    void mergeAsksAndOpensTheResult() {
        QFETCH(bool, yes);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{40, 30}, {80, 60}, {20, 10}});
        dialogs_->folders << src;
        button(QStringLiteral("cimg07_open"))->click();
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral("50"));
        dialogs_->answers << yes;
        QSignalSpy bar(part<QProgressBar>(tools_, QStringLiteral("cimg08_bar")), &QProgressBar::valueChanged);
        button(QStringLiteral("cimg10_bt01"))->click();
        QVERIFY(!button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);

        QCOMPARE(dialogs_->questions, QStringList{QStringLiteral("合并完成|图片合并已完成，是否查看？")});
        const QString output = joinNative(out, QStringLiteral("Glimora_图片合并_单列_20260304_050607.png"));
        const QImage merged(output);
        // 40 x 30 as it is, 80 x 60 to 50 x 37, 20 x 10 as it is: a 50-wide column.
        QCOMPARE(merged.size(), QSize(50, 30 + 37 + 10));
        QCOMPARE(opened_, yes ? QStringList{QDir::toNativeSeparators(output)} : QStringList());
        QVERIFY(!bar.isEmpty());
        QCOMPARE(bar.last().at(0).toInt(), 3);
        QVERIFY(dialogs_->infos.isEmpty());
        // The start window is back to its rules; its folder is untouched.
        QCOMPARE(state().pic_dir, QString());
        QCOMPARE(state().hvar, kChooseFolder);
    }

    void droppedPicturesMergeIntoARowInDropOrder() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {10, 40}});
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/2.png"), src + QStringLiteral("/1.png")}));
        button(QStringLiteral("out_var_1"))->click();
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        const QImage merged(joinNative(out, QStringLiteral("Glimora_图片合并_单行_20260304_050607.png")));
        QCOMPARE(merged.size(), QSize(40, 40));
        // 2.png (10 x 40) first: its red top-left block at (0, 0); 1.png's at (10, 0).
        QCOMPARE(merged.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(merged.pixelColor(10, 0), QColor(Qt::red));
        QCOMPARE(merged.pixelColor(20, 30), QColor(Qt::black));  // below the 20-high picture
    }

    void failingMergeSaysWhatFailedAndLeavesNoFile() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        QVERIFY(writeBytes(src + QStringLiteral("/broken.png"), "\x89PNG\r\n\x1a\n garbage"));
        QVERIFY(dropAt(
            tools_, kPictureFrame,
            {src + QStringLiteral("/1.png"), src + QStringLiteral("/broken.png"), src + QStringLiteral("/2.png")}));
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);

        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY(dialogs_->infos[0].startsWith(QStringLiteral("图片合并提示|")));
        QVERIFY2(dialogs_->infos[0].contains(QStringLiteral("broken.png")), qPrintable(dialogs_->infos[0]));
        QVERIFY(dialogs_->questions.isEmpty());
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(tools_->isVisible());
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        QVERIFY(button(QStringLiteral("cimg_bye"))->isEnabled());
        QVERIFY(button(QStringLiteral("pdfconf_bt01"))->isEnabled());
    }

    void pixelFieldMustBeAWholeNumberAboveZero_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        QTest::newRow("fraction") << "12.5";
        QTest::newRow("empty") << "";
    }

    void pixelFieldMustBeAWholeNumberAboveZero() {
        QFETCH(QString, text);
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/1.png"), src + QStringLiteral("/2.png")}));
        button(QStringLiteral("width_var_2"))->click();
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(text);
        button(QStringLiteral("cimg10_bt01"))->click();
        QVERIFY(!tools_->running());
        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY(dialogs_->infos[0].startsWith(QStringLiteral("图片合并提示|")));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
        // Corrected, the same window merges.
        part<QLineEdit>(tools_, QStringLiteral("cimg03_input"))->setText(QStringLiteral(" 15 "));
        QVERIFY(button(QStringLiteral("cimg10_bt01"))->isEnabled());
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tools_.isNull(), 30000);
        QCOMPARE(QImage(joinNative(out, QStringLiteral("Glimora_图片合并_单列_20260304_050607.png"))).size(),
                 QSize(15, 20));
    }

    void saveFolderGoneBeforeTheMerge() {
        const QString out = folder(QStringLiteral("out"));
        QVERIFY(wd_->writeText(QStringLiteral("sdir"), out.toUtf8()));
        QVERIFY(open());
        tools_->g02();
        const QString src = pictures(QStringLiteral("src"), {{30, 20}, {30, 20}});
        QVERIFY(dropAt(tools_, kPictureFrame, {src + QStringLiteral("/1.png"), src + QStringLiteral("/2.png")}));
        QVERIFY(QDir(out).removeRecursively());
        button(QStringLiteral("cimg10_bt01"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tools_->running(), 30000);
        QCOMPARE(dialogs_->infos.size(), 1);
        QVERIFY2(dialogs_->infos[0].contains(out) || dialogs_->infos[0].contains(QDir::toNativeSeparators(out)),
                 qPrintable(dialogs_->infos[0]));
        QVERIFY(!QFileInfo::exists(out));
        QVERIFY(tools_->isVisible());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ToolsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toolswindow_test.moc"
