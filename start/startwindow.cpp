#include "start/startwindow.h"

#include "widgets/session.h"
#include "base/configfile.h"
#include "widgets/cyclerequests.h"
#include "widgets/dialogs.h"
#include "base/resources.h"
#include "base/log.h"
#include "widgets/placement.h"
#include "base/seams.h"
#include "library/thumbcache.h"
#include "library/browseflow.h"
#include "library/imagelist.h"
#include "library/wallpaging.h"
#include "base/displayfile.h"
#include "settings/settingswindow.h"
#include "start/settingssummary.h"
#include "widgets/kit.h"
#include "widgets/markactions.h"
#include "start/tipspanel.h"
#include "tools/toolswindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

#include <memory>
#include <exception>

namespace glimora {

namespace {

const QString kStartText = QStringLiteral(" 进入Glimora，右键调出菜单");
const QString kPreparingText = QStringLiteral("  图片初始化，请稍等");
const QString kNoPlistText = QStringLiteral("  图片列表不存在，请重新选择图片目录");
// The count label while the folder is being scanned.
const QString kCountingText = QStringLiteral("…");

}  // namespace

StartWindow::StartWindow(Session& session, QWidget* parent)
    : SessionWindow(session, parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    Session& st = session_;
    setObjectName(QStringLiteral("hello"));

    loadImages();

    st.browsing.y_pic = 0;
    st.display.nscr_show = 0;

    loadDisplayGeometry(st.display);
    st.thumbs.setShowX(st.display.show_x);
    place();

    // The settings now; the folder's scan runs on the scan thread and the count and the
    // start button follow when it ends, so the window shows at once even for a folder of a
    // million pictures.
    const std::optional<ScanRequest> scan = loadconf(st.conf, st.browsing);
    hvar_ = st.settings().pic_dir.isEmpty() ? kChooseFolder : st.settings().pic_dir;
    hvar_pics_ = QString::number(st.settings().pics_len);

    setWindowTitle(QStringLiteral("Glimora"));
    setFixedSize(394, 410);

    buildWidgets();
    ml_son_state();
    if (scan) {
        startFolderScan(*scan, [this](ScanResult&& result) {
            const int count = loadconfScanned(session_.conf, session_.browsing, std::move(result));
            setCountText(QString::number(count));
            bt_ok();
        });
    }
    bt_ok();

    logo_->installEventFilter(this);
    ml_s_->installEventFilter(this);
    setAcceptDrops(true);
    const QIcon icon(resourcePath(QStringLiteral("gmimg/gmico.ico")));
    if (!icon.isNull()) {
        setWindowIcon(icon);
        QGuiApplication::setWindowIcon(icon);  // the default of the secondary windows
    }
}

StartWindow::~StartWindow() {
    // A scan still running stops at its next look at the ticket and writes nothing; the
    // window does not wait for it.
    session_.work.newestScan.dropAll();
    session_.work.folderScans.clear();
    // The secondary windows go first, while this window can still take their signals.
    for (QWidget* w : {static_cast<QWidget*>(settings_.data()), static_cast<QWidget*>(tools_.data())}) {
        if (!w) continue;
        disconnect(w, nullptr, this, nullptr);
        delete w;
    }
    delete tips_show_.data();
}

void StartWindow::loadImages() {
    auto img = [](const QString& name) { return QPixmap(resourcePath(QStringLiteral("gmimg/") + name)); };
    hib0_ = img(QStringLiteral("hib0.gif"));
    hicolse_ = img(QStringLiteral("hicolse.gif"));
    ml_ = img(QStringLiteral("ml.png"));
    hipdf_ = img(QStringLiteral("hipdf.png"));
    hicon_ = img(QStringLiteral("hicon.png"));
    gmico_ = img(QStringLiteral("gmico.png"));

    // One of the three banners, each as a 265 x 125 picture.
    bannerIndex_ = static_cast<int>(rng().bounded(3));
    banner_ = bannerPicture(img(QStringLiteral("ad%1.gif").arg(bannerIndex_ + 1)));
}

void StartWindow::place() {
    const Session& st = session_;
    QPoint at(st.hello_wz_X, st.hello_wz_y);
    if (st.hello_wz_X == 0 || st.hello_wz_y == 0) {
        // Centred by the size of the still empty window (200 x 200).
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->geometry().size() : QSize(800, 600);
        at = QPoint(size.width() / 2 - 200, size.height() / 2 - 200);
    }
    move(at);
}

void StartWindow::buildWidgets() {
    const Session& st = session_;
    QFont base = uiFont(9);
    setFont(base);

    auto* canvas = new QLabel(this);
    canvas->setObjectName(QStringLiteral("background"));
    canvas->setGeometry(0, 0, 394, 410);
    canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    paintLabel(canvas, colours::hifg, colours::hibg);
    canvas->setPixmap(hib0_);

    // The row of logo, version and close button.
    auto* row = new QWidget(this);
    row->setGeometry(10, 8, 170 + 155 + 32, 70);
    fillWidget(row, colours::hibg);

    logo_ = new QLabel(QStringLiteral("Glimora"), row);
    logo_->setObjectName(QStringLiteral("logo"));
    // 130 x 50 plus 20 pixels on the left and right and 10 above and below, all of it the
    // label's own area: the text sits at its left edge.
    logo_->setGeometry(0, 0, 170, 70);
    logo_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    logo_->setIndent(2);
    logo_->setFont(uiFont(28));
    paintLabel(logo_, colours::hifgw, colours::hibg);

    version_ = new QLabel(ver, row);
    version_->setObjectName(QStringLiteral("version"));
    version_->setGeometry(170, 15, 155, 40);
    version_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    version_->setFont(uiFont(18));
    paintLabel(version_, accentColour(st.settings().color), colours::hibg);

    close_ = imageButton(row, QRect(170 + 155, 0, 32, 32), hicolse_, colours::hibg, colours::hibg);
    close_->setObjectName(QStringLiteral("close"));
    connect(close_, &QToolButton::clicked, this, [this] {
        if (toolsBusy()) return;
        guarded("close", [this] { emit session_.requests.quitRequested(); });
    });

    tipsButton_ = new QPushButton(QStringLiteral("使用技巧"), this);
    tipsButton_->setObjectName(QStringLiteral("tips_button"));
    tipsButton_->setGeometry(315, 47, 60, 18);
    tipsButton_->setStyleSheet(buttonStyle(colours::hifgw, colours::hibgw, colours::hibg));
    connect(tipsButton_, &QPushButton::clicked, this, [this] { guarded("tips_state", [this] { tips_state(); }); });

    // Settings button and the summary of the browsing settings.
    settingsButton_ = new QPushButton(QStringLiteral("浏览设置"), greyFrame(10, 73, 88, 30));
    settingsButton_->setObjectName(QStringLiteral("settings_button"));
    settingsButton_->setGeometry(1, 1, 88, 30);
    settingsButton_->setIcon(QIcon(hicon_));
    settingsButton_->setIconSize(hicon_.size().boundedTo(QSize(88, 30)));
    settingsButton_->setStyleSheet(buttonStyle(colours::hifg, colours::hibgw, colours::hibgw));
    connect(settingsButton_, &QPushButton::clicked, this, [this] { guarded("settings", [this] { openSettings(); }); });

    auto* summary = new SettingsSummary(st.settings(), greyFrame(110, 73, 270, 30));
    summary->move(1, 1);

    toolsButton_ = imageButton(greyFrame(10, 113, 90, 57), QRect(1, 1, 90, 57), hipdf_, colours::hibgw, colours::hibgw);
    toolsButton_->setObjectName(QStringLiteral("tools_button"));
    connect(toolsButton_, &QToolButton::clicked, this, [this] { guarded("tools", [this] { openTools(); }); });

    bannerButton_ = imageButton(greyFrame(110, 113, 265, 125), QRect(1, 1, 265, 125), banner_, colours::bg0, colours::bg0);
    bannerButton_->setObjectName(QStringLiteral("banner"));
    bannerButton_->setProperty("bannerIndex", bannerIndex_);
    connect(bannerButton_, &QToolButton::clicked, this, [] { guarded("logolink", [] { logolink(); }); });

    folderButton_ = imageButton(greyFrame(10, 180, 90, 90), QRect(1, 1, 90, 90), ml_, colours::hibgw, colours::hibgw);
    folderButton_->setObjectName(QStringLiteral("folder_button"));
    connect(folderButton_, &QToolButton::clicked, this, [this] { guarded("changelist", [this] { changelist(); }); });

    // Subfolder toggle: a 14 x 14 face inside a 2-pixel grooved border.
    ml_bt_ = new QPushButton(this);
    ml_bt_->setObjectName(QStringLiteral("ml_bt"));
    ml_bt_->setGeometry(114, 250, 18, 18);
    connect(ml_bt_, &QPushButton::clicked, this, [this] { guarded("ml_all", [this] { ml_all(); }); });

    ml_s_ = new QLabel(QStringLiteral("包括子目录"), greyFrame(140, 245, 78, 24));
    ml_s_->setObjectName(QStringLiteral("ml_s"));
    ml_s_->setGeometry(1, 1, 78, 24);
    ml_s_->setAlignment(Qt::AlignCenter);

    QWidget* countFrame = greyFrame(230, 245, 91 + 42, 22);
    auto* countCaption = new QLabel(QStringLiteral("图片数量"), countFrame);
    countCaption->setObjectName(QStringLiteral("count_caption"));
    countCaption->setGeometry(1, 1, 91, 22);
    countCaption->setAlignment(Qt::AlignCenter);
    paintLabel(countCaption, colours::hifg, colours::hibgw);
    img_num_ = new QLabel(hvar_pics_, countFrame);
    img_num_->setObjectName(QStringLiteral("img_num"));
    img_num_->setGeometry(1 + 91, 1, 42, 22);
    img_num_->setAlignment(Qt::AlignCenter);
    setCountColour(colours::hifg);

    auto* folderCaption = new QLabel(QStringLiteral("当前目录"), greyFrame(10, 280, 90, 30));
    folderCaption->setObjectName(QStringLiteral("folder_caption"));
    folderCaption->setGeometry(1, 1, 90, 30);
    folderCaption->setAlignment(Qt::AlignCenter);
    paintLabel(folderCaption, colours::hifg, colours::hibgw);

    // A long path is elided in its middle (the folder's own name stays); hvar keeps it whole.
    hello_lahiml_ = new ElidedLabel(greyFrame(110, 280, 255, 30));
    hello_lahiml_->setObjectName(QStringLiteral("hello_lahiml"));
    hello_lahiml_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hello_lahiml_->setIndent(5);
    hello_lahiml_->setGeometry(1, 1, 255, 30);
    hello_lahiml_->setFullText(hvar_);
    paintLabel(hello_lahiml_, colours::hifg, colours::hibgw);

    play_bar_ = new QProgressBar(this);
    play_bar_->setObjectName(QStringLiteral("play_bar"));
    play_bar_->setGeometry(10, 317, 366, 20);
    play_bar_->setOrientation(Qt::Horizontal);
    play_bar_->setTextVisible(false);
    play_bar_->setRange(0, 100);
    play_bar_->setValue(0);

    auto* startFrame = new QWidget(this);
    startFrame->setGeometry(10, 340, 362, 56);
    fillWidget(startFrame, colours::hibg);
    la_start1_ = new QPushButton(kStartText, startFrame);
    la_start1_->setObjectName(QStringLiteral("la_start1"));
    la_start1_->setGeometry(0, 3, 362, 50);
    la_start1_->setIcon(QIcon(gmico_));
    la_start1_->setIconSize(gmico_.size().boundedTo(QSize(362, 50)));
    QFont startFont = uiFont(13, QStringLiteral("黑体"));
    startFont.setBold(true);
    la_start1_->setFont(startFont);
    la_start1_->setStyleSheet(buttonStyle(colours::bg0, accentColour(st.settings().color), colours::bg0, QStringLiteral("black")));
    connect(la_start1_, &QPushButton::clicked, this, [this] { guarded("gogm", [this] { gogm(); }); });

    tipsButton_->raise();
}

QWidget* StartWindow::greyFrame(int x, int y, int w, int h) {
    auto* frame = new QWidget(this);
    frame->setGeometry(x, y, w + 2, h + 2);
    fillWidget(frame, colours::frame_grey);
    return frame;
}

void StartWindow::setCountColour(const QString& colour) {
    countColour_ = colour;
    paintLabel(img_num_, colour, colours::hibgw);
}

void StartWindow::setFolderText(const QString& text) {
    hvar_ = text;
    hello_lahiml_->setFullText(text);
}

void StartWindow::setCountText(const QString& text) {
    hvar_pics_ = text;
    img_num_->setText(text);
}

void StartWindow::bt_ok() {
    if (preparing_) return;  // the start button stays off until the wall opens
    const Session& st = session_;
    if (scanning()) {
        la_start1_->setEnabled(false);  // the end of the scan applies the rules
    } else if (hello_lahiml_->fullText() == kChooseFolder) {
        la_start1_->setEnabled(false);
    } else if (st.browsing.clear_pic == 1) {
        la_start1_->setEnabled(false);
        setCountColour(QStringLiteral("red"));
    } else {
        setCountColour(colours::hifg);
        if (st.settings().pics_len > 0) la_start1_->setEnabled(true);
    }
}

void StartWindow::ml_son_state() {
    const Session& st = session_;
    const bool on = st.settings().ml_son == 1;
    ml_bt_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 2px groove #a0a0a0; padding: 0; }")
                              .arg(on ? accentColour(st.settings().color) : colours::bg0));
    ml_bt_->setProperty("on", on);
    paintLabel(ml_s_, on ? colours::hifg : colours::hifgw, colours::hibgw);
}

