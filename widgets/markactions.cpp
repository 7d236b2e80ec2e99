// The window side of deletion marks and favourites: questions, recolouring, leaving.
#include "widgets/markactions.h"

#include "widgets/kit.h"
#include "widgets/session.h"
#include "widgets/cyclerequests.h"
#include "widgets/dialogs.h"
#include "base/files.h"
#include "base/seams.h"
#include "library/marks.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>

namespace glimora {

namespace {

const char* const kBackground = "glimoraBackground";
const char* const kText = "glimoraText";

// Starts a favourites copy on the session's lane; the window learns its outcome by a
// queued call. The target counts as taken until then, so a second press on the same
// picture asks, as it would once the first copy is there.
void startCopy(Session& session, const QString& target, std::function<CopyOutcome()> copy,
               std::function<void(CopyOutcome)> done) {
    SessionWork& work = session.work;
    ++work.favouritesPending;
    ++work.favouriteTargets[target];
    // The session outlives the windows and its lanes: its requests object is the guard.
    const QPointer<QObject> guard(&session.requests);
    Session* s = &session;
    work.favourites.post([guard, s, target, copy = std::move(copy), done = std::move(done)] {
        CopyOutcome outcome = CopyOutcome::Failed;
        try {
            outcome = copy();
        } catch (const std::exception& e) {
            qCWarning(lcGlimora) << "favourite copy:" << e.what();
        } catch (...) {
            qCWarning(lcGlimora) << "favourite copy: unknown error";
        }
        deliver(guard, [s, target, done, outcome] {
            SessionWork& w = s->work;
            --w.favouritesPending;
            if (--w.favouriteTargets[target] <= 0) w.favouriteTargets.remove(target);
            guarded("favourite copied", [&] { done(outcome); });
        });
    });
}

}  // namespace

void setButtonColours(QAbstractButton* b, const QString& background, const QString& text) {
    if (!b)
        return;
    b->setProperty(kBackground, background);
    b->setProperty(kText, text);
    b->setStyleSheet(QStringLiteral("QAbstractButton { background-color: %1; color: %2;"
                                    " border: 2px groove %1; padding: 0px; }"
                                    " QAbstractButton:disabled { color: %3; }")
                         .arg(background, text, colours::hifg));
}

ButtonColours buttonColours(const QAbstractButton* b) {
    if (!b)
        return {};
    return {b->property(kBackground).toString(), b->property(kText).toString()};
}

void styleWallMarkButton(QAbstractButton* b, bool marked, const QString& accent) {
    if (marked)
        setButtonColours(b, colours::bg0, accent);
    else
        setButtonColours(b, accent, colours::bg0);
}

void styleViewerMarkButton(QAbstractButton* b, bool marked, bool unmarkedAgain, const QString& accent) {
    if (marked)
        setButtonColours(b, colours::bg0, QStringLiteral("red"));
    else
        setButtonColours(b, accent, unmarkedAgain ? colours::hifg : colours::bg0);
}

void styleWallFavouriteButton(QAbstractButton* b, bool pressed, const QString& accent) {
    if (pressed)
        setButtonColours(b, colours::bg0, accent);
    else
        setButtonColours(b, accent, colours::bg0);
}

void styleViewerFavouriteDone(QAbstractButton* b) {
    if (!b)
        return;
    b->setText(QStringLiteral("复制已完成"));
    // A disabled button shows grey text (the :disabled rule); say so in the colours too.
    setButtonColours(b, colours::bg0, colours::hifg);
    b->setEnabled(false);
}

void del_pic_full(QAbstractButton* pressed, const QString& path) {
    guarded("del_pic_full", [&] {
        Session& session = sessionOf(pressed);
        const bool marked = toggleMark(session.browsing, path);
        styleWallMarkButton(pressed, marked, accentColour(session.settings().color));
    });
}

void del_pic(QWidget* viewer, QAbstractButton* viewerButton, const QString& path) {
    guarded("del_pic", [&] {
        Session& session = sessionOf(viewer);
        const bool marked = toggleMark(session.browsing, path);
        if (viewerButton) styleViewerMarkButton(viewerButton, marked, !marked, accentColour(session.settings().color));
    });
}

bool del_pic_ts(QWidget* parent, qsizetype marks) {
    const QString text = QStringLiteral("当前有【%1】张图片被标记删除。您确定要删除被标记的原图么？")
                             .arg(marks);
    return dialogs().ask(parent, QStringLiteral("重要提示"), text);
}

void del_pic_ok(QWidget* parent) {
    guarded("del_pic_ok", [&] {
        Session& st = sessionOf(parent);
        if (st.browsing.pic_del.isEmpty())
            return;
        if (st.settings().del_ts != 0 && st.settings().del_ts != 1)
            qCWarning(lcGlimora) << "del_ts" << st.settings().del_ts << "taken as 'do not ask'";
        const bool run = st.settings().del_ts != 0 || del_pic_ts(parent, st.browsing.pic_del.size());
        if (run) {
            // The pictures go to the trash on a worker; a folder scan waits for it first.
            const QStringList marks = delpic_ok(st.browsing);
            st.work.trash.post([marks] { trashPictures(marks); });
        }
        // The wall is being left: its marks go with it, carried out or not.
        st.browsing.pic_del.clear();
    });
}

void waitForTrash(Session& session) {
    session.work.trash.wait();
}

void afterTrash(Session& session, QObject* context, std::function<void()> then) {
    // Behind the runs already asked for; the context is looked at on the window thread.
    const QPointer<QObject> guard(context);
    session.work.trash.post([guard, then = std::move(then)] { deliver(guard, then); });
}

bool favouriteCopiesPending(const Session& session) {
    return session.work.favouritesPending > 0;
}

void like_cop_num(QAbstractButton* pressed, const QString& path) {
    guarded("like_cop_num", [&] {
        styleWallFavouriteButton(pressed, true, accentColour(sessionOf(pressed).settings().color));
        const QString folder = favouritesFolder();
        startCopy(
            sessionOf(pressed), favouritesTarget(path), [folder, path] { return copyToFavourites(folder, path); },
            [path](CopyOutcome outcome) {
                if (outcome == CopyOutcome::Failed) qCWarning(lcGlimora) << "favourite not copied:" << path;
            });
    });
}

void like_cop(QWidget* parent, QAbstractButton* viewerButton, const QString& path) {
    guarded("like_cop", [&] {
        // The button and the window may go while the question is open.
        const QPointer<QAbstractButton> button(viewerButton);
        const QPointer<QWidget> owner(parent);
        const QDateTime time = now();
        const QString folder = favouritesFolder();
        const QString target = favouritesTarget(path);
        Session& session = sessionOf(parent);
        std::function<CopyOutcome()> copy;
        if (session.work.favouriteTargets.contains(target) || somethingAt(target)) {
            const bool yes = dialogs().ask(owner, QStringLiteral("复制提示"),
                                           QStringLiteral("文件重名或是图片已复制过，将文件更名后完成复制？"));
            if (!yes)
                return;
            copy = [folder, path, time] { return copyToFavouritesRenamed(folder, path, time); };
        } else {
            copy = [folder, path] { return copyToFavourites(folder, path); };
        }
        startCopy(session, target, std::move(copy), [button, path](CopyOutcome outcome) {
            if (outcome == CopyOutcome::Copied) {
                if (button)
                    styleViewerFavouriteDone(button);
            } else {
                qCWarning(lcGlimora) << "favourite not copied:" << path;
            }
        });
    });
}

void open_dir(QWidget* parent, const QString& path) {
    guarded("open_dir", [&] {
        const bool yes = dialogs().ask(parent, QStringLiteral("退出提示"),
                                       QStringLiteral("您希望退出全屏浏览，打开图片目录么？"));
        if (!yes)
            return;
        const QString folder = pictureFolder(path);
        // Leaving this way drops the marks: nothing is deleted.
        Session& session = sessionOf(parent);
        session.browsing.pic_del.clear();
        emit session.requests.quitRequested();
        if (!open_fp(folder))
            qCWarning(lcGlimora) << "cannot open" << folder;
    });
}

}  // namespace glimora
