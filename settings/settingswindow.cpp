/*
 * Builds the modal settings window: three panels selected by tabs, plus a bottom strip with apply
 * and cancel buttons. Every widget sits at fixed pixel geometry and is styled with style sheets
 * and resource pictures. Each option is a QButtonGroup whose button ids are the stored setting
 * values, checked from the session's settings at build time. Clicks only recolour a group or show
 * a warning button; vipconf later reads every checked id back, saves the config and requests a
 * rebuild. The constructor builds all panels before conf_set_bt and conf_fg touch them, and
 * closing_ lets apply or cancel act only once.
 */
#include "settings/settingswindow.h"

#include "widgets/session.h"
#include "base/configfile.h"
#include "widgets/cyclerequests.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/files.h"
#include "widgets/placement.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "base/displayfile.h"
#include "widgets/kit.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <exception>

namespace glimora {

namespace {

// All three panels share this origin and overlap; conf_set_bt keeps just one of them visible.
constexpr int kPanelX = 30;
constexpr int kPanelY = 60;

// The title and the two texts below are shown through the info dialog by ml_ts and del_pic_ts_ok.
const QString kWarningTitle = QStringLiteral("重要提示");
const QString kSubfolderWarning = QStringLiteral(
    "选择图片文件夹时，激活【包含子目录】选项，如果文件数量超出正常范围，可能会因遍历文件时间较长而导致界面卡顿");
const QString kDeleteWarning = QStringLiteral(
    "当浏览的图片被【标记删除】时，执行删除操作前默认会弹窗确认，执行删除后的原始图片将无法找回。【不提示】选项请慎重选择。");

// Gives a file path under gmimg/ for use in a style-sheet url(); widget pixmaps go through
// resourcePixmap instead.
QString image(const QString& name) {
    return resourcePath(QStringLiteral("gmimg/") + name);
}


// Widgets are placed by absolute geometry, with no layout, so every rectangle here fixes the
// window's look.
QLabel* fixedLabel(QWidget* parent, const QString& text, QRect geometry, const QString& style,
                   Qt::Alignment align = Qt::AlignCenter) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    l->setAlignment(align);
    l->setStyleSheet(style);
    return l;
}

// Caption at the left of an option row: 90 wide, grey text on the button white.
QLabel* caption(QWidget* panel, int y, int height, const QString& text) {
    return fixedLabel(panel, text, QRect(0, y, 90, height),
                      QStringLiteral("QLabel{color:%1;background:%2;}").arg(colours::hifg, colours::hibgw));
}

// White content label with grey text, left-aligned 5 pixels in.
QLabel* valueLabel(QWidget* panel, const QString& text, QRect geometry, const QString& colour) {
    return fixedLabel(panel, text, geometry,
                      QStringLiteral("QLabel{color:%1;background:white;padding-left:5px;}").arg(colour),
                      Qt::AlignLeft | Qt::AlignVCenter);
}

// A plain coloured area (panels, strips, grounds and the divider).
QWidget* ground(QWidget* parent, QRect geometry, const QString& colour) {
    // A plain QWidget paints its palette's Window colour only with autoFillBackground on; without
    // it the area would stay transparent.
    auto* w = new QWidget(parent);
    w->setGeometry(geometry);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, QColor(colour));
    w->setPalette(pal);
    return w;
}

