// A real internet radio station on loopback: icecast2 fed by ffmpeg.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zt_test/net.h"
#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

enum class SourceFormat {
    Mp3,        // audio/mpeg, 44.1 kHz, 128 kbit/s
    OggVorbis,  // application/ogg, 44.1 kHz
    OggOpus,    // audio/ogg, 48 kHz (Opus knows no 44.1)
};

struct SourceOptions {
    std::string name = "Zephyrtune Test Radio";  // icy-name
    std::string description;                     // icy-description
    std::string genre;                           // icy-genre
    // Ogg only: the title in the stream's own comments. MP3 titles: Icecast::SetSongTitle.
    std::string title;
};

struct IcecastOptions {
    int burstSize = 65536;  // bytes sent at once to a new listener; 0 turns the burst off
};

// icecast2 on a free port of 127.0.0.1, with passwords made up for this run; its status page
// answers when the constructor returns. Mounts are written with or without the leading '/'.
class Icecast {
public:
    explicit Icecast(IcecastOptions options = {}, const Pump& pump = {});
    ~Icecast();

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& mount) const;  // http://127.0.0.1:<port>/<mount>
    bool running() const { return server_ && server_->running(); }
    pid_t pid() const { return server_ ? server_->pid() : -1; }

    // Starts an endless sine tone at `frequencyHz` on `mount` (ffmpeg, real time) and waits
    // until the server lists the mount.
    void AddSineSource(const std::string& mount, double frequencyHz, SourceFormat format,
                       const SourceOptions& options = {}, const Pump& pump = {});
    // Stops the source; the mount is gone from the server once this returns.
    void StopSource(const std::string& mount, const Pump& pump = {});

    // Listeners on the mount now, or -1 when the server does not list the mount (no source).
    // The count lags a client that leaves by a few hundred ms: poll it.
    int Listeners(const std::string& mount, const Pump& pump = {});
    // The song title the server shows for the mount (MP3: what SetSongTitle set).
    std::optional<std::string> SongTitle(const std::string& mount, const Pump& pump = {});
    // Sets the MP3 mount's title (the admin's metadata update) and waits until the server
    // shows it; listeners get it in their next in-stream metadata block. `text` is UTF-8; in the
    // stream icecast sends it converted to ISO-8859-1.
    void SetSongTitle(const std::string& mount, const std::string& text, const Pump& pump = {});
    // As SetSongTitle, but listeners get `bytes` unchanged (icecast is told they are
    // ISO-8859-1): a title in some other code page, or raw UTF-8 as many stations send it.
    void SetSongTitleBytes(const std::string& mount, const std::string& bytes, const Pump& pump = {});

    // Ends the server and every source; the port stays this one's.
    void Stop(const Pump& pump = {});
    // Starts the server again on the same port, with no sources: add them anew.
    void Start(const Pump& pump = {});

    // /status-json.xsl as the server gives it.
    HttpResponse Status(const Pump& pump = {}) const;

    const std::string& sourcePassword() const { return sourcePassword_; }
    const std::string& adminPassword() const { return adminPassword_; }

private:
    void UpdateTitle(const std::string& mount, const std::string& text, bool utf8, const Pump& pump);
    ScratchDir scratch_{"icecast"};
    std::uint16_t port_ = 0;
    std::string sourcePassword_;
    std::string adminPassword_;
    std::string config_;
    std::string serverToken_;  // in the status page: proof that the server answering is ours
    std::unique_ptr<Process> server_;
    std::map<std::string, std::unique_ptr<Process>> sources_;
};

}  // namespace zt_test
