// What the window cycle owns and hands to the windows it builds: the settings in use
// (config.ini), what is being browsed (image list, page plan, drops, marks), the display
// the wall opens on (nscr), where the start window was dragged, the background work every
// worker runs on, the thumbnail service and the requests a window sends the cycle. One per program run (one per test); GUI thread.
#pragma once

#include "base/background.h"
#include "base/configfile.h"
#include "base/displayfile.h"
#include "library/browsing.h"
#include "library/decodebudget.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <QWidget>

namespace glimora {

class CycleRequests;
class ScreenProfile;
class ThumbCache;

// The windows' workers: lanes of the cycle's background work. They outlive the windows
// that post to them, so that closing a window never waits for its work; the cycle waits
// for the favourites and the trash at the end, and drops the rest.
struct SessionWork {
    explicit SessionWork(Background& background)
        : folderScans(background, "folder scan"),
          viewerPictures(background, "viewer picture"),
          animationFrames(background, "animation frames", 2),
          favourites(background, "favourites copy"),
          trash(background, "trash run"),
          snapshots(background, "snapshot") {}

    // The tickets and budgets first: the lanes, made after them, end before them and wait
    // for the jobs that look at them.
    Newest newestScan;     // the folder scan whose result counts
    Newest newestPicture;  // the viewer request whose picture counts
    DecodeBudget animationBudget{kThumbnailDecodeBudget};  // animation frames decoding at once

    Lane folderScans;      // one at a time, so that plist is written in the order asked
    Lane viewerPictures;   // one at a time; the newest request wins
    Lane animationFrames;  // the frames of the animations playing
    Lane favourites;       // one after another
    Lane trash;            // the trash runs of leaving the wall, one after another
    Lane snapshots;        // screen snapshots encoded and written

    // Window thread: favourites copies asked for and not yet reported, by target; a
    // target of a copy not yet made counts as taken.
    QHash<QString, int> favouriteTargets;
    int favouritesPending = 0;
    bool snapshotRunning = false;  // a snapshot is being taken: another F10 waits
    int snapshotDelayMs = 500;     // the wait before its capture (tests make it shorter)
    QPointer<QTimer> snapshotWait; // that wait, while it runs
};

struct Session {
    Session(Background& background, ThumbCache& thumbs, CycleRequests& requests)
        : background(background), work(background), thumbs(thumbs), requests(requests) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Settings& settings() { return conf.settings; }
    const Settings& settings() const { return conf.settings; }

    ConfigFile conf;        // config.ini as this run knows it
    Browsing browsing;      // n_pics_dict, tz_pic, pics, y_ini, y_pic, clear_pic, pic_del
    DisplayChoice display;  // pw_root, ph_root, show_x, show_y, nscr_show
    int hello_wz_X = 0;     // where the start window was dragged by its logo; 0 = centred
    int hello_wz_y = 0;
    int fx = 0;             // the fitted viewer's turn while the wall is open (0 none .. 4 mirrored)

    Background& background;    // the lanes of every worker; ended by the cycle
    SessionWork work;          // the windows' lanes
    ThumbCache& thumbs;        // the thumbnail cache in mkpath
    CycleRequests& requests;   // what the windows ask of the cycle
    // The screens' colour profiles, owned by the cycle: what pictures are converted to
    // where they are shown. None: sRGB everywhere.
    ScreenProfile* screenProfile = nullptr;
};

// A main window built on the session (the start window, the wall). The widgets inside
// it, the viewers and the mark buttons, find the session through it.
class SessionWindow : public QWidget {
    Q_OBJECT
public:
    SessionWindow(Session& session, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), session_(session) {}
    Session& session() const { return session_; }

protected:
    Session& session_;
};

// The session of the main window `w` belongs to (w itself or one of its parents). A
// widget outside every main window is a fault of the program: std::logic_error.
Session& sessionOf(const QWidget* w);

}  // namespace glimora