void StartWindow::startScan(ScanJob job, std::function<void(std::shared_ptr<void>)> done) {
    Newest& newest = session_.work.newestScan;
    const quint64 ticket = newest.take();
    if (pendingScan_ == 0) startEnabledBeforeScan_ = la_start1_->isEnabled();
    afterScan_ = std::move(done);
    scanJob_ = job;
    pendingScan_ = ticket;
    setCountText(kCountingText);
    la_start1_->setEnabled(false);
    const Settings settings = session_.settings();
    // The session outlives the scan; the window may not: a result for a window gone is
    // dropped.
    Session* session = &session_;
    const QPointer<QObject> guard(this);
    session_.work.folderScans.post([this, guard, job = std::move(job), settings, ticket, session] {
        // Pictures of the wall just left may still be on their way to the trash, and the
        // thumbnails of another column width on their way out.
        waitForTrash(*session);
        session->thumbs.waitForEmptying();
        Newest* newest = &session->work.newestScan;
        const auto cancelled = [newest, ticket] { return !newest->isCurrent(ticket); };
        std::shared_ptr<void> result;
        try {
            result = job(settings, cancelled);
            if (!result) return;  // called off
        } catch (const std::exception& e) {
            // Nothing to take in, but the window stops waiting for it.
            qCWarning(lcGlimora) << "the folder scan failed:" << e.what();
        }
        if (cancelled()) return;
        deliver(guard, [this, ticket, result] { guarded("scan", [&] { scanEnded(ticket, result); }); });
    });
}

