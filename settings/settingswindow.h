// The settings window beside the start window: browse settings, basic settings (with the
// display choice) and about. GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace glimora {

class SettingsWindow : public QWidget {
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
    void buildBackground();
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
    void see_conf();
    void bigon_conf();
    void mlson_conf();
    void onepic_conf();
    void del_ts_conf();
    void nc080_da();
    void conf_fg();

    void ml_ts();
    void del_pic_ts_ok();
    void logolink_new();
    void nscr_choose(int position);
    void open_like();
    void vipconf();
    void cancel();

    QPointer<QWidget> start_;
    std::array<QPushButton*, 3> tabs_{};
    std::array<QWidget*, 3> panels_{};

    QButtonGroup* color_var_ = nullptr;
    QButtonGroup* bk_var_ = nullptr;
    QButtonGroup* order_var_ = nullptr;
    QButtonGroup* show_var_ = nullptr;
    QButtonGroup* da_var_ = nullptr;
    QButtonGroup* start_var_ = nullptr;
    QButtonGroup* bigon_var_ = nullptr;
    QButtonGroup* mlson_var_ = nullptr;
    QButtonGroup* delts_var_ = nullptr;
    QButtonGroup* onepic_var_ = nullptr;
    QButtonGroup* nscr_var_ = nullptr;

    QPushButton* mlWarning_ = nullptr;
    QPushButton* delWarning_ = nullptr;
    bool closing_ = false;
};

}  // namespace glimora
