/*
 * Runs an icecast2 server as a child process and feeds its mounts with ffmpeg children that
 * generate sine tones. The constructor writes the server's config and calls Start, which can be
 * used again after Stop because config_ keeps the port and passwords. What the server is doing is
 * read from its JSON status page: starting, adding or stopping a source and setting a title all
 * poll that page until the change shows. sources_ holds the ffmpeg processes, keyed by the mount
 * with its leading '/'.
 */
#include "zt_test/icecast.h"

#include <QByteArray>
#include <QString>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zt_test {

namespace {

// "live" and "/live" both become "/live", so either spelling finds the same entry in sources_ and
// the same mount on the server.
std::string Mount(const std::string& mount) { return mount.starts_with('/') ? mount : "/" + mount; }

// Hex digits need no escaping in the XML config or in the source URL, where the results are pasted
// in as they are.
std::string RandomHex(int length) {
    std::random_device random;
    std::string text;
    for (int i = 0; i < length; ++i) text += "0123456789abcdef"[random() % 16];
    return text;
}

// A failed request or a body that is not JSON gives an empty object, so polling callers see "not
// there yet" rather than an error.
QJsonObject Icestats(const HttpResponse& status) {
    if (!status.ok()) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(status.body)).object().value("icestats").toObject();
}

// icestats.source is an object with one mount, an array with several, absent with none.
std::optional<QJsonObject> FindMount(const QJsonObject& icestats, const std::string& mount) {
    // With no source at all, the list gets one entry that is not an object; its listenurl reads as
    // empty and matches no mount.
    const QJsonValue sources = icestats.value("source");
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    const QString suffix = QString::fromStdString(Mount(mount));
    for (const QJsonValue& source : list) {
        const QString listenUrl = source.toObject().value("listenurl").toString();
        // listenurl is http://127.0.0.1:<port><mount>
        if (listenUrl.endsWith(suffix) && listenUrl.indexOf('/', 7) == listenUrl.size() - suffix.size())
            return source.toObject();
    }
    return std::nullopt;
}

}  // namespace

Icecast::Icecast(IcecastOptions options, const Pump& pump)
    : sourcePassword_(RandomHex(16)), adminPassword_(RandomHex(16)), serverToken_("zt-" + RandomHex(16)) {
    const std::string logDir = scratch_.MakeDir("log", 0755);
    // Mode 0711 lets that user pass through the scratch folder to reach log/ without listing it,
    // and chown gives it log/ to write in.
    const bool root = geteuid() == 0;
    if (root) {
        // As root icecast2 becomes user icecast2 before it opens its logs.
        chmod(scratch_.path().c_str(), 0711);
        const passwd* user = getpwnam("icecast2");
        const group* group = getgrnam("icecast");
        if (!user || !group || chown(logDir.c_str(), user->pw_uid, group->gr_gid) != 0)
            throw Failure("user icecast2 or group icecast missing: is the icecast2 package installed?");
    }
    // A port taken between FreeTcpPort and the server's bind costs another try.
    std::string tried;
    for (int attempt = 0; attempt < (options.port ? 1 : 5); ++attempt) {
        port_ = options.port ? options.port : FreeTcpPort();
        // Written anew on each try because the port is part of it. The token goes into the admin
        // field, which the status page repeats, so Start can recognise this server.
        config_ = scratch_.WriteFile("icecast.xml",
            "<icecast>\n"
            "  <admin>" + serverToken_ + "</admin>\n"
            "  <location>loopback</location>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <limits>\n"
            "    <clients>100</clients><sources>16</sources>\n"
            "    <burst-size>" + std::to_string(options.burstSize) + "</burst-size>\n"
            "  </limits>\n"
            "  <authentication>\n"
            "    <source-password>" + sourcePassword_ + "</source-password>\n"
            "    <relay-password>" + RandomHex(16) + "</relay-password>\n"
            "    <admin-user>admin</admin-user>\n"
            "    <admin-password>" + adminPassword_ + "</admin-password>\n"
            "  </authentication>\n"
            "  <listen-socket>\n"
            "    <port>" + std::to_string(port_) + "</port>\n"
            "    <bind-address>127.0.0.1</bind-address>\n"
            "  </listen-socket>\n"
            "  <paths>\n"
            "    <basedir>/usr/share/icecast2</basedir>\n"
            "    <logdir>" + logDir + "</logdir>\n"
            "    <webroot>/usr/share/icecast2/web</webroot>\n"
            "    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
            "  </paths>\n"
            "  <logging>\n"
            "    <accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>\n"
            "  </logging>\n"
            "  <security>\n"
            "    <chroot>0</chroot>\n" +
            (root ? "    <changeowner><user>icecast2</user><group>icecast</group></changeowner>\n" : "") +
            "  </security>\n"
            "</icecast>\n");
        // Start puts the server's error log into its Failure. Only a message with the listener
        // socket text leads to another try; any other failure ends the loop, since a new port
        // would not help.
        try {
            Start(pump);
            return;
        } catch (const Failure& failure) {
            tried += std::string("\n") + failure.what();
            if (std::string(failure.what()).find("Could not create listener socket") == std::string::npos) break;
        }
    }
    throw Failure("icecast2 did not start:" + tried);
}