void StartWindow::startFolderScan(const ScanRequest& request, std::function<void(ScanResult&&)> done) {
    pendingDrop_.clear();  // a drop not yet in is superseded, not worked out again later
    startScan(
        [request](const Settings& settings, const std::function<bool()>& cancelled) -> std::shared_ptr<void> {
            ScanRequest q = request;
            q.subfolders = settings.ml_son == 1;  // the toggle as it is now
            auto result = std::make_shared<ScanResult>(scanPictures(q, cancelled));
            if (result->cancelled) return nullptr;
            return result;
        },
        [done = std::move(done)](std::shared_ptr<void> r) {
            ScanResult& result = *std::static_pointer_cast<ScanResult>(r);
            const int count = int(result.list.size());
            done(std::move(result));
            qCInfo(lcGlimora) << "folder scanned:" << count << "pictures";
        });
}

void StartWindow::scanEnded(quint64 ticket, const std::shared_ptr<void>& result) {
    if (ticket != pendingScan_) return;  // superseded by a newer scan
    pendingScan_ = 0;
    scanJob_ = nullptr;
    std::function<void(std::shared_ptr<void>)> done = std::move(afterScan_);
    afterScan_ = nullptr;
    la_start1_->setEnabled(startEnabledBeforeScan_);
    if (!result) {
        // The scan failed: the list stays as it was.
        pendingDrop_.clear();
        setCountText(QString::number(session_.browsing.n_pics_dict.size()));
        return;
    }
    if (done) done(result);
    emit scanFinished(int(session_.browsing.n_pics_dict.size()));
}

