// What the wall's cell buttons and the viewer's bar do with marks, favourites and the
// picture's folder: the questions, the recolouring, leaving the wall. GUI thread only.
#pragma once

#include <QString>

class QWidget;
class QAbstractButton;

namespace glimora {

// Wall cell "标记删除": toggles the mark and recolours the pressed button.
void del_pic_full(QAbstractButton* pressed, const QString& path);
// Viewer "标记删除" and the x key; button may be nullptr (no recolouring).
void del_pic(QAbstractButton* viewerButton, const QString& path);
// Leaving the wall: asks (unless del_ts is 1) and moves the marked pictures to the trash.
void del_pic_ok(QWidget* parent);
// Wall cell "收藏保存".
void like_cop_num(QAbstractButton* pressed, const QString& path);
// Viewer "收藏保存" and the f key; button may be nullptr.
void like_cop(QWidget* parent, QAbstractButton* viewerButton, const QString& path);
// "打开目录" / "打开图片所在目录": asks, then closes the wall and ends the program with
// the picture's folder opened.
void open_dir(QWidget* parent, const QString& path);

// Colours of the mark buttons (background, text) for the styles the windows apply.
void styleWallMarkButton(QAbstractButton* b, bool marked);
void styleViewerMarkButton(QAbstractButton* b, bool marked, bool unmarkedAgain);

}  // namespace glimora
