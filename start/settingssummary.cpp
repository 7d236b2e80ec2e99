/*
 * Builds the start window's settings strip as a row of fixed labels. Each setting is clamped into
 * the range of its picture set and turned into a resource file name, and that name is drawn as a
 * pixmap or as a style-sheet background. The names are kept in files_ for shownFiles(), and
 * nothing changes the labels after construction.
 */
#include "start/settingssummary.h"

#include "widgets/session.h"
#include "base/resources.h"
#include "widgets/kit.h"

#include <QLabel>
#include <QPixmap>

namespace glimora {

SettingsSummary::SettingsSummary(const Settings& st, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summary"));
    resize(270, 30);
    fillWidget(this, colours::hibgw);

    // Clamping keeps out-of-range values on existing pictures: order 0..2 becomes o1..o3, so order
    // 5 gives o3.png; lie stays 1..5 with no offset; ck 0..3 becomes b01..b04.
    const QString order = QStringLiteral("o%1.png").arg(qBound(0, st.order, 2) + 1);
    const QString columns = QStringLiteral("m%1.png").arg(qBound(1, st.lie, 5));
    const QString border = QStringLiteral("b0%1.png").arg(qBound(0, st.ck, 3) + 1);
    const QString badge = QStringLiteral("biao0.png");
    // Any damouse other than 1, including 0 or an unset value, shows ssc0.png.
    const QString scroll = QStringLiteral("ssc%1.png").arg(st.damouse == 1 ? 1 : 0);
    files_ = {order, columns, border, badge, scroll};

    auto item = [&](const QRect& r, const QString& file, const QString& bg, const QString& name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(r);
        l->setAlignment(Qt::AlignCenter);
        paintLabel(l, colours::hifg, bg);
        // An empty file name leaves a plain coloured square, which is how the accent item is
        // drawn.
        if (!file.isEmpty()) l->setPixmap(QPixmap(resourcePath(QStringLiteral("gmimg/") + file)));
        return l;
    };
    // Packed left to right: 8 pixels on both sides of each 30-pixel item, 13 around the
    // scroll mode, 8 and 7 around the accent square; the small ones centred vertically.
    item(QRect(8, 0, 30, 30), order, colours::hibgw, QStringLiteral("summary_order"));
    item(QRect(54, 0, 30, 30), columns, colours::hibgw, QStringLiteral("summary_columns"));
    item(QRect(100, 0, 30, 30), border, colours::hibgw, QStringLiteral("summary_border"));

    auto* pnum = new QLabel(QString::number(st.pnum), this);
    pnum->setObjectName(QStringLiteral("summary_pnum"));
    pnum->setGeometry(146, 0, 30, 30);
    pnum->setAlignment(Qt::AlignCenter);
    // The page size text and the badge picture share one label, the picture being the label's
    // style-sheet background.
    pnum->setStyleSheet(imageBackgroundStyle(colours::hifg, colours::hibgw, resourcePath(QStringLiteral("gmimg/") + badge)));

    item(QRect(197, 5, 20, 20), scroll, accentColour(st.color), QStringLiteral("summary_scroll"));
    item(QRect(238, 5, 20, 20), QString(), accentColour(st.color), QStringLiteral("summary_accent"));
}

SettingsSummary::~SettingsSummary() = default;

}  // namespace glimora
