// The settings window beside the start window: browse settings, basic settings (with the
// display choice) and about. GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include "widgets/panelwindow.h"

#include <QWidget>
#include <array>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace glimora {

struct Session;

class SettingsWindow : public PanelWindow {
    Q_OBJECT
public:
    // Disables the start button of startWindow, builds and places the window. The caller
    // shows it.
    explicit SettingsWindow(QWidget* startWindow);
    ~SettingsWindow() override;

signals:
    // Closed by "取消" or "打开": the start window applies its start button rules.
    void closedWithoutRebuild();

private:
    void buildTabs();
    QWidget* buildBrowsePanel();
    QWidget* buildBasicPanel();
    QWidget* buildAboutPanel();
    void buildButtonStrip();

    // Option rows.
    QButtonGroup* imageRow(QWidget* panel, int y, const QString& caption, const QString& name, int stripWidth,
                           const QStringList& faces, const QStringList& selectedFaces, int firstValue, int value);
    // Text choices side by side from `at`, `gap` pixels apart; value i is the i-th text.
    QButtonGroup* textPair(QWidget* parent, QPoint at, int gap, const QString& name, const QStringList& texts,
                           const QList<int>& widths, int value, const QString& iconPrefix = {});

    // Tab captions.
    void conf_set_bt(int tab);

    // Recolouring of the text options: the selected text black, the other light grey.
    void recolourPair(QButtonGroup* group);
    void see_conf();     // start_var
    void bigon_conf();   // bigon_var
    void mlson_conf();   // mlson_var, and the warning button for " 用户自定义"
    void onepic_conf();  // onepic_var
    void del_ts_conf();  // delts_var, and the warning button for " 不提示"
    void nc080_da();     // da_var
    void conf_fg();      // all of the above, once the window is built

    // The two "@" warning buttons: a large folder tree scans slowly; deleted pictures
    // cannot be recovered.
    void ml_ts();
    void del_pic_ts_ok();
    void logolink_new();  // "查看最新版本": the page of the latest version
    void nscr_choose(int position);
    void open_like();  // "打开" beside "收藏目录": opens mylike, then closes the window
    void vipconf();    // "保存并应用": saves config.ini and rebuilds the start window
    void cancel();     // "取消": closes without saving

    QPointer<QWidget> start_;
    Session& session_;  // the start window's
    std::array<QPushButton*, 3> tabs_{};
    std::array<QWidget*, 3> panels_{};

    // The option groups, named as their buttons ({name}_{value}), and the setting each
    // one chooses when the settings are saved.
    QButtonGroup* color_var_ = nullptr;   // "背景颜色": color
    QButtonGroup* bk_var_ = nullptr;      // "边框大小": ck
    QButtonGroup* order_var_ = nullptr;   // "浏览顺序": order
    QButtonGroup* show_var_ = nullptr;    // "显示列数": lie
    QButtonGroup* da_var_ = nullptr;      // "滚动模式": damouse
    QButtonGroup* start_var_ = nullptr;   // "计数标签": start
    QButtonGroup* bigon_var_ = nullptr;   // "查看大图": bigon
    QButtonGroup* mlson_var_ = nullptr;   // "子目录状态": mlson_set
    QButtonGroup* delts_var_ = nullptr;   // "原图删除": del_ts
    QButtonGroup* onepic_var_ = nullptr;  // "单图浏览": onepic_set
    QButtonGroup* nscr_var_ = nullptr;    // "屏幕选择": the display, stored at once in nscr

    QPushButton* mlWarning_ = nullptr;   // object name ml_ts
    QPushButton* delWarning_ = nullptr;  // object name del_pic_ts_ok
    bool closing_ = false;
};

}  // namespace glimora
