// The actual-size viewer: one picture at its own pixel size on a scrolling canvas under a
// bar with its size, file size and path, and the buttons that switch to the fitted viewer
// or the showcase, copy to favourites, mark for deletion and open the folder. GUI thread.
#pragma once

#include "viewer/viewerwindow.h"

#include <QImage>
#include <QPointer>

class QLabel;
class QPushButton;
class QScrollBar;

namespace glimora::viewer {

class ActualViewer : public ViewerWindow {
    Q_OBJECT
public:
    // picture: the decoded picture of path, shown as it is.
    ActualViewer(QWidget* wall, const QString& path, QImage picture);

    QPushButton* fitButton() const { return fit_; }
    QPushButton* likeButton() const { return big_can_coy_; }  // nullptr when start is 1
    QPushButton* markButton() const { return del_img_; }      // nullptr when start is 1
    QPushButton* folderButton() const { return folder_; }
    QPushButton* showcaseButton() const { return showcase_; }  // nullptr unless offered
    QLabel* sizeLabel() const { return sizeLabel_; }
    QLabel* pathLabel() const { return pathLabel_; }
    QScrollBar* verticalBar() const { return vbar_; }
    QScrollBar* horizontalBar() const { return hbar_; }

protected:
    void rightPress(const QPoint& globalPos) override;
    bool keyCommand(QKeyEvent* event) override;

private:
    void buildBar(QSize picture, int canvasWidth, bool showcase);
    void tieScrollBars();

    QPushButton* fit_ = nullptr;          // "适合屏幕"
    QPushButton* big_can_coy_ = nullptr;  // "收藏保存" (like_cop)
    QPushButton* del_img_ = nullptr;      // "标记删除" (del_pic)
    QPushButton* folder_ = nullptr;       // "打开图片所在目录", object name open_dir
    QPushButton* showcase_ = nullptr;     // "展示"
    QLabel* sizeLabel_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    QScrollBar* hbar_ = nullptr;
};

}  // namespace glimora::viewer
