// For tests: what the program asked of the notification area, and the icons it shows now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSystemTrayIcon;

namespace platform::shell_testing {

struct NotifyCall {
    std::uint32_t message = 0;
    // The bytes of the record that the call was allowed to read: 88, or fewer for a record
    // whose cbSize is smaller; empty for a null pointer.
    std::vector<unsigned char> record;
    std::int32_t result = 0;
};

// Keeps every Shell_NotifyIconA call made while it exists.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const std::vector<NotifyCall>& Calls() const { return calls_; }
    void Add(NotifyCall call) { calls_.push_back(std::move(call)); }

private:
    std::vector<NotifyCall> calls_;
};

struct LiveIcon {
    std::int32_t hWnd = 0;
    std::uint32_t uID = 0;
    std::optional<std::uint32_t> callbackMessage;  // unset until a record with NIF_MESSAGE
    std::int32_t hIcon = 0;
    std::u16string toolTip;
    QSystemTrayIcon* icon = nullptr;
};

// The icons the shell shows, in the order they were added.
std::vector<LiveIcon> Icons();
std::optional<LiveIcon> FindIcon(std::int32_t hWnd, std::uint32_t uID);

}  // namespace platform::shell_testing
