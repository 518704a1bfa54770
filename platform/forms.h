// The forms runtime: windows described as data, their controls and menus, and the events they
// raise. The program's own code sees only this header; the widgets behind it are Qt's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/player.h"

namespace platform {

using Twips = int;

// Colours as a form file stores them: 0x00BBGGRR, or 0x80000000 | n for system colour n.
using OleColor = std::uint32_t;
constexpr OleColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return OleColor(r) | (OleColor(g) << 8) | (OleColor(b) << 16);
}
constexpr OleColor SystemColor(int index) { return 0x80000000u | OleColor(index); }
constexpr OleColor vbActiveTitleBar = SystemColor(2);
constexpr OleColor vbButtonFace = SystemColor(15);

enum class BorderStyle { None = 0, FixedSingle = 1, Sizable = 2 };
enum class Alignment { LeftJustify = 0, RightJustify = 1, Center = 2 };
enum class StartUpPosition { Manual = 0, CenterOwner = 1, CenterScreen = 2, WindowsDefault = 3 };

constexpr std::int16_t vbTwips = 1;
constexpr std::int16_t vbPixels = 3;

struct FontDef {
    std::u16string Name = u"MS Sans Serif";
    double Size = 8.25;  // points
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;
    int Charset = 0;
};

struct LabelDef {
    std::u16string Caption;
    OleColor ForeColor = RGB(0, 0, 0);
    OleColor BackColor = vbButtonFace;
    bool BackOpaque = true;  // false: the window shows around the letters
    BorderStyle Border = BorderStyle::None;
    Alignment Align = Alignment::LeftJustify;
    bool WordWrap = false;
    FontDef Font;
};

struct ImageDef {
    std::string Picture;  // a resource name, e.g. ":/zephyrtune/banner.bmp"
    bool Stretch = false;
};

struct ShapeDef {
    OleColor FillColor = RGB(0, 0, 0);
    bool FillSolid = true;
    OleColor BorderColor = vbActiveTitleBar;
    int BorderWidth = 1;  // pixels
};

struct PlayerDef {
    PlayerSettings Settings;
};

struct ControlDef {
    std::u16string Name;
    Twips Left = 0, Top = 0, Width = 0, Height = 0;
    std::u16string ToolTipText;
    std::variant<LabelDef, ImageDef, ShapeDef, PlayerDef> Kind;
};

struct MenuDef {
    std::u16string Name;
    std::u16string Caption;
    std::optional<std::int16_t> Index;  // set: element of a menu control array
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    std::vector<MenuDef> Items;
};

struct FormDef {
    std::u16string Name;
    std::u16string Caption;
    BorderStyle Border = BorderStyle::Sizable;
    bool MaxButton = true;
    bool MinButton = true;
    StartUpPosition StartUp = StartUpPosition::WindowsDefault;
    std::string Icon;  // resource name
    OleColor BackColor = vbButtonFace;
    Twips ClientWidth = 0, ClientHeight = 0;
    std::vector<MenuDef> Menus;      // in menu order
    std::vector<ControlDef> Controls;  // front to back
};

namespace detail {
struct FormImpl;
struct MenuImpl;
struct ControlImpl;
}  // namespace detail

class Form;

// A standard picture object: the handle is what a Windows program would pass to the shell.
class Picture {
public:
    std::int32_t Handle() const { return handle_; }
    explicit Picture(std::int32_t handle = 0) : handle_(handle) {}

private:
    std::int32_t handle_;
};

class Control {
public:
    const std::u16string& Name() const;
    std::u16string ToolTipText() const;
    void SetToolTipText(const std::u16string& text);
    Twips Left() const;
    Twips Top() const;
    Twips Width() const;
    Twips Height() const;

    explicit Control(detail::ControlImpl* impl) : impl_(impl) {}
    detail::ControlImpl* impl() const { return impl_; }

protected:
    detail::ControlImpl* impl_;
};

class Label : public Control {
public:
    using Control::Control;
    std::u16string Caption() const;
    void SetCaption(const std::u16string& text);
};

class Image : public Control {
public:
    using Control::Control;
};

class Shape : public Control {
public:
    using Control::Control;
};

// The hosted media-player control; its display and transport controls are its own.
class MediaPlayer : public Control {
public:
    using Control::Control;
    std::u16string URL() const;
    void SetURL(const std::u16string& url);  // opens the item; plays it with autoStart
    void close();                            // closes the current item; again does nothing
};