// The sources end before the server they feed; destroying each Process stops it.
Icecast::~Icecast() {
    sources_.clear();
    server_.reset();
}

std::string Icecast::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port_) + Mount(mount);
}

HttpResponse Icecast::Status(const Pump& pump) const { return HttpGet(port_, "/status-json.xsl", 5s, pump); }

void Icecast::Start(const Pump& pump) {
    if (running()) return;
    // icecast2 2.4.4 now and then dies of a segmentation fault while it starts up; that is the
    // server's own fault, not the test's, so a crash at start costs another try.
    for (int attempt = 0;; ++attempt) {
        server_ = std::make_unique<Process>(std::vector<std::string>{"icecast2", "-c", config_},
                                            ProcessOptions().WithLogDir(scratch_.path()));
        // Ends early if the server dies. Comparing the token keeps some other server answering on
        // this port from passing for ours, and the check after the wait tells a live server from a
        // dead one.
        const bool up = WaitUntil(
            [&] {
                return !server_->running() ||
                       Icestats(Status(pump)).value("admin").toString().toStdString() == serverToken_;
            },
            kStartTimeout, pump);
        if (up && server_->running()) return;
        server_->stop();
        // stop() has run by now, so status() is set; `exited` false means a signal ended the
        // server. An ordinary exit, such as one over a bad config, is thrown at once, and a third
        // crash (attempt 2) is thrown too.
        const bool crashed = server_->status() && !server_->status()->exited;
        if (!crashed || attempt == 2)
            throw Failure("icecast2 on port " + std::to_string(port_) + " did not answer " +
                          "/status-json.xsl: " + server_->describe() + "\n" + ReadFile(scratch_ / "log/error.log"));
    }
}

// Clearing sources_ frees the mounts, so they can be added again after Start; the empty server_
// makes running() false, without which Start would return at once.
void Icecast::Stop(const Pump& pump) {
    for (auto& [mount, source] : sources_) source->stop(kStopTimeout, pump);
    sources_.clear();
    if (server_) server_->stop(kStopTimeout, pump);
    server_.reset();
}

void Icecast::AddSineSource(const std::string& mount, double frequencyHz, SourceFormat format,
                            const SourceOptions& options, const Pump& pump) {
    const std::string m = Mount(mount);
    if (sources_.count(m)) throw Failure("mount " + m + " has a source already");
    const bool opus = format == SourceFormat::OggOpus;
    // -re makes ffmpeg read the endless tone at its natural speed; without it the encoder would
    // run as fast as it could instead of like a live station.
    std::vector<std::string> argv{
        "ffmpeg", "-nostdin", "-nostats", "-loglevel", "warning", "-re", "-f", "lavfi", "-i",
        "sine=frequency=" + std::to_string(frequencyHz) + ":sample_rate=" + (opus ? "48000" : "44100"),
        "-ac", "2"};
    switch (format) {
    case SourceFormat::Mp3:
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"});
        break;
    case SourceFormat::OggVorbis:
        argv.insert(argv.end(), {"-c:a", "libvorbis", "-content_type", "application/ogg", "-f", "ogg"});
        break;
    case SourceFormat::OggOpus:
        argv.insert(argv.end(), {"-c:a", "libopus", "-b:a", "96k", "-content_type", "audio/ogg", "-f", "ogg"});
        break;
    }
    argv.insert(argv.end(), {"-ice_name", options.name});
    if (!options.description.empty()) argv.insert(argv.end(), {"-ice_description", options.description});
    if (!options.genre.empty()) argv.insert(argv.end(), {"-ice_genre", options.genre});
    if (!options.title.empty() && format != SourceFormat::Mp3)
        argv.insert(argv.end(), {"-metadata", "title=" + options.title});
    // The output URL comes last because ffmpeg applies output options to the file named after
    // them.
    argv.push_back("icecast://source:" + sourcePassword_ + "@127.0.0.1:" + std::to_string(port_) + m);

    auto source = std::make_unique<Process>(argv, ProcessOptions().WithLogDir(scratch_.path()).WithName("ffmpeg-source"));
    // A dead ffmpeg ends the wait as well, so the check below asks again whether it runs. The
    // process enters sources_ only on success; on failure the local pointer stops it and the mount
    // stays free for another try.
    const bool listed = WaitUntil(
        [&] { return !source->running() || FindMount(Icestats(Status(pump)), m).has_value(); },
        kStartTimeout, pump);
    if (!listed || !source->running())
        throw Failure("the source for " + m + " did not come up: " + source->describe());
    sources_[m] = std::move(source);
}