void StartWindow::changelist(const QString& folder) {
    if (preparing_) return;
    QString chosen = folder;
    if (chosen.isEmpty()) chosen = dialogs().chooseFolder(this, kChooseFolder);
    if (chosen.isEmpty()) return;
    ThumbCache* thumbs = &session_.thumbs;
    const ScanRequest request = glimora::changelist(session_.conf, session_.browsing, chosen, [thumbs] { thumbs->emptyCache(); });
    setFolderText(chosen);
    startFolderScan(request, [this](ScanResult&& result) {
        const ChangeResult r = changelistScanned(session_.conf, session_.browsing, std::move(result));
        setCountText(QString::number(r.count));
        if (r.enableStart) {
            la_start1_->setEnabled(true);
            setCountColour(colours::hifg);
        }
    });
}

void StartWindow::tz_file(const QStringList& paths) {
    if (preparing_ || paths.isEmpty()) return;
    // Telling a folder with pictures from an empty one lists it: the drop is worked out
    // beside the window. A drop whose outcome is not in yet is worked out again with the
    // new one, in the order they came.
    pendingDrop_ << paths;
    DropRequest request;
    request.paths = pendingDrop_;
    request.tz_pic = session_.browsing.tz_pic;
    ThumbCache* thumbs = &session_.thumbs;
    request.emptyCache = [thumbs] { thumbs->emptyCache(); };
    startScan(
        [request](const Settings& settings, const std::function<bool()>& cancelled) -> std::shared_ptr<void> {
            DropRequest r = request;
            r.settings = settings;
            auto outcome = std::make_shared<DropOutcome>(runDrop(r, cancelled));
            if (outcome->scan && outcome->scan->cancelled) return nullptr;
            return outcome;
        },
        [this](std::shared_ptr<void> r) { dropScanned(std::move(*std::static_pointer_cast<DropOutcome>(r))); });
}