class Menu {
public:
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);  // shown as given: '&' is text
    bool Visible() const;
    void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool Checked() const;
    void SetChecked(bool checked);
    const std::u16string& Name() const;
    std::optional<std::int16_t> Index() const;

    std::function<void()> Click;

    explicit Menu(detail::MenuImpl* impl) : impl_(impl) {}
    detail::MenuImpl* impl() const { return impl_; }

private:
    detail::MenuImpl* impl_;
};

// A menu control array: element 0 comes from the definition, further ones from Load.
class MenuArray {
public:
    bool Exists(std::int16_t index) const;
    Menu& operator[](std::int16_t index);  // the element must exist
    // Creates element index directly below the element with the next lower index.
    void Load(std::int16_t index);
    std::int16_t UBound() const;
    std::int16_t Count() const;

    std::function<void(std::int16_t& Index)> Click;

    explicit MenuArray(detail::FormImpl* form, std::u16string name)
        : form_(form), name_(std::move(name)) {}

private:
    detail::FormImpl* form_;
    std::u16string name_;
};

class Form {
public:
    explicit Form(const FormDef& definition);  // creates the window with every control and menu
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    std::int32_t hWnd() const;
    Picture Icon() const;
    std::u16string Caption() const;
    bool Loaded() const;  // false once unloaded

    std::int16_t ScaleMode() const;
    void SetScaleMode(std::int16_t mode);

    bool Visible() const;
    void SetVisible(bool visible);
    void Hide();
    // Modeless without arguments.
    void Show(std::optional<int> Modal = std::nullopt, Form* OwnerForm = nullptr);

    // Opens the menu at the pointer and returns once it has closed; the chosen entry's Click
    // has run by then. A request while a popup of this runtime is open is ignored.
    void PopupMenu(Menu& menu);

    Menu& Menus(const std::u16string& name);
    MenuArray& MenuArrays(const std::u16string& name);
    Control& Controls(const std::u16string& name);
    template <class T>
    T& ControlAs(const std::u16string& name) {
        return static_cast<T&>(Controls(name));
    }

    // Events of the window; the window's code binds them.
    std::function<void()> Load;
    std::function<void(std::int16_t& Cancel)> Unload;
    std::function<void(std::int16_t Button, std::int16_t Shift, float X, float Y)> MouseMove;

    detail::FormImpl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<detail::FormImpl> impl_;
};

// The Unload statement: raises Unload; unless cancelled the window and its controls are gone.
void Unload(Form& form);

// A window message for the window with this handle, handled after the running handler returns.
// Returns false for a handle that names no window.
bool PostMessageA(std::int32_t hWnd, std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
bool IsWindow(std::int32_t hWnd);

// The mouse messages of a window, as the shell also reports them for a notification-area icon.
constexpr std::uint32_t WM_MOUSEMOVE = 0x200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x201;
constexpr std::uint32_t WM_LBUTTONUP = 0x202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x204;
constexpr std::uint32_t WM_RBUTTONUP = 0x205;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x207;
constexpr std::uint32_t WM_MBUTTONUP = 0x208;
constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x209;

namespace Screen {
float TwipsPerPixelX();  // 1440 / the screen's logical DPI, read now
float TwipsPerPixelY();
}  // namespace Screen

namespace App {
std::u16string Path();  // the folder that holds the executable, without a trailing separator
}  // namespace App

constexpr char16_t PathSeparator = u'/';

struct AppInfo {
    std::u16string Title;
    std::u16string Version;      // e.g. "1.0.0.1"
    std::u16string VersionText;  // e.g. "1.00.0001"
};

namespace detail {
// Loads a form: raises its Load event once it is made.
void RaiseLoad(Form& form);
void RegisterForm(std::unique_ptr<Form> form);
bool HiddenDuringLoad(const Form& form);
}  // namespace detail

// The form's default instance: created and loaded on first use, like a form class's own name.
template <class F>
F& DefaultInstance() {
    static F* instance = nullptr;
    if (instance == nullptr || !instance->Loaded()) {
        auto made = std::make_unique<F>();
        instance = made.get();
        detail::RegisterForm(std::move(made));
        detail::RaiseLoad(*instance);
    }
    return *instance;
}

namespace detail {
// The message loop; it ends once the last window is unloaded.
int RunMessageLoop();
int RunStartup(int argc, char** argv, const AppInfo& info, const std::function<Form&()>& startup);
}

// The process entry: the runtime creates the start-up form, raises Load, shows the form unless
// Load hid it, and runs the message loop until the last window is unloaded.
template <class F>
int RunStartupForm(int argc, char** argv, const AppInfo& info) {
    return detail::RunStartup(argc, argv, info, [] () -> Form& { return DefaultInstance<F>(); });
}

}  // namespace platform
