/*
 * Plays one sound stream or file at a time through libmpv, inside a widget that shows its texts
 * and state. An address becomes a list of candidates; the current one goes to the engine or, if it
 * is an ASX playlist, is fetched and replaced by the references found in it. Engine events reach
 * the widget's thread through a queued drain, which updates the fields, settles a load that ended
 * and then copies the fields into the widgets. A generation number and the playlist entry ids keep
 * late replies and file events of earlier loads out of the current one.
 */
#include "platform/player/mpv_player.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <mpv/client.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <clocale>
#include <cmath>

#include "platform/player/asx.h"
#include "platform/player_testing.h"

namespace platform::qt {

namespace {

constexpr int kMaxRetries = 3;
constexpr int kFirstRetryDelayMs = 1000;
constexpr int kMaxAsxDepth = 4;
constexpr qint64 kMaxAsxBytes = 1 << 20;
constexpr int kFetchTimeoutMs = 15000;
// Stream metadata is shown on one line; more than this is noise, and costly to lay out.
constexpr int kMaxShownText = 512;

// Each id is given to the engine with its property and comes back in the change event, where
// handleProperty switches on it. Unobserving goes by id too, so kTimePos must not share its number
// with another property.
enum Property : std::uint64_t {
    kPause = 1,
    kPausedForCache,
    kBuffering,
    kMetadata,
    kSeekable,
    kDuration,
    kVolume,
    kMute,
    kViaNetwork,
    kTimePos,
};

// Log lines end in a line break and metadata may contain some; simplified() folds all white space
// into single spaces, so the result fits a one-line label.
QString Shown(const char* text) {
    return QString::fromUtf8(text).simplified().left(kMaxShownText);
}

// Fractions are cut and hours are not split off: 125.9 gives "02:05" and 3725 gives "62:05". A
// negative position shows as "00:00".
QString Clock(double seconds) {
    const auto s = static_cast<qint64>(std::max(0.0, seconds));
    return QStringLiteral("%1:%2")
        .arg(s / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool IsHttp(const QString& address) {
    const QString scheme = QUrl(address.trimmed()).scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

}  // namespace

// A one-line label that cuts what does not fit with an ellipsis instead of growing.
class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // refresh sets the texts after every drain of engine events, so an unchanged text must return
    // here without causing a repaint.
    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        setAccessibleName(text_);
        update();
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    Qt::Alignment alignment = Qt::AlignLeft;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // The cut is made at paint time from the current width, so text_ keeps the full string and
        // a wider label shows more of it. drawText takes the string as plain text: markup in a
        // title sent by a server appears as characters.
        painter.drawText(rect(), int(alignment | Qt::AlignVCenter),
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

MpvPlayer::MpvPlayer(const PlayerSettings& settings, QWidget* parent)
    : PlayerWidget(parent), settings_(settings), url_(QString::fromStdU16String(settings.URL)) {
    // The widgets come first because handleProperty and refresh write to them without checking the
    // pointers.
    buildView();

#ifdef __GLIBC__
    // The engine starts fresh threads for every stream, and glibc would give each an arena of
    // its own that never shrinks: some megabytes more with every station change.
    mallopt(M_ARENA_MAX, 2);
#endif
    // libmpv refuses to start under a locale whose decimal point is not '.'.
    std::setlocale(LC_NUMERIC, "C");
    // The options are set between create and initialize, since some of them, such as "config",
    // have no effect once the engine has started. If initialization fails, the handle is destroyed
    // and mpv_ stays null, which the methods that talk to the engine check for.
    mpv_ = mpv_create();
    if (mpv_ != nullptr) {
        applySettings();
        if (mpv_initialize(mpv_) < 0) {
            mpv_terminate_destroy(mpv_);
            mpv_ = nullptr;
        }
    }
    if (mpv_ == nullptr) {
        fail(QStringLiteral("Error: the media engine could not start"));
        return;
    }

    // These messages are the source of logged_, from which describe takes the cause of a failed
    // load.
    mpv_request_log_messages(mpv_, "warn");
    // The engine reports each observed property once at the start, so the fields get their first
    // values by the same path as later changes. The formats given here must agree with the casts
    // in handleProperty.
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kBuffering, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(mpv_, kMetadata, "metadata", MPV_FORMAT_NODE);
    mpv_observe_property(mpv_, kSeekable, "seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kVolume, "volume", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kMute, "mute", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kViaNetwork, "demuxer-via-network", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(mpv_, &MpvPlayer::wakeup, this);

    retryTimer_.setSingleShot(true);
    // candidate_ does not move while the timer runs, so a retry opens the same address again.
    connect(&retryTimer_, &QTimer::timeout, this, [this] { tryCandidate(); });

    if (settings_.autoStart && !url_.trimmed().isEmpty()) play();
    refresh();
}

MpvPlayer::~MpvPlayer() {
    retryTimer_.stop();
    if (fetch_) {
        // abort() emits finished at once. Without disconnecting first, asxFetched would run on an
        // object that is being destroyed.
        fetch_->disconnect(this);
        fetch_->abort();
    }
    if (mpv_ != nullptr) {
        // After this no wakeup can arrive; one already queued dies with this object.
        mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
    }
}

// What each stored setting becomes:
//   URL, autoStart      the address opened at creation, played at once with autoStart
//   volume, mute        the engine's volume (0..100) and mute
//   rate                speed; balance: a stereotools filter, none for 0
//   playCount           loop-file (1: play once); currentPosition: start, nothing for 0
//   baseURL             resolves relative addresses
//   uiMode, enabled, enableContextMenu: the widgets below and the context menu
//   invokeURLs, enableErrorDialogs (both false): hold by construction, the engine can open
//     neither a browser nor a dialog and errors show in the status line only
//   stretchToFit, windowlessVideo, fullScreen, defaultFrame, currentMarker, the SAMI and
//   captioning settings, the extent: nothing to do for sound without pictures or captions
void MpvPlayer::applySettings() {
    // The result of setting an option is not looked at: one that the installed libmpv does not
    // know is passed over and the others still take effect.
    auto set = [this](const char* name, const QByteArray& value) {
        mpv_set_option_string(mpv_, name, value.constData());
    };
    // An embedded engine: nothing read from the user's files, no scripts, no downloader, no
    // terminal, no key bindings of its own. load-unsafe-playlists stays at its default (no).
    set("config", "no");
    set("terminal", "no");
    set("load-scripts", "no");
    set("ytdl", "no");
    set("osc", "no");
    set("load-stats-overlay", "no");
    set("load-osd-console", "no");
    set("load-auto-profiles", "no");
    set("input-default-bindings", "no");
    set("input-vo-keyboard", "no");
    set("video", "no");
    set("vo", "null");
    set("audio-display", "no");
    set("idle", "yes");
    set("audio-client-name", "Zephyrtune");
    // PulseAudio first (PipeWire serves it too), then whatever else the engine finds.
    set("ao", "pulse,");
    // A stalled server ends in an error the user sees, not in endless "Connecting...".
    set("network-timeout", "15");

    set("volume", QByteArray::number(std::clamp(settings_.volume, 0, 100)));
    set("mute", settings_.mute ? "yes" : "no");
    set("speed",
        QByteArray::number(settings_.rate > 0 ? std::clamp(settings_.rate, 0.01, 100.0) : 1.0));
    // balance -100 (left) .. 100 (right); the centre needs no filter at all.
    if (settings_.balance != 0) {
        // The stored range of -100 to 100 becomes -1 to 1 for the filter, so a balance of -50
        // gives -0.5.
        const double balance = std::clamp(settings_.balance, -100, 100) / 100.0;
        set("af", "lavfi=[stereotools=balance_out=" + QByteArray::number(balance) + "]");
    }
    // playCount is how often the item plays; the engine counts the repeats after the first.
    set("loop-file",
        settings_.playCount > 1 ? QByteArray::number(settings_.playCount - 1) : QByteArray("no"));
    if (settings_.currentPosition > 0) set("start", QByteArray::number(settings_.currentPosition));
}

// The widgets are owned through their Qt parents, so the member pointers are never deleted by
// hand. Everything is created whatever the uiMode and only hidden at the end, which lets refresh
// update all of it without asking for the mode.
void MpvPlayer::buildView() {
    // A child window of its own: the pointer over it is the control's, never the window's.
    setAttribute(Qt::WA_NoMousePropagation);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The display: what the stream says of itself and the status, light on dark.
    auto* display = new QWidget(this);
    display->setObjectName(QStringLiteral("display"));
    display->setAutoFillBackground(true);
    QPalette dark = display->palette();
    dark.setColor(QPalette::Window, QColor(16, 20, 28));
    dark.setColor(QPalette::WindowText, QColor(225, 230, 240));
    display->setPalette(dark);
    auto* lines = new QVBoxLayout(display);
    lines->setContentsMargins(6, 4, 6, 3);
    lines->setSpacing(1);
    stationLabel_ = new ElidedLabel(display);
    QFont bold = stationLabel_->font();
    bold.setBold(true);
    stationLabel_->setFont(bold);
    titleLabel_ = new ElidedLabel(display);
    QPalette dim = dark;
    dim.setColor(QPalette::WindowText, QColor(170, 180, 196));
    titleLabel_->setPalette(dim);
    lines->addWidget(stationLabel_);
    lines->addWidget(titleLabel_);
    lines->addStretch(1);
    auto* statusRow = new QHBoxLayout();
    statusLabel_ = new ElidedLabel(display);
    timeLabel_ = new ElidedLabel(display);
    QPalette green = dark;
    green.setColor(QPalette::WindowText, QColor(120, 220, 140));
    timeLabel_->setPalette(green);
    timeLabel_->alignment = Qt::AlignRight;
    timeLabel_->setFixedWidth(
        timeLabel_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")));
    statusRow->addWidget(statusLabel_, 1);
    statusRow->addWidget(timeLabel_);
    lines->addLayout(statusRow);
    column->addWidget(display, 1);

    seekBar_ = new QSlider(Qt::Horizontal, this);
    seekBar_->setObjectName(QStringLiteral("seek"));
    seekBar_->setAccessibleName(tr("Seek"));
    seekBar_->setEnabled(false);
    seekBar_->setFixedHeight(16);
    // Seeking waits for the release, so a drag sends one command instead of one for each step.
    // Connecting valueChanged instead would send every position that refresh puts into the slider
    // back to the engine as a seek. The slider counts whole seconds from the start, hence
    // "absolute".
    connect(seekBar_, &QSlider::sliderReleased, this, [this] {
        if (mpv_ == nullptr) return;
        const QByteArray to = QByteArray::number(seekBar_->value());
        const char* args[] = {"seek", to.constData(), "absolute", nullptr};
        mpv_command_async(mpv_, 0, args);
    });
    column->addWidget(seekBar_);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(2, 1, 4, 2);
    row->setSpacing(0);
    // The object names are more than labels: View in the testing part finds widgets by them, and a
    // name it cannot find reads as disabled, not as an error.
    auto button = [this, row](const char* name, const QString& label, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(label);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(24, 24);
        b->setAutoRaise(true);
        // The buttons can be reached with the Tab key, but a click leaves the keyboard focus where
        // it was.
        b->setFocusPolicy(Qt::TabFocus);
        row->addWidget(b);
        return b;
    };
    playPause_ = button("playPause", tr("Play"), QStyle::SP_MediaPlay);
    stop_ = button("stop", tr("Stop"), QStyle::SP_MediaStop);
    row->addSpacing(6);
    previous_ = button("previous", tr("Previous"), QStyle::SP_MediaSkipBackward);
    rewind_ = button("rewind", tr("Fast reverse"), QStyle::SP_MediaSeekBackward);
    forward_ = button("forward", tr("Fast forward"), QStyle::SP_MediaSeekForward);
    next_ = button("next", tr("Next"), QStyle::SP_MediaSkipForward);
    row->addStretch(1);
    muteButton_ = button("mute", tr("Mute"), QStyle::SP_MediaVolume);
    muteButton_->setCheckable(true);
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setObjectName(QStringLiteral("volume"));
    volume_->setAccessibleName(tr("Volume"));
    volume_->setRange(0, 100);
    volume_->setFixedWidth(72);
    // Set before valueChanged is connected below, so building the view sends no volume command;
    // the engine gets the stored volume through applySettings.
    volume_->setValue(std::clamp(settings_.volume, 0, 100));
    row->addWidget(volume_);
    column->addLayout(row);

    // No playlist: one item at a time.
    previous_->setEnabled(false);
    next_->setEnabled(false);

    connect(playPause_, &QToolButton::clicked, this, [this] { togglePlayPause(); });
    connect(stop_, &QToolButton::clicked, this, [this] { stopClicked(); });
    connect(muteButton_, &QToolButton::clicked, this, [this](bool on) { setMute(on); });
    // A relative seek counts in seconds from the current position, so the two buttons below move
    // by ten seconds each way.
    auto seekBy = [this](const char* by) {
        if (mpv_ == nullptr) return;
        const char* args[] = {"seek", by, "relative", nullptr};
        mpv_command_async(mpv_, 0, args);
    };
    connect(rewind_, &QToolButton::clicked, this, [seekBy] { seekBy("-10"); });
    connect(forward_, &QToolButton::clicked, this, [seekBy] { seekBy("10"); });
    // handleProperty blocks this signal when it copies the engine's volume into the slider, so a
    // value reported by the engine is not sent back to it.
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (mpv_ == nullptr) return;
        double v = value;
        mpv_set_property_async(mpv_, 0, "volume", MPV_FORMAT_DOUBLE, &v);
    });

    // "mini" keeps the display, play, stop, mute and volume. "none" keeps the display only, and
    // "invisible" hides that as well. Any other text, an empty one included, shows everything, as
    // "full" does.
    const QString mode = QString::fromStdU16String(settings_.uiMode).toLower();
    const bool mini = mode == u"mini";
    const bool none = mode == u"none" || mode == u"invisible";
    seekBar_->setVisible(!mini && !none);
    for (QToolButton* b : {previous_, rewind_, forward_, next_}) b->setVisible(!mini && !none);
    for (QWidget* w : std::initializer_list<QWidget*>{playPause_, stop_, muteButton_, volume_})
        w->setVisible(!none);
    display->setVisible(mode != u"invisible");
    // Disabling the whole control also disables its children, and Qt keeps them so whatever
    // refresh later sets on the single buttons.
    setEnabled(settings_.enabled);
}

// The engine calls this on a thread of its own, where widgets must not be touched and the mpv API
// must not be called. It therefore does no more than queue a drain for the widget's thread.
void MpvPlayer::wakeup(void* self) {
    auto* player = static_cast<MpvPlayer*>(self);
    // Wakeups that come while a drain is queued are covered by it.
    if (player->drainQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        player, [player] { player->drainEvents(); }, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents() {
    // Cleared before the loop, not after it: an event that arrives while the loop is finishing
    // then queues another drain. Cleared afterwards, such a wakeup could be swallowed and its
    // event would lie unread until the next one.
    drainQueued_ = false;
    while (mpv_ != nullptr) {
        // A timeout of 0 makes this return at once, with MPV_EVENT_NONE when the queue is empty.
        // The event and its data last only until the next call, so handlers must copy what they
        // want to keep.
        mpv_event* event = mpv_wait_event(mpv_, 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        handleEvent(*event);
        // The hook runs after the fields have changed but before refresh, so the widgets may still
        // show the state before this event.
        if (engineEventHook) engineEventHook(*event);
    }
    if (ended_) {
        // Copied and reset first, because loadEnded may start the next load, and the end of the
        // old one must not be settled twice.
        const int code = *ended_;
        ended_.reset();
        loadEnded(code);
    }
    refresh();
}

// An error of 0 means that the item ran to its end. Once sound has played, the outcome is a
// reconnect, a failure or a plain stop. If none has played, even a clean end is a failure to open:
// 0 is turned into MPV_ERROR_NOTHING_TO_PLAY and openFailed chooses what to try next.
void MpvPlayer::loadEnded(int error) {
    if (played_) {
        // A live network stream has no end: it broke off. A file that ends simply ends.
        if (loadViaNetwork_ && !loadSeekable_)
            streamBroke(error < 0 ? describe(error) : QString());
        else if (error < 0)
            fail(describe(error));
        else
            phase_ = Phase::Stopped;
    } else {
        const int code = error < 0 ? error : MPV_ERROR_NOTHING_TO_PLAY;
        openFailed(describe(code), code);
    }
}

void MpvPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* log = static_cast<const mpv_event_log_message*>(event.data);
            // Only messages from before the sound starts can explain a failure to open. The
            // "cplayer" lines come from the player core and merely repeat that opening failed.
            if (played_ || qstrcmp(log->prefix, "cplayer") == 0) break;
            // The network and demuxer layers name the cause best ("HTTP error 404 ..."), even in a
            // warning; the engine's "Failed to open ..." after them says less.
            const bool network = qstrncmp(log->prefix, "ffmpeg", 6) == 0;
            // Smaller level numbers are more severe, so this takes in fatal messages as well as
            // errors.
            const bool error = log->log_level <= MPV_LOG_LEVEL_ERROR;
            if (!network && !error) break;
            // Slot 0 holds a network error, 1 a network warning and 2 an error from elsewhere;
            // describe reads them in this order. The first message in each slot stays, as later
            // ones tend to be consequences of it.
            QString& slot = logged_[network ? (error ? 0 : 1) : 2];
            if (slot.isEmpty()) {
                // Cuts the name of the reporting component: "http: HTTP error 404 Not Found"
                // becomes "HTTP error 404 Not Found".
                static const QRegularExpression component(QStringLiteral("^[a-z0-9_]+: "));
                slot = Shown(log->text).remove(component);
            }
            break;
        }
        case MPV_EVENT_COMMAND_REPLY: {
            // Stop and seek commands are sent with 0 and loadfile with its generation, so only the
            // reply to the newest load gets through.
            if (event.reply_userdata == 0 || event.reply_userdata != generation_) break;
            if (event.error < 0) {
                openFailed(describe(event.error), event.error);
                break;
            }
            const auto* command = static_cast<const mpv_event_command*>(event.data);
            const mpv_node& result = command->result;
            if (result.format != MPV_FORMAT_NODE_MAP) break;
            // The reply names the playlist entry that loadfile made. Start and end events carry
            // the same id, which is how the end of a replaced file is told from the end of the new
            // one.
            for (int i = 0; i < result.u.list->num; ++i) {
                if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
                    result.u.list->values[i].format == MPV_FORMAT_INT64)
                    entries_.insert(result.u.list->values[i].u.int64);
            }
            break;
        }
        case MPV_EVENT_START_FILE: {
            const auto* start = static_cast<const mpv_event_start_file*>(event.data);
            if (entries_.count(start->playlist_entry_id) != 0) fileActive_ = true;
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            // This event also follows a seek, when the phase is already Playing and nothing may
            // change. On a first start or a reconnect it is the proof that sound is coming;
            // clearing retries_ gives the next break its full number of attempts.
            if (fileActive_ && (phase_ == Phase::Opening || phase_ == Phase::Reconnecting)) {
                phase_ = Phase::Playing;
                played_ = true;
                retries_ = 0;
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            // Passing this check also means that entries_ is not empty, which the use of rbegin()
            // below depends on. If a playlist brought in the ids 7, 8 and 9, the ends of 7 and 8
            // are passed over and only that of 9 ends the load.
            if (entries_.count(end->playlist_entry_id) == 0) break;
            fileActive_ = false;
            // The new entries get consecutive ids: a first id of 7 with three entries adds 7, 8
            // and 9.
            if (end->reason == MPV_END_FILE_REASON_REDIRECT) {
                // A playlist the engine read itself (.pls, .m3u, HLS): its entries come next.
                for (int i = 0; i < end->playlist_insert_num_entries; ++i)
                    entries_.insert(end->playlist_insert_id + i);
                if (end->playlist_insert_num_entries == 0)
                    openFailed(QStringLiteral("Error: the playlist is empty"),
                               MPV_ERROR_NOTHING_TO_PLAY);
                break;
            }
            if (end->reason != MPV_END_FILE_REASON_EOF && end->reason != MPV_END_FILE_REASON_ERROR)
                break;  // stopped or replaced on our request
            // The engine goes on to the playlist's next entry by itself.
            if (end->playlist_entry_id < *entries_.rbegin()) break;
            // Settled once the queue is empty: the log lines that tell why come after this event.
            ended_ = end->reason == MPV_END_FILE_REASON_ERROR ? end->error : 0;
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: handleProperty(event.reply_userdata, event.data); break;

        default: break;
    }
}

void MpvPlayer::handleProperty(std::uint64_t id, const void* change) {
    const auto* property = static_cast<const mpv_event_property*>(change);
    // A property that is unavailable, as many are with nothing loaded, arrives with no format and
    // no data. It then reads as false or 0 instead of keeping its last value.
    const bool has = property->format != MPV_FORMAT_NONE && property->data != nullptr;
    auto flag = [&] { return has && *static_cast<const int*>(property->data) != 0; };
    auto number = [&] { return has ? *static_cast<const double*>(property->data) : 0.0; };
    switch (id) {
        case kPause: pause_ = flag(); break;
        case kPausedForCache: pausedForCache_ = flag(); break;
        case kBuffering:
            buffering_ = has ? int(*static_cast<const std::int64_t*>(property->data)) : 0;
            break;
        case kMetadata:
            // Each change brings the complete metadata, so both texts are cleared first; otherwise
            // a tag that has gone would stay on display.
            station_.clear();
            title_.clear();
            if (has) readMetadata(*static_cast<const mpv_node*>(property->data));
            break;
        case kSeekable: {
            seekable_ = flag();
            // Remembers that the load was seekable at any time. The property falls back when the
            // file is unloaded, possibly before loadEnded asks whether this was a live stream.
            // loadViaNetwork_ is kept in the same way, and loadIntoEngine clears both.
            loadSeekable_ = loadSeekable_ || seekable_;
            // The position changes with every block of sound; follow it only where it means
            // something, so a live stream costs no extra wakeups.
            if (seekable_ != observingPosition_) {
                observingPosition_ = seekable_;
                if (seekable_)
                    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
                else
                    mpv_unobserve_property(mpv_, kTimePos);
                position_ = 0;
            }
            break;
        }
        case kDuration: duration_ = number(); break;
        case kTimePos: position_ = number(); break;
        case kVolume:
            if (has) {
                // Without the blocker, setValue would emit valueChanged and send the rounded value
                // back: an engine volume of 50.4 would be turned into 50.
                const QSignalBlocker quiet(volume_);
                volume_->setValue(int(std::lround(number())));
            }
            break;
        case kMute: mute_ = flag(); break;
        case kViaNetwork: loadViaNetwork_ = loadViaNetwork_ || flag(); break;
        default: break;
    }
}

// The node belongs to the event, so the texts are copied out of it. Keys are compared in lower
// case because senders differ in how they write them, and values that are not strings are skipped.
void MpvPlayer::readMetadata(const mpv_node& node) {
    if (node.format != MPV_FORMAT_NODE_MAP) return;
    QString icyTitle, title, artist;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node& value = node.u.list->values[i];
        if (value.format != MPV_FORMAT_STRING) continue;
        const QByteArray key = QByteArray(node.u.list->keys[i]).toLower();
        if (key == "icy-name")
            station_ = Shown(value.u.string);
        else if (key == "icy-title")
            icyTitle = Shown(value.u.string);
        else if (key == "title")
            title = Shown(value.u.string);
        else if (key == "artist")
            artist = Shown(value.u.string);
    }
    // The title sent within a live stream wins over the file's tags. Without it, artist "A" and
    // title "B" give "A - B", and if only one of them is there it stands alone.
    if (!icyTitle.isEmpty())
        title_ = icyTitle;
    else if (!artist.isEmpty() && !title.isEmpty())
        title_ = artist + QStringLiteral(" - ") + title;
    else
        title_ = title.isEmpty() ? artist : title;
}

// Clearing closed_ lets a later close() work again. Without autoStart, or with a blank address,
// whatever was playing stops and the control waits in Ready.
void MpvPlayer::setUrl(const QString& url) {
    url_ = url;
    closed_ = false;
    if (settings_.autoStart && !url_.trimmed().isEmpty()) {
        play();
    } else {
        stopEngine();
        phase_ = Phase::Ready;
    }
    refresh();
}

// Ends playback but leaves the widget where it is. This hides QWidget::close, which is not
// virtual, so a call through a QWidget pointer closes the widget instead. Further calls do nothing
// until setUrl or play clears closed_.
void MpvPlayer::close() {
    if (closed_) return;
    closed_ = true;
    stopEngine();
    phase_ = Phase::Stopped;
    refresh();
}

void MpvPlayer::play() {
    if (mpv_ == nullptr) return;
    // Must come before the list is filled, since it empties candidates_; it also makes replies
    // still on their way to an earlier load count as outdated.
    stopEngine();
    closed_ = false;
    QString address = url_.trimmed();
    const QString base = QString::fromStdU16String(settings_.baseURL);
    // Resolving replaces the last segment of the base path: "a.mp3" against a base path of
    // "/radio/list" gives "/radio/a.mp3", against "/radio/" the same.
    if (!base.isEmpty() && QUrl(address).isRelative())
        address = QUrl(base).resolved(QUrl(address)).toString();
    candidates_ = {Candidate{address, 0, asx::IsAsxAddress(address)}};
    candidate_ = 0;
    // The engine's pause setting outlives a stop, so a new item would open and stay silent if the
    // last one was paused.
    if (pause_) {
        int no = 0;
        mpv_set_property_async(mpv_, 0, "pause", MPV_FORMAT_FLAG, &no);
    }
    phase_ = Phase::Opening;
    tryCandidate();
}

// Clears everything that belongs to the current load but leaves phase_ to the caller, which sets
// it afterwards.
void MpvPlayer::stopEngine() {
    retryTimer_.stop();
    retries_ = 0;
    // Has to happen before the abort below. abort() emits finished at once, and asxFetched must
    // then find an outdated generation; otherwise it would take the abort for a failed download.
    ++generation_;
    ended_.reset();
    entries_.clear();
    fileActive_ = false;
    played_ = false;
    candidates_.clear();
    if (fetch_) fetch_->abort();
    station_.clear();
    title_.clear();
    if (mpv_ != nullptr) {
        const char* args[] = {"stop", nullptr};
        mpv_command_async(mpv_, 0, args);
    }
}

// Serves both the first attempt and the retry timer. An index past the end of the list does
// nothing.
void MpvPlayer::tryCandidate() {
    if (candidate_ >= candidates_.size()) return;
    const Candidate& c = candidates_[candidate_];
    if (c.playlist)
        fetchAsx(false);
    else
        loadIntoEngine(c.address);
}

// All state of the previous load is reset before the command goes out, including logged_, so that
// an old cause is not shown for a new failure. retries_ is left alone: it has to keep counting
// across the attempts to reconnect.
void MpvPlayer::loadIntoEngine(const QString& address) {
    ++generation_;
    ended_.reset();
    entries_.clear();
    fileActive_ = false;
    played_ = false;
    loadViaNetwork_ = false;
    loadSeekable_ = false;
    logged_.fill(QString());
    const QByteArray utf8 = address.toUtf8();
    const char* args[] = {"loadfile", utf8.constData(), "replace", nullptr};
    mpv_command_async(mpv_, generation_, args);
}

// With sniff false the candidate is taken to be a playlist. With sniff true the engine has already
// refused it, and the download only finds out whether it is ASX after all.
void MpvPlayer::fetchAsx(bool sniff) {
    ++generation_;
    if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(candidates_[candidate_].address));
    // Redirects are followed, except from https down to http. The reply's url() is then the final
    // address, against which asxFetched resolves relative references.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kFetchTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zephyrtune"));
    QNetworkReply* reply = network_->get(request);
    fetch_ = reply;
    // Kept by value for the finished handler: generation_ may have moved on by then, and the
    // difference marks the reply as outdated.
    const std::uint64_t generation = generation_;
    connect(reply, &QNetworkReply::readyRead, this, [reply, sniff] {
        // A stream that only claims to be ASX could go on for ever.
        const QByteArray head = reply->peek(1024);
        if (reply->bytesAvailable() > kMaxAsxBytes ||
            (sniff && head.size() >= 1024 && !asx::IsAsxDocument(head)))
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, sniff, generation] { asxFetched(reply, sniff, generation); });
}

void MpvPlayer::asxFetched(QNetworkReply* reply, bool sniff, std::uint64_t generation) {
    // Comes before the check of the generation so that outdated replies are freed too, and is
    // deferred because this runs inside the reply's own signal.
    reply->deleteLater();
    if (generation != generation_) return;
    fetch_ = nullptr;
    const QByteArray document = reply->readAll();
    // logged_ still holds the messages of the load that the engine refused, since a fetch does not
    // clear it, so describe can name the real cause. The candidate is marked as sniffed, so
    // openFailed does not look a second time.
    if (sniff && (reply->error() != QNetworkReply::NoError || !asx::IsAsxDocument(document))) {
        // It was not a playlist: the engine's own verdict stands.
        openFailed(describe(MPV_ERROR_UNKNOWN_FORMAT), MPV_ERROR_UNKNOWN_FORMAT);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        openFailed(QStringLiteral("Error: ") + reply->errorString(), MPV_ERROR_LOADING_FAILED);
        return;
    }
    // References lie one level below the document that names them: 1 for those in the first
    // document. An entryref is dropped once this number reaches kMaxAsxDepth.
    const int depth = candidates_[candidate_].depth + 1;
    QList<Candidate> expanded;
    for (const asx::Ref& ref : asx::Read(document, reply->url())) {
        if (!ref.playlist || depth < kMaxAsxDepth)
            expanded.append({ref.address, depth, ref.playlist || asx::IsAsxAddress(ref.address)});
    }
    // The playlist gives up its place to its contents, in document order. If the second of A, P, B
    // holds x and y, the list becomes A, x, y, B and candidate_ already points at x. With nothing
    // to insert, it points at B.
    candidates_.removeAt(candidate_);
    for (qsizetype i = 0; i < expanded.size(); ++i) candidates_.insert(candidate_ + i, expanded[i]);
    if (expanded.isEmpty()) {
        if (candidate_ < candidates_.size())
            tryCandidate();
        else
            fail(QStringLiteral("Error: the playlist holds nothing to play"));
        return;
    }
    tryCandidate();
}

// Decides what follows a failed attempt. During a reconnect the address is known to have worked,
// so the failure counts as one more break and no alternative is tried. Otherwise the address may
// be examined as ASX, then the next candidate gets its turn, and only after the last one does the
// load fail.
void MpvPlayer::openFailed(const QString& error, int code) {
    if (phase_ == Phase::Reconnecting) {
        streamBroke(error);
        return;
    }
    if (candidate_ >= candidates_.size()) {
        fail(error);
        return;
    }
    Candidate& c = candidates_[candidate_];
    // sniffed is set before the fetch so that each candidate is looked at once; a second failure
    // goes on to the next candidate instead of fetching again.
    if (code == MPV_ERROR_UNKNOWN_FORMAT && !c.sniffed && !c.playlist && IsHttp(c.address)) {
        // Servers often send ASX under another name or type; look before giving up.
        c.sniffed = true;
        fetchAsx(true);
        return;
    }
    if (candidate_ + 1 < candidates_.size()) {
        ++candidate_;
        tryCandidate();
        return;
    }
    fail(error);
}

// The waits double: retries_ of 0, 1 and 2 give 1000, 2000 and 4000 ms, and the fourth break in a
// row fails. The count starts again when sound returns. An empty error means that the stream ended
// without one.
void MpvPlayer::streamBroke(const QString& error) {
    played_ = false;
    if (retries_ >= kMaxRetries) {
        fail(error.isEmpty() ? QStringLiteral("Error: the stream broke off") : error);
        return;
    }
    phase_ = Phase::Reconnecting;
    retryTimer_.start(kFirstRetryDelayMs << retries_);
    ++retries_;
}

// Cancels a waiting retry, which would otherwise reopen the address after the failure has been
// reported. statusText shows error_ while the phase is Failed.
void MpvPlayer::fail(const QString& error) {
    retryTimer_.stop();
    phase_ = Phase::Failed;
    error_ = error;
}

// A cause found in the log goes before the fixed texts, because it tells more than the code: "HTTP
// error 404 Not Found" instead of "the stream cannot be opened".
QString MpvPlayer::describe(int code) const {
    for (const QString& cause : logged_)
        if (!cause.isEmpty()) return QStringLiteral("Error: ") + cause;
    switch (code) {
        case MPV_ERROR_LOADING_FAILED: return QStringLiteral("Error: the stream cannot be opened");
        case MPV_ERROR_UNKNOWN_FORMAT:
            return QStringLiteral("Error: not a stream that can be played");
        case MPV_ERROR_NOTHING_TO_PLAY: return QStringLiteral("Error: the stream has no sound");
        case MPV_ERROR_AO_INIT_FAILED: return QStringLiteral("Error: no sound output");
        default: return QStringLiteral("Error: ") + QString::fromUtf8(mpv_error_string(code));
    }
}

// Pauses or resumes while playing or connecting; in every other phase it opens the address anew.
// pause_ is not touched here but follows when the engine reports the change.
void MpvPlayer::togglePlayPause() {
    if (mpv_ == nullptr) return;
    if (phase_ == Phase::Playing || phase_ == Phase::Opening) {
        int pause = pause_ ? 0 : 1;
        mpv_set_property_async(mpv_, 0, "pause", MPV_FORMAT_FLAG, &pause);
    } else if (!url_.trimmed().isEmpty()) {
        play();
    }
    refresh();
}

void MpvPlayer::stopClicked() {
    stopEngine();
    phase_ = Phase::Stopped;
    refresh();
}

// Only asks the engine. mute_ and the button's final state come from the property change that
// follows, so they show what the engine really does.
void MpvPlayer::setMute(bool mute) {
    if (mpv_ == nullptr) return;
    int flag = mute ? 1 : 0;
    mpv_set_property_async(mpv_, 0, "mute", MPV_FORMAT_FLAG, &flag);
}

QString MpvPlayer::statusText() const {
    // arg() fills in %1 and the last percent sign stays as it is: 40 gives "Buffering (40%)".
    const QString buffering = tr("Buffering (%1%)").arg(buffering_);
    switch (phase_) {
        case Phase::Ready: return tr("Ready");
        case Phase::Opening: return pausedForCache_ ? buffering : tr("Connecting...");
        case Phase::Playing:
            return pause_ ? tr("Paused") : pausedForCache_ ? buffering : tr("Playing");
        case Phase::Reconnecting: return tr("Reconnecting...");
        case Phase::Stopped: return tr("Stopped");
        case Phase::Failed: return error_;
    }
    return {};
}

QString MpvPlayer::stationText() const {
    return station_;
}
QString MpvPlayer::titleText() const {
    return title_;
}

// Copies the fields into the widgets and changes no playing state, so it may be called at any time
// once buildView has run.
void MpvPlayer::refresh() {
    const bool playing = phase_ == Phase::Playing;
    statusLabel_->setText(statusText());
    const QColor statusColour =
        phase_ == Phase::Failed ? QColor(255, 170, 90) : QColor(120, 220, 140);
    // Setting a palette causes a change event and a repaint, so it is done only when the colour
    // really differs.
    if (statusLabel_->palette().color(QPalette::WindowText) != statusColour) {
        QPalette status = statusLabel_->palette();
        status.setColor(QPalette::WindowText, statusColour);
        statusLabel_->setPalette(status);
    }
    stationLabel_->setText(station_);
    titleLabel_->setText(title_);

    // Connecting counts as running, in line with togglePlayPause, which pauses in that phase too.
    const bool running = (playing || phase_ == Phase::Opening) && !pause_;
    playPause_->setIcon(
        style()->standardIcon(running ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playPause_->setAccessibleName(running ? tr("Pause") : tr("Play"));
    playPause_->setEnabled(mpv_ != nullptr && !url_.trimmed().isEmpty());
    stop_->setEnabled(mpv_ != nullptr && phase_ != Phase::Ready && phase_ != Phase::Stopped);

    // A stream can be seekable without a known length; the bar then has no range to offer and
    // stays off.
    const bool seekable = playing && seekable_ && duration_ > 0;
    seekBar_->setEnabled(seekable);
    rewind_->setEnabled(seekable);
    forward_->setEnabled(seekable);
    if (seekable) {
        seekBar_->setRange(0, int(duration_));
        // While the user holds the slider its value is left alone, or it would jump back to the
        // playing position during the drag.
        if (!seekBar_->isSliderDown()) seekBar_->setValue(int(position_));
        timeLabel_->setText(Clock(position_) + QStringLiteral(" / ") + Clock(duration_));
    } else {
        seekBar_->setRange(0, 0);
        timeLabel_->setText({});
    }

    muteButton_->setChecked(mute_);
    muteButton_->setIcon(
        style()->standardIcon(mute_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
}

void MpvPlayer::contextMenuEvent(QContextMenuEvent* event) {
    if (!settings_.enableContextMenu) {
        event->ignore();
        return;
    }
    if (menu_ == nullptr) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("playerMenu"));
    }
    // The entries are built anew each time because their texts and states depend on the phase.
    // Clearing the menu deletes the old actions together with their connections.
    menu_->clear();
    const bool running = (phase_ == Phase::Playing || phase_ == Phase::Opening) && !pause_;
    QAction* playPause = menu_->addAction(running ? tr("Pause") : tr("Play"));
    // Taken from the button, so the menu and the control row follow the same rules, which are kept
    // in refresh.
    playPause->setEnabled(playPause_->isEnabled());
    connect(playPause, &QAction::triggered, this, [this] { togglePlayPause(); });
    QAction* stop = menu_->addAction(tr("Stop"));
    stop->setEnabled(stop_->isEnabled());
    connect(stop, &QAction::triggered, this, [this] { stopClicked(); });
    QAction* mute = menu_->addAction(tr("Mute"));
    mute->setCheckable(true);
    mute->setChecked(mute_);
    connect(mute, &QAction::triggered, this, [this](bool on) { setMute(on); });
    // popup() returns at once, unlike exec(), so no nested event loop runs while the menu is open.
    menu_->popup(event->globalPos());
    event->accept();
}

// The new widget belongs to its Qt parent; without a parent the caller has to delete it.
PlayerWidget* CreatePlayerWidget(const PlayerSettings& settings, QWidget* parent) {
    return new MpvPlayer(settings, parent);
}

}  // namespace platform::qt

namespace platform::qt::testing {
namespace {
// The cast to a reference throws std::bad_cast if the widget is another kind of PlayerWidget.
MpvPlayer& Impl(PlayerWidget& player) {
    return dynamic_cast<MpvPlayer&>(player);
}
}  // namespace

// The three texts are read from the player's fields, but the rest comes from the widgets, which
// follow the fields only at the next refresh.
PlayerView View(const PlayerWidget& player) {
    const auto& impl = dynamic_cast<const MpvPlayer&>(player);
    PlayerView view;
    view.status = impl.statusText();
    view.station = impl.stationText();
    view.title = impl.titleText();
    auto enabled = [&](const char* name) {
        const auto* w = impl.findChild<QWidget*>(QString::fromLatin1(name));
        return w != nullptr && w->isEnabled();
    };
    view.seekEnabled = enabled("seek");
    view.previousEnabled = enabled("previous");
    view.nextEnabled = enabled("next");
    if (const auto* slider = impl.findChild<QSlider*>(QStringLiteral("volume")))
        view.volume = slider->value();
    if (const auto* mute = impl.findChild<QToolButton*>(QStringLiteral("mute")))
        view.muted = mute->isChecked();
    return view;
}

// The engine allocates the string and the caller must release it with mpv_free, hence the copy. An
// empty result can mean no engine, an unavailable property or an empty value.
QString EngineProperty(PlayerWidget& player, const char* name) {
    mpv_handle* engine = Impl(player).engine();
    if (engine == nullptr) return {};
    char* value = mpv_get_property_string(engine, name);
    if (value == nullptr) return {};
    QString text = QString::fromUtf8(value);
    mpv_free(value);
    return text;
}

// Replaces an earlier callback. The callback must not be empty: the lambda around it always passes
// the test in drainEvents and would then call it.
void OnEngineEvent(PlayerWidget& player, std::function<void(const char* event)> callback) {
    Impl(player).engineEventHook = [callback = std::move(callback)](const mpv_event& event) {
        callback(mpv_event_name(event.event_id));
    };
}

// sendEvent delivers at once and the popup does not block, so the open menu can be read and closed
// right here. With the context menu switched off no menu is ever made and the list is empty.
QStringList ContextMenuEntries(PlayerWidget& player) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4),
                            player.mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(&player, &event);
    QStringList entries;
    if (auto* menu = player.findChild<QMenu*>(QStringLiteral("playerMenu"))) {
        for (const QAction* action : menu->actions()) entries << action->text();
        menu->close();
    }
    return entries;
}

}  // namespace platform::qt::testing