void StartWindow::dropScanned(DropOutcome&& outcome) {
    pendingDrop_.clear();
    const bool scanned = outcome.scan.has_value();
    const int listed = scanned ? int(outcome.scan->list.size()) : 0;
    const DropResult r = glimora::tz_file(session_.conf, session_.browsing, std::move(outcome));
    if (scanned) qCInfo(lcGlimora) << "folder scanned:" << listed << "pictures";
    if (!r.folderLabel.isEmpty()) setFolderText(r.folderLabel);
    if (r.folderLabelBlue) folderBlue_ = true;
    if (folderBlue_) paintLabel(hello_lahiml_, QStringLiteral("blue"), colours::hibgw);
    setCountText(QString::number(r.count));
    if (r.startEnabled) {
        la_start1_->setEnabled(true);
        setCountColour(colours::hifg);
    }
}

void StartWindow::ml_all() {
    if (preparing_) return;
    if (scanning()) {
        // The scan under way was asked for with the other setting: it starts again with
        // this one, and the labels wait for it.
        glimora::ml_all(session_.conf, true);
        ml_son_state();
        startScan(scanJob_, std::move(afterScan_));
        return;
    }
    const ToggleResult r = glimora::ml_all(session_.conf, hvar_pics_ == QStringLiteral("0"));
    ml_son_state();
    if (r.resetLabels) {
        setCountText(QStringLiteral("0"));
        setFolderText(kChooseFolder);
        la_start1_->setEnabled(false);
    }
}

void StartWindow::gogm() {
    if (preparing_ || scanning()) return;
    Session& st = session_;
    la_start1_->setEnabled(false);
    la_start1_->setText(kPreparingText);

    setPreparing(true);
    // The plan is read on the scan lane, behind the scan that wrote it.
    const QString plist = plistPath();
    const QPointer<QObject> guard(this);
    session_.work.folderScans.post([this, guard, plist] {
        auto plan = std::make_shared<std::optional<PagePlan>>(QFileInfo::exists(plist) ? readPlist(plist) : std::nullopt);
        deliver(guard, [this, plan] {
            setPreparing(false);
            guarded("gogm", [&] { prepareFirstPages(std::move(*plan)); });
        });
    });
}

