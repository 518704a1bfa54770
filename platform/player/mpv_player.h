// The media-player control: libmpv plays, Qt widgets show its display and transport controls.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "platform/forms/qt_bridge.h"
#include "platform/player.h"

struct mpv_handle;
struct mpv_event;
struct mpv_node;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QSlider;
class QToolButton;

namespace platform::qt {

class ElidedLabel;

class MpvPlayer final : public PlayerWidget {
public:
    MpvPlayer(const PlayerSettings& settings, QWidget* parent);
    ~MpvPlayer() override;

    QString url() const override { return url_; }
    void setUrl(const QString& url) override;
    void close() override;

    // For tests and the benchmark: the engine, and every event it reports, on the UI thread.
    mpv_handle* engine() const { return mpv_; }
    std::function<void(const mpv_event&)> engineEventHook;

    QString statusText() const;
    QString stationText() const;
    QString titleText() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Phase { Ready, Opening, Playing, Reconnecting, Stopped, Failed };
    // One address to try. An ASX document expands into its references in its place.
    struct Candidate {
        QString address;
        int depth = 0;          // ASX documents followed to reach it
        bool playlist = false;  // fetch and read it as ASX
        bool sniffed = false;   // already fetched once to see whether it is ASX
    };

    void buildView();
    void applySettings();

    // Runs on mpv's thread: only queues the drain.
    static void wakeup(void* self);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handleProperty(std::uint64_t id, const void* change);
    void readMetadata(const mpv_node& map);

    void play();        // the current address from its start
    void stopEngine();  // ends whatever runs or waits: a load, a fetch, a pending retry
    void tryCandidate();
    void loadIntoEngine(const QString& address);
    void fetchAsx(bool sniff);
    void asxFetched(QNetworkReply* reply, bool sniff, std::uint64_t generation);
    void loadEnded(int error);
    void openFailed(const QString& error, int code);
    void streamBroke(const QString& error);
    void fail(const QString& error);
    QString describe(int code) const;

    void togglePlayPause();
    void stopClicked();
    void setMute(bool mute);
    void refresh();

    PlayerSettings settings_;
    mpv_handle* mpv_ = nullptr;
    std::atomic<bool> drainQueued_{false};

    QString url_;
    Phase phase_ = Phase::Ready;
    bool closed_ = false;
    QString error_;

    QList<Candidate> candidates_;
    int candidate_ = 0;
    // Each load or fetch gets a new generation; replies of older ones are stale.
    std::uint64_t generation_ = 0;
    std::set<std::int64_t> entries_;  // the engine's playlist entries of the current load
    bool fileActive_ = false;
    bool played_ = false;  // the current load has played
    // The current load's first network error, network warning and other error, best first.
    std::array<QString, 3> logged_;
    std::optional<int> ended_;  // the current load ended: 0 or the engine's error

    int retries_ = 0;
    QTimer retryTimer_;

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> fetch_;

    // What the engine reports.
    bool pause_ = false;
    bool pausedForCache_ = false;
    int buffering_ = 0;
    bool seekable_ = false;
    double duration_ = 0;
    double position_ = 0;
    bool observingPosition_ = false;
    // Kept for the whole load: by the time the engine reports its end, it has let go of both.
    bool loadViaNetwork_ = false;
    bool loadSeekable_ = false;  // a live stream is not; its duration is only a guess
    bool mute_ = false;
    QString station_;
    QString title_;

    ElidedLabel* stationLabel_ = nullptr;
    ElidedLabel* titleLabel_ = nullptr;
    ElidedLabel* statusLabel_ = nullptr;
    ElidedLabel* timeLabel_ = nullptr;
    QSlider* seekBar_ = nullptr;
    QToolButton* playPause_ = nullptr;
    QToolButton* stop_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* rewind_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* muteButton_ = nullptr;
    QSlider* volume_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace platform::qt