QPushButton* pushButton(QWidget* parent, const QString& text, QRect geometry, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    // Buttons never take keyboard focus, so clicking one leaves no focus frame on it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The checked button gets the darker ground. Text colour is chosen per button by recolourPair,
// which rebuilds this sheet.
QString textOptionStyle(const QString& fg) {
    return QStringLiteral("QPushButton{border:none;background:%1;color:%2;}"
                          "QPushButton:checked{background:%3;}")
        .arg(colours::hibgw, fg, colours::hibg);
}

// Every tab shares the conf_bt.gif background; only the text colour passed by conf_set_bt marks
// the active one.
QString tabStyle(const QString& fg) {
    return QStringLiteral("QPushButton{border:none;background-color:white;background-image:url(\"%1\");"
                          "background-position:center;background-repeat:no-repeat;color:%2;}")
        .arg(image(QStringLiteral("conf_bt.gif")), fg);
}

QSize iconSizeFor(const QPixmap& p, QSize max) {
    // A pixmap larger than max is capped at max, and a smaller one keeps its size: an 18 x 18 icon
    // with max 20 x 20 stays 18 x 18. A null pixmap still reserves the max size.
    return p.isNull() ? max : p.size().boundedTo(max);
}

int checked(const QButtonGroup* g, int fallback) {
    // With no group, or no button checked (id -1), the caller's fallback is kept, so an untouched
    // option keeps its stored value.
    const int id = g ? g->checkedId() : -1;
    return id < 0 ? fallback : id;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* startWindow)
    : PanelWindow(startWindow, Kind::Modal), start_(startWindow), session_(sessionOf(startWindow)) {
    // The panels and the groups they create must exist before conf_set_bt and conf_fg, which read
    // panels_, tabs_ and the groups.
    buildTabs();
    panels_[0] = buildBrowsePanel();
    panels_[1] = buildBasicPanel();
    panels_[2] = buildAboutPanel();
    buildButtonStrip();

    // Tab 0, the browsing panel, is shown first.
    conf_set_bt(0);
    conf_fg();

    placeLeftOfStart();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::buildTabs() {
    const QStringList texts = {QStringLiteral("浏览设置"), QStringLiteral("基本设置"), QStringLiteral("关于软件")};
    const int xs[] = {40, 150, 260};
    for (int i = 0; i < 3; ++i) {
        tabs_[i] = pushButton(this, texts[i], QRect(xs[i], 14, 78, 25), QStringLiteral("conf_set_bt%1").arg(i + 1));
        // i is captured by value, so each tab switches to its own panel.
        connect(tabs_[i], &QPushButton::clicked, this, [this, i] { guarded("tab switch", [&] { conf_set_bt(i); }); });
    }
}

// Ids run from firstValue: the column row starts at 1, so m1..m5 store column counts 1 to 5, while
// the other rows start at 0.
QButtonGroup* SettingsWindow::imageRow(QWidget* panel, int y, const QString& text, const QString& name,
                                       int stripWidth, const QStringList& faces, const QStringList& selectedFaces,
                                       int firstValue, int value) {
    caption(panel, y, 30, text);
    ground(panel, QRect(90, y, stripWidth, 30), colours::bg0);

    auto* group = new QButtonGroup(panel);
    for (int i = 0; i < faces.size(); ++i) {
        const int v = firstValue + i;
        // Faces are 30 wide at a 40-pixel pitch, starting 5 pixels into the strip: x = 95, 135,
        // 175, ….
        auto* b = pushButton(panel, QString(), QRect(90 + 5 + i * 40, y, 30, 30), QStringLiteral("%1_%2").arg(name).arg(v));
        b->setCheckable(true);
        QIcon icon;
        // The On pixmap is shown while the button is checked, so the selected option shows its ok_
        // face.
        icon.addPixmap(resourcePixmap(faces[i]), QIcon::Normal, QIcon::Off);
        icon.addPixmap(resourcePixmap(selectedFaces[i]), QIcon::Normal, QIcon::On);
        b->setIcon(icon);
        b->setIconSize(QSize(30, 30));
        // The checked state is forced back to white so hover tint never shows behind a selected
        // face.
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:white;}"
                                        "QPushButton:hover,QPushButton:pressed{background:%1;}"
                                        "QPushButton:checked{background:white;}")
                             .arg(colours::hibgw));
        group->addButton(b, v);
        // If value matches no id, nothing is checked, and vipconf keeps the stored value through
        // checked().
        if (v == value) b->setChecked(true);
    }
    return group;
}