// The plan read: page y_pic (and y_ini) prepared, then the wall asked for.
void StartWindow::prepareFirstPages(std::optional<PagePlan> plan) {
    Session& st = session_;
    if (!plan) {
        la_start1_->setText(kNoPlistText);
        return;
    }
    st.browsing.pics = std::move(*plan);
    if (st.settings().pics_len == 0 || st.browsing.y_pic < 0 || st.browsing.y_pic >= st.browsing.pics.size()) {
        dialogs().info(this, QStringLiteral("提示"), QStringLiteral("当前目录没有图片，请重新选择目录"));
        la_start1_->setEnabled(true);
        return;
    }

    // Page y_pic (the first page: the next-page worker relies on it), and the page the wall
    // opens on when that is another one, so that a picture changed since its thumbnail was
    // made is not missing from it. The bar fills once over both.
    QList<int> pages = {st.browsing.y_pic};
    if (st.browsing.y_ini != st.browsing.y_pic && st.browsing.y_ini >= 0 && st.browsing.y_ini < st.browsing.pics.size()) pages << st.browsing.y_ini;
    int total = 0;
    for (int page : pages) total += static_cast<int>(st.browsing.pics.at(page).size());
    play_bar_->setRange(0, qMax(1, total));
    play_bar_->setValue(0);
    setPreparing(true);
    // The pages are prepared one after the other by the cache's workers; their reports
    // arrive as queued signals while this window's event loop runs on. The connections
    // live as long as `run`, a child of this window.
    struct Run {
        QList<int> pages;
        QList<int> sizes;  // pictures of each page
        int next = 0;      // position in `pages` of the page being prepared
        int before = 0;  // pictures of the pages already prepared
        int total = 0;
    };
    QList<int> sizes;
    for (int page : pages) sizes << static_cast<int>(st.browsing.pics.at(page).size());
    auto r = std::make_shared<Run>(Run{pages, sizes, 0, 0, total});
    auto* run = new QObject(this);
    auto askNext = [this, r] {
        const Session& s = session_;
        session_.thumbs.changepic(r->pages.at(r->next), s.browsing.n_pics_dict, columnWidth(s.display.pw_root, s.settings().lie));
    };
    connect(&session_.thumbs, &ThumbCache::pageProgress, run, [this, r](int page, int done, int all) {
        if (r->next >= r->pages.size() || page != r->pages.at(r->next)) return;
        const int size = r->sizes.at(r->next);
        if (all > 0 && all != size) play_bar_->setMaximum(qMax(1, r->total - size + all));
        play_bar_->setValue(qBound(0, r->before + done, play_bar_->maximum()));
    });
    connect(&session_.thumbs, &ThumbCache::pageDone, run, [this, r, run, askNext](int page) {
        if (r->next >= r->pages.size() || page != r->pages.at(r->next)) return;
        if (!isVisible()) return;  // closed meanwhile: no wall
        r->before += r->sizes.at(r->next);
        if (++r->next < r->pages.size()) {
            askNext();
            return;
        }
        run->deleteLater();
        play_bar_->setValue(play_bar_->maximum());
        // The window is done: its controls stay off while the wall takes over (and
        // closes this window, which is no close during the preparation).
        handedOver_ = true;
        emit session_.requests.wallRequested();
    });
    askNext();
}

void StartWindow::setPreparing(bool on) {
    // While the first page is prepared nothing may empty or rewrite the cache: folder
    // choice, drops, the toggle and the secondary windows wait. The close button stays:
    // closing ends the program at once, and the cache's workers write no picture by half
    // (what they are decoding is finished or dropped whole).
    preparing_ = on;
    for (QWidget* w : {static_cast<QWidget*>(folderButton_), static_cast<QWidget*>(ml_bt_),
                       static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(toolsButton_)})
        w->setEnabled(!on);
    ml_s_->setEnabled(!on);
    setAcceptDrops(!on);
}

