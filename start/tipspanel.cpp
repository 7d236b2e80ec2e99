/*
 * Builds the tips panel, a companion panel to the start window with a title tab and one label per
 * tip text. The constructor picks a single pixel size for every tip, then lays the tips out as
 * fixed-height rows under the title.
 */
#include "start/tipspanel.h"

#include "widgets/session.h"
#include "base/resources.h"
#include "widgets/kit.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QRect>

#include <algorithm>

namespace glimora {

namespace {

// Width of every tip row; the font search measures each tip against it.
constexpr int kTipWidth = 350;
// Floor of the size search: if no tip fits even at this size, the loop ends with this size still
// set, so the tips use it anyway.
constexpr int kSmallestTipPixels = 8;

}  // namespace

QStringList TipsPanel::tipTexts() {
    return {
        QStringLiteral("● 本软件为绿色软件，但是我们建议您在运行时放入单独文件夹。"),
        QStringLiteral("● 鼠标按住【Glimora】标题文字可以进行主窗口的拖动。"),
        QStringLiteral("● 拖拽图片目录到主窗口，可以快速选择。拖拽操作不扫描子目录。"),
        QStringLiteral("● 浏览单一目录（不包括子目录）时的图片会升序排列。"),
        QStringLiteral("● 浏览图片目录下所有图片，勾选【包括子目录】选项即可。"),
        QStringLiteral("● 在Glimora模式下，使用【ESC键】可快速退出。"),
        QStringLiteral("● 【Ctrl键+鼠标滚轮】可以切换单/多列滚动模式。"),
        QStringLiteral("● 【文件转换】支持PDF、电子书epub、xps等格式文件转图片。"),
        QStringLiteral("● 当转换的文件页数较多时，可以先【输出测试页】查看效果。"),
        QStringLiteral("● 文件转换时【放大一倍】可以让文件浏览变的更舒服。"),
        QStringLiteral("● 将目录下的图片拼接为一张图时，可以选择【行】或是【列】。"),
    };
}

TipsPanel::TipsPanel(QWidget* startWindow)
    : PanelWindow(startWindow, Kind::Companion) {
    setObjectName(QStringLiteral("tips_show"));

    setFont(uiFont(9));


    // The title: the text centred on the tab face.
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("tips_title"));
    title->setGeometry(40, 15, 78, 25);
    title->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: none;"
                                        " background-image: url(\"%3\"); background-repeat: no-repeat;"
                                        " background-position: top left; }")
                             .arg(colours::hifg, colours::bg0, resourcePath(QStringLiteral("gmimg/conf_bt.gif"))));
    title->setAlignment(Qt::AlignCenter);
    title->setText(QStringLiteral("使用技巧"));

    // One size for all eleven tips: the largest, up to the panel's font, at which the
    // longest tip fits its line.
    const QStringList texts = tipTexts();
    QFont tipFont = font();
    // Starts from the pixel size the panel font resolves to and steps down one pixel at a time,
    // stopping at the first size where every tip fits.
    for (int px = QFontInfo(tipFont).pixelSize(); px >= kSmallestTipPixels; --px) {
        tipFont.setPixelSize(px);
        const QFontMetrics fm(tipFont);
        const bool all = std::all_of(texts.begin(), texts.end(),
                                     [&fm](const QString& t) { return fm.horizontalAdvance(t) <= kTipWidth; });
        if (all) break;
    }
    for (int i = 0; i < texts.size(); ++i) {
        auto* tip = new QLabel(texts.at(i), this);
        // Object names are one-based, tip1 to tip11.
        tip->setObjectName(QStringLiteral("tip%1").arg(i + 1));
        // Rows are 30 pixels high from y = 50, so the eleventh tip (i = 10) spans y 350 to 380.
        tip->setGeometry(20, 50 + 30 * i, kTipWidth, 30);
        tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        tip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: none; }").arg(colours::hifg, colours::bg0));
        tip->setFont(tipFont);
    }
}

TipsPanel::~TipsPanel() = default;

}  // namespace glimora