// Ids are 0 to texts.size()-1, and widths needs at least as many entries. With iconPrefix "ssc"
// the icons are ssc0.png and ssc1.png.
QButtonGroup* SettingsWindow::textPair(QWidget* parent, QPoint at, int gap, const QString& name,
                                       const QStringList& texts, const QList<int>& widths, int value,
                                       const QString& iconPrefix) {
    auto* group = new QButtonGroup(parent);
    int x = at.x();
    const int y = at.y();
    for (int i = 0; i < texts.size(); ++i) {
        auto* b = pushButton(parent, texts[i], QRect(x, y, widths[i], 24), QStringLiteral("%1_%2").arg(name).arg(i));
        b->setCheckable(true);
        if (!iconPrefix.isEmpty()) {
            const QPixmap p = resourcePixmap(QStringLiteral("%1%2.png").arg(iconPrefix).arg(i));
            b->setIcon(QIcon(p));
            b->setIconSize(iconSizeFor(p, QSize(20, 20)));
        }
        group->addButton(b, i);
        if (i == value) b->setChecked(true);
        // With widths {107, 107} and a 2-pixel gap from x = 1, the buttons sit at x 1 and 110.
        x += widths[i] + gap;
    }
    return group;
}

QWidget* SettingsWindow::buildBrowsePanel() {
    const Session& st = session_;
    auto* panel = ground(this, QRect(kPanelX, kPanelY, 332, 330), colours::bg0);
    panel->setObjectName(QStringLiteral("panel1"));

    // Colour swatches: the colour itself is the button; the unselected ones wear bbb.png.
    caption(panel, 0, 30, QStringLiteral("背景颜色"));
    ground(panel, QRect(90, 0, 240, 30), colours::bg0);
    color_var_ = new QButtonGroup(panel);
    const QStringList colours = {colours::bg1, colours::bg2, colours::bg3, colours::bg4, colours::bg5};
    // bbb.png is white around a cleared rounded window, so the button's own colour shows as a
    // chip. The checked state uses the 1 x 1 blank k.png, so the colour fills the whole button.
    const QPixmap face = resourcePixmap(QStringLiteral("bbb.png"));
    const QPixmap plain = resourcePixmap(QStringLiteral("k.png"));
    for (int v = 0; v < 5; ++v) {
        auto* b = pushButton(panel, QString(), QRect(95 + v * 40, 0, 30, 30), QStringLiteral("color_var_%1").arg(v));
        b->setCheckable(true);
        QIcon icon;
        icon.addPixmap(face, QIcon::Normal, QIcon::Off);
        icon.addPixmap(plain, QIcon::Normal, QIcon::On);
        b->setIcon(icon);
        b->setIconSize(QSize(30, 30));
        b->setStyleSheet(QStringLiteral("QPushButton{border:none;background:%1;}").arg(colours[v]));
        color_var_->addButton(b, v);
        if (v == st.settings().color) b->setChecked(true);
    }

    // For example, names("b0%1.png", 1, 4) gives b01.png, b02.png, b03.png and b04.png.
    auto names = [](const QString& pattern, int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i) out << pattern.arg(i);
        return out;
    };
    bk_var_ = imageRow(panel, 40, QStringLiteral("边框大小"), QStringLiteral("bk_var"), 240,
                       names(QStringLiteral("b0%1.png"), 1, 4), names(QStringLiteral("ok_b0%1.png"), 1, 4), 0, st.settings().ck);
    order_var_ = imageRow(panel, 80, QStringLiteral("浏览顺序"), QStringLiteral("order_var"), 270,
                          names(QStringLiteral("o%1.png"), 1, 3), names(QStringLiteral("ok_o%1.png"), 1, 3), 0,
                          st.settings().order);
    show_var_ = imageRow(panel, 120, QStringLiteral("显示列数"), QStringLiteral("show_var"), 270,
                         names(QStringLiteral("m%1.png"), 1, 5), names(QStringLiteral("ok_m%1.png"), 1, 5), 1,
                         st.settings().lie);

    // Text options on a grey ground from x 102.
    struct Row {
        // group points at the member that receives the group; recolour is the handler run on each
        // click.
        int y;
        QString caption;
        QString name;
        QStringList texts;
        int value;
        QString icons;
        QButtonGroup** group;
        void (SettingsWindow::*recolour)();
    };
    const Row rows[] = {
        {160, QStringLiteral("滚动模式"), QStringLiteral("da_var"), {QStringLiteral(" 默认单列"), QStringLiteral(" 默认多列")},
         st.settings().damouse, QStringLiteral("ssc"), &da_var_, &SettingsWindow::nc080_da},
        {200, QStringLiteral("计数标签"), QStringLiteral("start_var"), {QStringLiteral(" 不显示"), QStringLiteral(" 显示")},
         st.settings().start, QString(), &start_var_, &SettingsWindow::see_conf},
        {240, QStringLiteral("查看大图"), QStringLiteral("bigon_var"),
         {QStringLiteral(" 单击计数标签"), QStringLiteral(" 单击图片")}, st.settings().bigon, QString(), &bigon_var_,
         &SettingsWindow::bigon_conf},
    };
    for (const Row& r : rows) {
        caption(panel, r.y, 28, r.caption);
        // The grey ground is 2*(107+2) = 218 wide. Buttons at (1, 1) with a 2-pixel gap leave it
        // showing as a thin border between and around them.
        QWidget* grey = ground(panel, QRect(102, r.y + 1, 2 * (107 + 2), 26), colours::frame_grey);
        *r.group = textPair(grey, QPoint(1, 1), 2, r.name, r.texts, {107, 107}, r.value, r.icons);
        // The member pointer is copied out of the loop-local Row so the lambda captures it by
        // value.
        const auto recolour = r.recolour;
        connect(*r.group, &QButtonGroup::idClicked, this,
                [this, recolour](int) { guarded("option", [&] { (this->*recolour)(); }); });
    }
    // conf_fg does not cover the scroll-mode pair, so it is coloured here once.
    nc080_da();
    return panel;
}

