/*
 * Runs a Python script as a child process that acts as the notification area on a given session
 * bus, and talks to it over a socket in JSON, one object per line. Request() writes a numbered
 * line and polls until the reply with that number has been filed. Events that arrive meanwhile
 * take the same path, ReadEvents() to HandleLine(), and update the ready flag and the signal
 * counters, so this state moves on only when a method here reads the channel. The caller's pump
 * runs during the waits, which lets a tray icon living in the calling process answer the script.
 */
#include "zt_test/sni_host.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <sys/socket.h>

#include "zt_test/dbus_session.h"

#ifndef ZT_TEST_SNI_HOST_SCRIPT
#error "ZT_TEST_SNI_HOST_SCRIPT must name sni_host.py"
#endif

namespace zt_test {

namespace {

constexpr Millis kReplyTimeout = 15s;  // the script's own D-Bus timeout is 10 s

// A line that is not a JSON object gives an empty object, not an exception; HandleLine() then
// finds neither id nor event in it and ignores it.
QJsonObject Parse(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// A missing key, or a value that is not a string, gives "".
std::string Str(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

std::string Quoted(const std::string& text) {
    // A JSON string literal, via Qt's encoder.
    const QByteArray array = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    // The text was wrapped in an array to make a whole document; cutting the first and last
    // character removes the brackets: ["a\"b"] becomes "a\"b" with its quotes and escapes.
    return array.mid(1, array.size() - 2).toStdString();
}

// A missing or non-array value gives an empty list.
std::vector<SniPixmap> Pixmaps(const QJsonValue& value) {
    std::vector<SniPixmap> result;
    for (const QJsonValue& p : value.toArray()) {
        const QJsonObject o = p.toObject();
        result.push_back({o.value("width").toInt(), o.value("height").toInt(), o.value("bytes").toInt()});
    }
    return result;
}

}  // namespace

SniHost::SniHost(const DbusSession& bus, const Pump& pump) {
    // HOME and the runtime directory lie in the scratch directory, so the user's own settings stay
    // out of the test.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3", ZT_TEST_SNI_HOST_SCRIPT},
        ProcessOptions()
            .WithEnv("DBUS_SESSION_BUS_ADDRESS", bus.address())
            .WithEnv("HOME", scratch_.MakeDir("home"))
            .WithEnv("XDG_RUNTIME_DIR", scratch_.MakeDir("runtime"))
            .WithLogDir(scratch_.path())
            .WithName("sni_host")
            .WithChannel());
    const bool up = WaitUntil(
        [&] {
            ReadEvents();
            // A script that exits early ends the wait at once, so a true result does not yet mean
            // ready; the check below tests ready_ as well.
            return ready_ || !process_->running();
        },
        kStartTimeout, pump);
    if (!up || !ready_)
        throw Failure("the notification-area watcher did not come up: " + process_->describe());
}

SniHost::~SniHost() {
    // Closing our end makes the script leave its main loop; stop() covers one that does not.
    shutdown(process_->channel(), SHUT_RDWR);
    process_->stop();
}

// Takes what has arrived and returns without waiting. That relies on a non-blocking channel:
// recv() gets no flag for it, and a blocking one would hang each poll.
void SniHost::ReadEvents() {
    char chunk[65536];
    while (true) {
        const ssize_t n = recv(process_->channel(), chunk, sizeof chunk, 0);
        if (n <= 0) break;  // EAGAIN: nothing more for now; 0: the script has gone
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t newline;
    // A chunk may end in the middle of a line. From {"id":1}, a newline and {"ev, the first object
    // is handled and {"ev stays in buffer_ until the rest comes.
    while ((newline = buffer_.find('\n')) != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        HandleLine(line);
    }
}

void SniHost::HandleLine(const std::string& line) {
    const QJsonObject message = Parse(line);
    if (message.contains("id")) {
        // Kept as raw text until the Request() that waits for this number takes it. Numbers are
        // not reused, so a reply that comes after its request timed out cannot answer a later one.
        replies_[message.value("id").toInt()] = line;
        return;
    }
    const std::string event = Str(message, "event");
    if (event == "ready") ready_ = true;
    // A new key starts at 0, so the first signal of an item makes its count 1.
    if (event == "signal") ++signals_[{Str(message, "item"), Str(message, "name")}];
}

// Sends one operation and returns the whole reply line, from which the caller picks "result". An
// empty item is left out; extra is raw JSON and must start with its own comma, as in ,"x":1.
// Throws when the script is gone, when no reply comes in time, and when the reply's "ok" is not
// true.
std::string SniHost::Request(const std::string& op, const std::string& item,
                             const std::string& extra, Millis timeout, const Pump& pump) {
    const int id = nextId_++;
    std::string request = "{\"id\":" + std::to_string(id) + ",\"op\":" + Quoted(op);
    if (!item.empty()) request += ",\"item\":" + Quoted(item);
    request += extra + "}\n";
    if (!process_->Send(request))
        throw Failure("the notification-area watcher has gone: " + process_->describe());
    const bool answered = WaitUntil(
        [&] {
            ReadEvents();
            return replies_.count(id) > 0 || !process_->running();
        },
        timeout, pump);
    // The wait also ends when the script exits, so the reply itself is looked for again; one read
    // just before the exit still counts.
    if (!answered || !replies_.count(id))
        throw Failure("no answer from the notification-area watcher to " + request + process_->describe());
    const std::string line = replies_[id];
    replies_.erase(id);
    const QJsonObject reply = Parse(line);
    if (!reply.value("ok").toBool())
        throw Failure("notification-area request " + op + " " + item + " failed: " + Str(reply, "error"));
    return line;
}

std::vector<std::string> SniHost::Items(const Pump& pump) {
    std::vector<std::string> items;
    for (const QJsonValue& v : Parse(Request("items", {}, {}, kReplyTimeout, pump)).value("result").toArray())
        items.push_back(v.toString().toStdString());
    return items;
}

// The timeout is checked between queries, and a single query may itself take up to kReplyTimeout.
// With several items the first one listed is returned.
std::string SniHost::WaitForItem(Millis timeout, const Pump& pump) {
    std::vector<std::string> items;
    WaitUntil(
        [&] {
            items = Items(pump);
            return !items.empty();
        },
        timeout, pump);
    if (items.empty()) throw Failure("no notification-area item registered in time");
    return items.front();
}

// A property absent from the reply becomes an empty string or list, not an error.
SniItemProperties SniHost::Properties(const std::string& item, const Pump& pump) {
    const QJsonObject p = Parse(Request("props", item, {}, kReplyTimeout, pump)).value("result").toObject();
    const QJsonObject toolTip = p.value("ToolTip").toObject();
    SniItemProperties result;
    result.id = Str(p, "Id");
    result.title = Str(p, "Title");
    result.status = Str(p, "Status");
    result.category = Str(p, "Category");
    result.iconName = Str(p, "IconName");
    result.menu = Str(p, "Menu");
    result.iconPixmap = Pixmaps(p.value("IconPixmap"));
    result.toolTipTitle = Str(toolTip, "title");
    result.toolTipText = Str(toolTip, "text");
    result.toolTipPixmap = Pixmaps(toolTip.value("pixmaps"));
    return result;
}

// The method name goes into the JSON without escaping, so it must be a plain identifier.
void SniHost::Call(const std::string& item, const char* method, int x, int y, const Pump& pump) {
    Request("call", item,
            ",\"method\":\"" + std::string(method) + "\",\"x\":" + std::to_string(x) +
                ",\"y\":" + std::to_string(y),
            kReplyTimeout, pump);
}

void SniHost::Activate(const std::string& item, int x, int y, const Pump& pump) {
    Call(item, "Activate", x, y, pump);
}

void SniHost::SecondaryActivate(const std::string& item, int x, int y, const Pump& pump) {
    Call(item, "SecondaryActivate", x, y, pump);
}

void SniHost::ContextMenu(const std::string& item, int x, int y, const Pump& pump) {
    Call(item, "ContextMenu", x, y, pump);
}

// Reads pending events first, so the count is current without a wait. find() keeps a query for an
// unseen signal from adding an entry.
int SniHost::SignalCount(const std::string& item, const std::string& signal) {
    ReadEvents();
    const auto found = signals_.find({item, signal});
    return found == signals_.end() ? 0 : found->second;
}

// Take countBefore ahead of the action that should raise the signal: with 2 before, the wait ends
// at 3, even if the signal came before this call.
bool SniHost::WaitForSignal(const std::string& item, const std::string& signal, int countBefore,
                            Millis timeout, const Pump& pump) {
    return WaitUntil([&] { return SignalCount(item, signal) > countBefore; }, timeout, pump);
}

}  // namespace zt_test
