// The notification area on Qt: each icon that the program adds is a QSystemTrayIcon, which
// speaks StatusNotifierItem when a host is registered on the session bus and XEmbed otherwise.
// Its activations come back to the owner window as the callback message, as the shell sends it.
#include "platform/shell.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/forms.h"
#include "platform/forms/qt_bridge.h"
#include "platform/shell_testing.h"

namespace platform {

namespace {

constexpr std::size_t kTipOffset = 24;
constexpr std::size_t kTipBytes = 64;
// The shell keeps the tooltip in a field of 64 wide characters, its NUL included.
constexpr std::size_t kTipCharacters = 63;


struct Record {
    std::int32_t hWnd;
    std::uint32_t uID;
    std::uint32_t uFlags;
    std::uint32_t uCallbackMessage;
    std::int32_t hIcon;
    std::string_view tip;  // the bytes before the first NUL of the field
};

std::uint32_t ReadDword(const unsigned char* bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(bytes[offset + i]) << (8 * i);
    return value;
}

Record Read(const unsigned char* bytes) {
    Record r{};
    r.hWnd = std::int32_t(ReadDword(bytes, 4));
    r.uID = ReadDword(bytes, 8);
    r.uFlags = ReadDword(bytes, 12);
    r.uCallbackMessage = ReadDword(bytes, 16);
    r.hIcon = std::int32_t(ReadDword(bytes, 20));
    const char* tip = reinterpret_cast<const char*>(bytes + kTipOffset);
    r.tip = std::string_view(tip, strnlen(tip, kTipBytes));
    return r;
}

std::u16string ToolTip(std::string_view bytes) {
    std::u16string text = AnsiToWide(bytes);
    if (text.size() > kTipCharacters) {
        std::size_t keep = kTipCharacters;
        if (text[keep - 1] >= 0xD800 && text[keep - 1] < 0xDC00) --keep;  // no half a pair
        text.resize(keep);
    }
    return text;
}

// What the shell shows for an icon that has none (no NIF_ICON, or a handle of no picture).
QIcon BlankIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

struct TrayIcon {
    std::int32_t hWnd = 0;
    std::uint32_t uID = 0;
    std::optional<std::uint32_t> callbackMessage;
    std::int32_t hIcon = 0;
    std::u16string toolTip;
    QPointer<QSystemTrayIcon> icon;
};

// Never destroyed: windows may go away during static destruction and still ask for their icons.
std::vector<std::unique_ptr<TrayIcon>>& Registry() {
    static auto* icons = new std::vector<std::unique_ptr<TrayIcon>>;
    return *icons;
}

std::vector<shell_testing::Recorder*>& Recorders() {
    static auto* recorders = new std::vector<shell_testing::Recorder*>;
    return *recorders;
}

TrayIcon* Find(std::int32_t hWnd, std::uint32_t uID) {
    for (auto& entry : Registry())
        if (entry->hWnd == hWnd && entry->uID == uID) return entry.get();
    return nullptr;
}

enum class Deletion { Now, Later };

void Remove(const TrayIcon* gone, Deletion when) {
    auto& icons = Registry();
    auto it = std::find_if(icons.begin(), icons.end(), [gone](const auto& e) { return e.get() == gone; });
    if (it == icons.end()) return;
    if (QSystemTrayIcon* icon = (*it)->icon) {
        icon->hide();
        // Later when this may run inside one of the icon's own signals.
        if (when == Deletion::Now) delete icon;
        else icon->deleteLater();
    }
    icons.erase(it);
}

void RemoveIconsOf(std::int32_t hWnd) {
    std::vector<TrayIcon*> gone;
    for (auto& entry : Registry())
        if (entry->hWnd == hWnd) gone.push_back(entry.get());
    for (TrayIcon* entry : gone) Remove(entry, Deletion::Now);
}

// Version 0 of the callback: the mouse messages that the shell would send for the event.
std::span<const std::int32_t> MouseMessages(QSystemTrayIcon::ActivationReason reason) {
    static constexpr std::int32_t left[] = {WM_LBUTTONDOWN, WM_LBUTTONUP};
    static constexpr std::int32_t right[] = {WM_RBUTTONDOWN, WM_RBUTTONUP};
    static constexpr std::int32_t middle[] = {WM_MBUTTONDOWN, WM_MBUTTONUP};
    // Qt reports the first press of a double click as Trigger; the second press and its
    // release are the shell's double-click message and one more button-up.
    static constexpr std::int32_t doubleClick[] = {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    switch (reason) {
        case QSystemTrayIcon::Trigger: return left;
        case QSystemTrayIcon::Context: return right;
        case QSystemTrayIcon::MiddleClick: return middle;
        case QSystemTrayIcon::DoubleClick: return doubleClick;
        default: return {};
    }
}

void Callback(std::int32_t hWnd, std::uint32_t uID, QSystemTrayIcon::ActivationReason reason) {
    TrayIcon* entry = Find(hWnd, uID);
    if (!entry || !entry->callbackMessage) return;
    for (std::int32_t message : MouseMessages(reason)) {
        // As the shell does: an icon whose owner is gone goes when a message finds no window.
        if (!PostMessageA(hWnd, *entry->callbackMessage, uID, message)) {
            Remove(entry, Deletion::Later);
            return;
        }
    }
}

void Apply(TrayIcon& entry, const Record& r) {
    if (r.uFlags & NIF_MESSAGE) entry.callbackMessage = r.uCallbackMessage;
    if (r.uFlags & NIF_ICON) {
        entry.hIcon = r.hIcon;
        QIcon icon = qt::IconFromHandle(r.hIcon);
        entry.icon->setIcon(icon.isNull() ? BlankIcon() : icon);
    }
    if (r.uFlags & NIF_TIP) {
        entry.toolTip = ToolTip(r.tip);
        entry.icon->setToolTip(qt::ToQString(entry.toolTip));
    }
}

bool Add(const Record& r, QWidget* window) {
    if (Find(r.hWnd, r.uID)) return false;
    auto entry = std::make_unique<TrayIcon>();
    entry->hWnd = r.hWnd;
    entry->uID = r.uID;
    // Owned by the application, so that no icon outlives it; no context menu: the program
    // opens its own from the callback.
    auto* icon = new QSystemTrayIcon(BlankIcon(), QCoreApplication::instance());
    entry->icon = icon;
    const std::int32_t hWnd = r.hWnd;
    const std::uint32_t uID = r.uID;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [hWnd, uID](QSystemTrayIcon::ActivationReason reason) { Callback(hWnd, uID, reason); });
    QObject::connect(window, &QObject::destroyed, icon, [hWnd] { RemoveIconsOf(hWnd); });
    Apply(*entry, r);
    Registry().push_back(std::move(entry));
    icon->show();
    return true;
}

std::int32_t Notify(std::uint32_t dwMessage, const unsigned char* bytes) {
    if (!bytes || ReadDword(bytes, 0) < NOTIFYICONDATAA_V1_SIZE) return 0;
    if (!QCoreApplication::instance()) return 0;
    const Record r = Read(bytes);
    QWidget* window = IsWindow(r.hWnd) ? qt::WindowFromHandle(r.hWnd) : nullptr;
    if (!window) return 0;
    switch (dwMessage) {
        case NIM_ADD:
            return Add(r, window) ? 1 : 0;
        case NIM_MODIFY:
            if (TrayIcon* entry = Find(r.hWnd, r.uID)) {
                Apply(*entry, r);
                return 1;
            }
            return 0;
        case NIM_DELETE:
            if (TrayIcon* entry = Find(r.hWnd, r.uID)) {
                Remove(entry, Deletion::Later);
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace

std::int32_t Shell_NotifyIconA(std::uint32_t dwMessage, const void* lpData) {
    const auto* bytes = static_cast<const unsigned char*>(lpData);
    const std::int32_t result = Notify(dwMessage, bytes);
    if (!Recorders().empty()) {
        shell_testing::NotifyCall call;
        call.message = dwMessage;
        if (bytes) {
            // Only what the record's own size allows to be read, never past the 88 bytes.
            const std::size_t size = std::clamp<std::size_t>(ReadDword(bytes, 0), 4, NOTIFYICONDATAA_V1_SIZE);
            call.record.assign(bytes, bytes + size);
        }
        call.result = result;
        for (shell_testing::Recorder* recorder : Recorders()) recorder->Add(call);
    }
    return result;
}

namespace shell_testing {

Recorder::Recorder() { Recorders().push_back(this); }
Recorder::~Recorder() { std::erase(Recorders(), this); }

std::vector<LiveIcon> Icons() {
    std::vector<LiveIcon> live;
    for (const auto& entry : Registry())
        live.push_back({entry->hWnd, entry->uID, entry->callbackMessage, entry->hIcon, entry->toolTip,
                        entry->icon.data()});
    return live;
}

std::optional<LiveIcon> FindIcon(std::int32_t hWnd, std::uint32_t uID) {
    for (const LiveIcon& icon : Icons())
        if (icon.hWnd == hWnd && icon.uID == uID) return icon;
    return std::nullopt;
}

}  // namespace shell_testing

}  // namespace platform