QWidget* SettingsWindow::buildBasicPanel() {
    Session& st = session_;
    auto* panel = ground(this, QRect(kPanelX, kPanelY, 332, 330), colours::bg0);
    panel->setObjectName(QStringLiteral("panel2"));

    // The warning buttons take the accent of the colour stored now; choosing another swatch before
    // applying does not change them.
    const QString warningStyle =
        QStringLiteral("QPushButton{border:none;background:%1;color:white;}").arg(accentColour(st.settings().color));

    caption(panel, 0, 28, QStringLiteral("子目录状态"));
    mlson_var_ = textPair(panel, QPoint(100, 2), 0, QStringLiteral("mlson_var"),
                          {QStringLiteral(" 系统默认"), QStringLiteral(" 用户自定义")}, {82, 107}, st.settings().mlson_set);
    // The "@" button is shown only while the second option (id 1) is checked, by mlson_conf;
    // del_ts_conf does the same for delWarning_.
    mlWarning_ = pushButton(panel, QStringLiteral("@"), QRect(289, 0, 20, 28), QStringLiteral("ml_ts"));
    mlWarning_->setStyleSheet(warningStyle);
    connect(mlWarning_, &QPushButton::clicked, this, [this] { guarded("warning", [&] { ml_ts(); }); });
    connect(mlson_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("option", [&] { mlson_conf(); }); });

    caption(panel, 40, 28, QStringLiteral("原图删除"));
    delts_var_ = textPair(panel, QPoint(100, 42), 0, QStringLiteral("delts_var"),
                          {QStringLiteral(" 弹窗提示"), QStringLiteral(" 不提示")}, {82, 107}, st.settings().del_ts);
    delWarning_ = pushButton(panel, QStringLiteral("@"), QRect(289, 40, 20, 28), QStringLiteral("del_pic_ts_ok"));
    delWarning_->setStyleSheet(warningStyle);
    connect(delWarning_, &QPushButton::clicked, this, [this] { guarded("warning", [&] { del_pic_ts_ok(); }); });
    connect(delts_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("option", [&] { del_ts_conf(); }); });

    caption(panel, 80, 28, QStringLiteral("单图浏览"));
    onepic_var_ = textPair(panel, QPoint(100, 82), 0, QStringLiteral("onepic_var"),
                           {QStringLiteral(" 原始大小"), QStringLiteral(" 适应屏幕")}, {107, 107}, st.settings().onepic_set);
    connect(onepic_var_, &QButtonGroup::idClicked, this, [this](int) { guarded("option", [&] { onepic_conf(); }); });

    // The folder that holds the program's own files (config.ini, pictemp, mylike): the
    // working directory. An installed program keeps its resources elsewhere, so the
    // resource folder would name the wrong place.
    caption(panel, 120, 30, QStringLiteral("收藏目录"));
    // A long path is elided in its middle, so the folder's own name stays in view.
    const QString home = QDir::toNativeSeparators(QDir::currentPath());
    auto* homeLabel = new ElidedLabel(panel);
    homeLabel->setObjectName(QStringLiteral("program_dir"));
    homeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    homeLabel->setStyleSheet(QStringLiteral("QLabel{color:%1;background:white;}").arg(colours::hifg));
    homeLabel->setIndent(5);
    homeLabel->setGeometry(100, 120, 145, 30);
    homeLabel->setFullText(home);
    QPushButton* open = pushButton(panel, QStringLiteral("打开"), QRect(245, 121, 60, 28), QStringLiteral("open_like"));
    const QPixmap openIcon = resourcePixmap(QStringLiteral("openicon.png"));
    open->setIcon(QIcon(openIcon));
    open->setIconSize(iconSizeFor(openIcon, QSize(20, 20)));
    open->setStyleSheet(QStringLiteral("QPushButton{border:none;background:white;color:%1;}"
                                       "QPushButton:pressed{background:%2;}")
                            .arg(colours::hifg, colours::hibgw));
    connect(open, &QPushButton::clicked, this, [this] { guarded("open favourites", [&] { open_like(); }); });

    // One button per monitor found now; building the row stores the choice once.
    caption(panel, 160, 30, QStringLiteral("屏幕选择"));
    // The call returns one rectangle per monitor, each labelled width*height below.
    const QList<QRect> monitors = nscr_set(st.display, st.display.nscr_show);
    nscr_var_ = new QButtonGroup(panel);
    for (int i = 0; i < monitors.size(); ++i) {
        const QString text = QStringLiteral("%1*%2").arg(monitors[i].width()).arg(monitors[i].height());
        auto* b = pushButton(panel, text, QRect(100 + i * 80, 162, 80, 26), QStringLiteral("nscr_var_%1").arg(i));
        b->setCheckable(true);
        nscr_var_->addButton(b, i);
        if (i == st.display.nscr_show) b->setChecked(true);
    }
    // This group is outside conf_fg, so its colours are set here once.
    recolourPair(nscr_var_);
    connect(nscr_var_, &QButtonGroup::idClicked, this,
            [this](int i) { guarded("display choice", [&] { nscr_choose(i); }); });
    return panel;
}

