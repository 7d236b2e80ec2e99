// What the wall's cell buttons and the viewer's bar do with marks, favourites and the
// picture's folder: the questions, the recolouring, leaving the wall. GUI thread only.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;
class QAbstractButton;

namespace glimora {

struct Session;

// Wall cell "标记删除": toggles the mark and recolours the pressed button.
void del_pic_full(QAbstractButton* pressed, const QString& path);
// Viewer "标记删除" and the x key; button may be nullptr (no recolouring).
// `viewer`: the viewer the key or button belongs to; `viewerButton` its bar button, if any.
void del_pic(QWidget* viewer, QAbstractButton* viewerButton, const QString& path);
// Leaving the wall: asks (unless del_ts is 1) and moves the marked pictures to the trash
// on the session's trash lane; the marks are cleared at once.
void del_pic_ok(QWidget* parent);
// Returns once the pictures handed to the trash so far have been moved: a folder scan
// calls it first, on its worker, so that it lists what remains. Never on the window
// thread.
void waitForTrash(Session& session);
// Calls `then` on the window thread, by a queued call, once the pictures handed to the
// trash so far have been moved; not when `context` has gone meanwhile.
void afterTrash(Session& session, QObject* context, std::function<void()> then);
// Wall cell "收藏保存". The copy is made on a worker thread; copies run in order.
void like_cop_num(QAbstractButton* pressed, const QString& path);
// Viewer "收藏保存" and the f key; button may be nullptr. Asks first when the picture's
// name is taken in the favourites, or will be by a copy still to be made; the button
// says "复制已完成" once the copy is made.
void like_cop(QWidget* parent, QAbstractButton* viewerButton, const QString& path);
// Whether favourites copies are still to be made.
bool favouriteCopiesPending(const Session& session);
// "打开目录" / "打开图片所在目录": asks, then closes the wall and ends the program with
// the picture's folder opened.
void open_dir(QWidget* parent, const QString& path);

// The deletion question of del_pic_ok; true only for "yes".
bool del_pic_ts(QWidget* parent, qsizetype marks);

// Colours of the mark buttons (background, text) for the styles the windows apply.
void styleWallMarkButton(QAbstractButton* b, bool marked, const QString& accent);
void styleViewerMarkButton(QAbstractButton* b, bool marked, bool unmarkedAgain, const QString& accent);
// Wall cell "收藏保存": bgcolor / bg0 before, bg0 / bgcolor once pressed.
void styleWallFavouriteButton(QAbstractButton* b, bool pressed, const QString& accent);
// Viewer "收藏保存" after a completed copy: "复制已完成" on bg0, disabled.
void styleViewerFavouriteDone(QAbstractButton* b);

// The look every cell and bar button of these actions shares: the given background and
// text colours, a grooved border, grey text when disabled. The colours are kept on the
// button (buttonColours) so that the windows and tests can read them back.
void setButtonColours(QAbstractButton* b, const QString& background, const QString& text);
struct ButtonColours {
    QString background;
    QString text;
};
ButtonColours buttonColours(const QAbstractButton* b);

}  // namespace glimora