void Icecast::StopSource(const std::string& mount, const Pump& pump) {
    const std::string m = Mount(mount);
    const auto found = sources_.find(m);
    if (found == sources_.end()) throw Failure("no source on mount " + m);
    found->second->stop(kStopTimeout, pump);
    sources_.erase(found);
    if (!WaitUntil([&] { return Listeners(m, pump) < 0; }, kStartTimeout, pump))
        throw Failure("mount " + m + " is still listed after its source stopped");
}

int Icecast::Listeners(const std::string& mount, const Pump& pump) {
    // -1 also stands for a failed status request, as that looks like an empty page, and for a
    // missing or non-numeric count.
    const auto source = FindMount(Icestats(Status(pump)), mount);
    return source ? source->value("listeners").toInt(-1) : -1;
}

std::optional<std::string> Icecast::SongTitle(const std::string& mount, const Pump& pump) {
    const auto source = FindMount(Icestats(Status(pump)), mount);
    // nullopt means the mount is not listed or has no title field; a title that is present but
    // empty comes back as an empty string.
    if (!source || !source->contains("title")) return std::nullopt;
    return source->value("title").toString().toStdString();
}

void Icecast::SetSongTitle(const std::string& mount, const std::string& text, const Pump& pump) {
    UpdateTitle(mount, text, true, pump);
}

void Icecast::SetSongTitleBytes(const std::string& mount, const std::string& bytes, const Pump& pump) {
    UpdateTitle(mount, bytes, false, pump);
}

void Icecast::UpdateTitle(const std::string& mount, const std::string& text, bool utf8, const Pump& pump) {
    const std::string login = QByteArray::fromStdString("admin:" + adminPassword_).toBase64().toStdString();
    // Percent-encoding works byte by byte, so "A&B" goes out as "A%26B" and cannot split the
    // query, and bytes in any code page arrive unchanged. The charset parameter tells icecast how
    // to read them.
    const std::string target = "/admin/metadata?mount=" +
                               QByteArray::fromStdString(Mount(mount)).toPercentEncoding().toStdString() +
                               "&mode=updinfo&charset=" + (utf8 ? "UTF-8" : "ISO-8859-1") + "&song=" +
                               QByteArray::fromStdString(text).toPercentEncoding().toStdString();
    const HttpResponse r = HttpGet(port_, target, 5s, pump, {{"Authorization", "Basic " + login}});
    // Status 200 alone is not enough: the update counts as accepted only when the answer's body
    // holds a return value of 1.
    if (!r.ok() || r.body.find("<return>1</return>") == std::string::npos)
        throw Failure("icecast refused the title for " + Mount(mount) + ": " + std::to_string(r.status) +
                      " " + r.error + r.body);
    // The status page (always UTF-8) catches up a moment later.
    const std::string shown = utf8 ? text : QString::fromLatin1(QByteArray::fromStdString(text)).toStdString();
    // For raw bytes the expected text is their ISO-8859-1 reading in UTF-8: the byte E9 shows as
    // C3 A9, and a UTF-8 title sent raw as C3 A9 shows as the two characters C3 83 C2 A9.
    // Comparing with the bytes as sent would time out for non-ASCII titles.
    if (!WaitUntil([&] { return SongTitle(mount, pump) == shown; }, kStartTimeout, pump))
        throw Failure("icecast does not show the title set for " + Mount(mount));
}

}  // namespace zt_test