QWidget* SettingsWindow::buildAboutPanel() {
    auto* panel = ground(this, QRect(kPanelX, kPanelY, 332, 330), colours::bg0);
    panel->setObjectName(QStringLiteral("panel3"));

    caption(panel, 0, 30, QStringLiteral("软件名称"));
    valueLabel(panel, QStringLiteral("Glimora 绿色版"), QRect(100, 0, 218, 30), colours::hifg);

    caption(panel, 40, 30, QStringLiteral("当前版本"));
    valueLabel(panel, ver, QRect(100, 40, 115, 30), QStringLiteral("blue"))->setObjectName(QStringLiteral("version"));
    QPushButton* latest =
        pushButton(panel, QStringLiteral("查看最新版本"), QRect(215, 41, 90, 28), QStringLiteral("logolink_new"));
    latest->setStyleSheet(QStringLiteral("QPushButton{border:none;background:%1;color:%2;}"
                                         "QPushButton:pressed{background:%3;}")
                              .arg(colours::hibgw, colours::hifg, colours::hibg));
    connect(latest, &QPushButton::clicked, this, [this] { guarded("latest version", [&] { logolink_new(); }); });

    caption(panel, 80, 30, QStringLiteral("关于我们"));
    // Only the host part of the home-page URL is shown.
    const QString maker = QStringLiteral("Glimora 工作室  ") + QUrl(homePageUrl()).host();
    valueLabel(panel, maker, QRect(100, 80, 218, 30), colours::hifg)->setObjectName(QStringLiteral("maker"));
    return panel;
}