void StartWindow::tips_state() {
    qCInfo(lcGlimora) << "tips panel" << (tips_s_ ? "off" : "on");
    if (tips_s_ == 0) {
        tips_s_ = 1;
        tips();
    } else {
        tips_s_ = 0;
        tips_cancel();
    }
}

void StartWindow::tips() {
    la_start1_->setEnabled(false);
    if (tips_show_) delete tips_show_.data();
    tips_show_ = new TipsPanel(this);
    // 390, not the window's width: the panel covers the start window's last 4 pixels.
    placeBeside(tips_show_, this, pos() + QPoint(390, 0));
    tips_show_->show();
}

TipsPanel* StartWindow::tipsPanel() const {
    return tips_show_.data();
}

void StartWindow::tips_cancel() {
    if (tips_show_) delete tips_show_.data();
    bt_ok();
}

void StartWindow::logolink() {
    desktopOpen(homePageUrl(), true);
}

void StartWindow::openSettings() {
    if (settings_) {
        settings_->raise();
        return;
    }
    la_start1_->setEnabled(false);
    settings_ = new SettingsWindow(this);
    connect(settings_, &SettingsWindow::closedWithoutRebuild, this, [this] { bt_ok(); });
    settings_->show();
}

void StartWindow::openTools() {
    if (tools_) {
        tools_->raise();
        return;
    }
    la_start1_->setEnabled(false);
    tools_ = new ToolsWindow(this, hvar_);
    connect(tools_, &ToolsWindow::closed, this, [this] { bt_ok(); });
    connect(tools_, &ToolsWindow::conversionFinished, this,
            [this](const QString& folder) { guarded("changelist", [&] { changelist(folder); }); });
    tools_->show();
}

bool StartWindow::toolsBusy() const {
    return tools_ && (tools_->running() || tools_->dialogOpen());
}

void StartWindow::closeSecondaryWindows() {
    if (tips_show_) delete tips_show_.data();
    tips_s_ = 0;
    if (settings_) settings_->close();
    if (tools_) tools_->close();
}

bool StartWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logo_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            dragAnchor_ = e->position().toPoint();
            dragging_ = true;
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!dragging_ || !(e->buttons() & Qt::LeftButton)) break;
            const QPoint g = e->globalPosition().toPoint();
            const int X = g.x() - dragAnchor_.x() - 10;
            const int Y = g.y() - dragAnchor_.y() - 8;
            move(X, Y);
            session_.hello_wz_X = X;
            session_.hello_wz_y = Y;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            dragging_ = false;
            if (tips_s_ == 1) {
                tips_s_ = 0;
                guarded("tips_cancel", [this] { tips_cancel(); });
            }
            return true;
        }
        default:
            break;
        }
    } else if (watched == ml_s_ && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && ml_s_->isEnabled()) {
            guarded("ml_all", [this] { ml_all(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A drop is taken as a copy, never as the move a file manager may propose (a move tells
// the source to delete the originals). A source that offers no copy is refused.
void StartWindow::acceptDrop(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void StartWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!preparing_ && event->mimeData()->hasUrls()) acceptDrop(event);
    else event->ignore();
}

void StartWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!preparing_ && event->mimeData()->hasUrls()) acceptDrop(event);
    else event->ignore();
}

void StartWindow::dropEvent(QDropEvent* event) {
    if (preparing_ || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        if (!path.isEmpty()) paths << path;
    }
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    acceptDrop(event);
    if (!event->isAccepted()) return;
    guarded("tz_file", [&] { tz_file(paths); });
}

void StartWindow::closeEvent(QCloseEvent* event) {
    if (toolsBusy()) {
        // A conversion or merge is writing into the save folder, or a dialog of the tools
        // window is open: the window stays until it is done.
        event->ignore();
        return;
    }
    // Closed while the first page is prepared: the wall is not opened (the preparation's
    // reports went with this window's run).
    if (preparing_ && !handedOver_) qCInfo(lcGlimora) << "closed while the first page was prepared";
    closeSecondaryWindows();
    QWidget::closeEvent(event);
}

}  // namespace glimora
