// A notification-area watcher and host (StatusNotifierItem over D-Bus) that a test can question.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zt_test/process.h"
#include "zt_test/scratch.h"

namespace zt_test {

class DbusSession;

struct SniPixmap {
    int width = 0;
    int height = 0;
    int bytes = 0;  // length of the ARGB32 data: width * height * 4 when well formed
};

struct SniItemProperties {
    std::string id;
    std::string title;
    std::string status;  // "Active", "Passive", "NeedsAttention"
    std::string category;
    std::string iconName;
    std::string menu;  // object path; "/NO_DBUSMENU" when the item has no menu
    std::vector<SniPixmap> iconPixmap;
    std::string toolTipTitle;  // where Qt puts the tooltip text
    std::string toolTipText;
    std::vector<SniPixmap> toolTipPixmap;
};

// Runs sni_host.py on `bus`. When the constructor returns it owns org.kde.StatusNotifierWatcher,
// so start it BEFORE the program under test: Qt looks for the watcher once, at start-up.
// Every call into an item is asynchronous and every wait pumps, so the item may live in the
// test's own process. An item is named as in RegisteredStatusNotifierItems:
// "<bus name><object path>", e.g. ":1.5/StatusNotifierItem".
class SniHost {
public:
    explicit SniHost(const DbusSession& bus, const Pump& pump = {});
    ~SniHost();

    pid_t pid() const { return process_->pid(); }

    // The registered items, in the order they registered. An item whose bus name goes away is
    // dropped.
    std::vector<std::string> Items(const Pump& pump = {});
    // The first item to register (at once if one has); Failure if none does before the deadline.
    std::string WaitForItem(Millis timeout, const Pump& pump = {});

    // A GetAll on the item; Failure when the item does not answer.
    SniItemProperties Properties(const std::string& item, const Pump& pump = {});

    // Sent without waiting for a reply (the item may open a modal menu before it answers).
    // Return once the message is on the bus.
    void Activate(const std::string& item, int x, int y, const Pump& pump = {});
    void SecondaryActivate(const std::string& item, int x, int y, const Pump& pump = {});
    void ContextMenu(const std::string& item, int x, int y, const Pump& pump = {});

    // How many times the item has emitted `signal` (NewToolTip, NewIcon, NewStatus, NewTitle...)
    // since the host started. Take the count before the change, then wait for it to grow.
    int SignalCount(const std::string& item, const std::string& signal);
    bool WaitForSignal(const std::string& item, const std::string& signal, int countBefore,
                       Millis timeout, const Pump& pump = {});

private:
    // Sends one request and returns the script's reply line; Failure on an error reply.
    std::string Request(const std::string& op, const std::string& item, const std::string& extra,
                        Millis timeout, const Pump& pump);
    void Call(const std::string& item, const char* method, int x, int y, const Pump& pump);
    void ReadEvents();  // takes in whatever the script has written, without waiting
    void HandleLine(const std::string& line);

    ScratchDir scratch_{"sni"};
    std::unique_ptr<Process> process_;
    std::string buffer_;
    bool ready_ = false;
    int nextId_ = 1;
    std::map<int, std::string> replies_;  // id -> the reply line
    std::map<std::pair<std::string, std::string>, int> signals_;
};

}  // namespace zt_test