void SettingsWindow::buildButtonStrip() {
    // A 1-pixel divider above the button strip.
    ground(this, QRect(15, 350, 360, 1), colours::frame_grey);

    const QString style = QStringLiteral("QPushButton{border:2px groove #c8c8c8;background:%1;color:%2;}"
                                         "QPushButton:pressed{background:%3;}")
                              .arg(colours::hibgw, colours::bgb, colours::hibg);
    const QFontMetrics fm(font());
    // Button height is the font height plus 10. Widths are the text's advance plus 20 (apply) or
    // 30 (cancel) per side plus 6; a 60-pixel apply text gives 106.
    const int h = fm.height() + 10;
    const QString applyText = QStringLiteral("保存并应用");
    const QString cancelText = QStringLiteral("取消");
    const int applyW = fm.horizontalAdvance(applyText) + 2 * 20 + 6;
    const int cancelW = fm.horizontalAdvance(cancelText) + 2 * 30 + 6;

    // The strip is wide enough for the 90-pixel lead, apply, a 20-pixel gap, cancel and a 10-pixel
    // margin.
    QWidget* strip = ground(this, QRect(30, 355, 90 + applyW + 10 + 10 + cancelW + 10, h + 10), colours::bg0);
    QPushButton* apply = pushButton(strip, applyText, QRect(90, 5, applyW, h), QStringLiteral("vipconf"));
    apply->setStyleSheet(style);
    QPushButton* cancelButton =
        pushButton(strip, cancelText, QRect(90 + applyW + 10 + 10, 5, cancelW, h), QStringLiteral("cancel"));
    cancelButton->setStyleSheet(style);
    connect(apply, &QPushButton::clicked, this, [this] { guarded("apply", [&] { vipconf(); }); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { guarded("cancel", [&] { cancel(); }); });
}

// tab is 0 to 2; any other value hides every panel and gives every tab the inactive text colour.
void SettingsWindow::conf_set_bt(int tab) {
    for (int i = 0; i < 3; ++i) {
        panels_[i]->setVisible(i == tab);
        tabs_[i]->setStyleSheet(tabStyle(i == tab ? colours::hifg : colours::hifgw));
    }
}

void SettingsWindow::recolourPair(QButtonGroup* group) {
    // The checked button gets bgb text and the others hifgw; textOptionStyle also darkens the
    // checked button's ground.
    for (QAbstractButton* b : group->buttons()) b->setStyleSheet(textOptionStyle(b->isChecked() ? colours::bgb : colours::hifgw));
}

void SettingsWindow::see_conf() {
    recolourPair(start_var_);
}

void SettingsWindow::bigon_conf() {
    recolourPair(bigon_var_);
}

void SettingsWindow::mlson_conf() {
    recolourPair(mlson_var_);
    mlWarning_->setVisible(mlson_var_->checkedId() == 1);
}

void SettingsWindow::onepic_conf() {
    recolourPair(onepic_var_);
}

void SettingsWindow::del_ts_conf() {
    recolourPair(delts_var_);
    delWarning_->setVisible(delts_var_->checkedId() == 1);
}

void SettingsWindow::nc080_da() {
    recolourPair(da_var_);
}

// The scroll-mode and monitor pairs are coloured where they are built, not here.
void SettingsWindow::conf_fg() {
    see_conf();
    bigon_conf();
    mlson_conf();
    onepic_conf();
    del_ts_conf();
}

void SettingsWindow::ml_ts() {
    dialogs().info(this, kWarningTitle, kSubfolderWarning);
}

void SettingsWindow::del_pic_ts_ok() {
    dialogs().info(this, kWarningTitle, kDeleteWarning);
}

void SettingsWindow::logolink_new() {
    // A failure to open the page is only logged.
    if (!desktopOpen(latestVersionUrl(), true)) qCWarning(lcGlimora) << "cannot open" << latestVersionUrl();
}

void SettingsWindow::nscr_choose(int position) {
    Session& st = session_;
    // The monitor choice takes effect at once, not on apply. The button then checked is whatever
    // nscr_set left in nscr_show, which can differ from position.
    nscr_set(st.display, position);
    if (QAbstractButton* b = nscr_var_->button(st.display.nscr_show)) b->setChecked(true);
    recolourPair(nscr_var_);
}

void SettingsWindow::open_like() {
    // The folder is created first so there is something to open. The window then closes through
    // cancel, discarding other unsaved choices.
    mkdir(likepath);
    const QString folder = QDir(likepath).absolutePath();
    if (!open_fp(folder)) qCWarning(lcGlimora) << "cannot open" << folder;
    cancel();
}

void SettingsWindow::vipconf() {
    // closing_ makes a second apply, or an apply after cancel, do nothing.
    if (closing_) return;
    Session& st = session_;
    // The new column count is read first so it can be compared with the stored one before the
    // settings are overwritten.
    const int lie = checked(show_var_, st.settings().lie);
    if (lie != st.settings().lie) {
        // New column width: every thumbnail is made anew, from the first page. The
        // cache is emptied beside the window (its workers are kept out by its lock).
        st.browsing.y_ini = 0;
        session_.thumbs.emptyCacheLater();
    }
    // Each checked() keeps the stored value when its group has no checked button.
    st.settings().color = checked(color_var_, st.settings().color);
    st.settings().ck = checked(bk_var_, st.settings().ck);
    st.settings().order = checked(order_var_, st.settings().order);
    st.settings().lie = lie;
    st.settings().damouse = checked(da_var_, st.settings().damouse);
    st.settings().start = checked(start_var_, st.settings().start);
    st.settings().bigon = checked(bigon_var_, st.settings().bigon);
    st.settings().mlson_set = checked(mlson_var_, st.settings().mlson_set);
    st.settings().del_ts = checked(delts_var_, st.settings().del_ts);
    st.settings().onepic_set = checked(onepic_var_, st.settings().onepic_set);
    // The page size is derived from the newly chosen column count.
    st.settings().pnum = pageSizeForColumns(st.settings().lie);

    // A failed save only shows a message: the in-memory settings stay changed, the window still
    // closes and the rebuild is still requested.
    if (!saveconf(st.conf, st.settings())) {
        dialogs().info(this, kWarningTitle, QStringLiteral("设置文件 config.ini 无法写入，本次设置未能保存。"));
    }
    // closing_ is set before close() so nothing reached during closing can apply twice; the
    // rebuild request follows the close.
    closing_ = true;
    close();
    emit session_.requests.startRebuildRequested();
}

void SettingsWindow::cancel() {
    if (closing_) return;
    closing_ = true;
    close();
    // The settings are left untouched; only the monitor choice made in nscr_choose has already
    // taken effect.
    emit closedWithoutRebuild();
}

}  // namespace glimora
