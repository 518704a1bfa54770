// The forms runtime on Qt Widgets. One top-level QWidget per form: a menu bar and a client area
// of fixed size in which the controls of the definition sit at their twips rectangles.
#include "platform/forms.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "platform/forms/qt_bridge.h"

namespace platform {

namespace qt {

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string FromQString(const QString& text) { return text.toStdU16String(); }

}  // namespace qt

namespace {

// A run-time error of the runtime: the handler that met it stops there, the program goes on.
struct RuntimeError : std::runtime_error {
    // The number and text are joined into the message that Raise prints: number 340 gives
    // "Run-time error '340': Control array element does not exist".
    RuntimeError(int number, const std::string& text)
        : std::runtime_error("Run-time error '" + std::to_string(number) + "': " + text) {}
};

// Runs an event handler if one is bound. A std::exception it throws is reported on stderr and ends
// here, so it does not unwind through Qt's event dispatch, which is not built for that. Lvalue
// arguments are forwarded as references, which is how a handler's writes reach the raiser:
// RunUnload reads its cancel variable after this returns.
template <class Handler, class... Args>
void Raise(const Handler& handler, Args&&... args) {
    if (!handler) return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zephyrtune: %s\n", error.what());
    }
}

// The top bit tells a system colour from a plain one. vbButtonFace is 0x8000000F, so its low byte
// 15 picks the palette's Button colour; an index with no case of its own gets Window. A plain
// colour keeps red in the lowest byte: 0x000000FF is pure red, not blue.
QColor ToQColor(OleColor color, const QPalette& palette) {
    if (color & 0x80000000u) {
        switch (color & 0xFFu) {
            case 2: return palette.color(QPalette::Active, QPalette::Highlight);
            case 5: return palette.color(QPalette::Base);
            case 8: return palette.color(QPalette::Text);
            case 15: return palette.color(QPalette::Button);
            case 18: return palette.color(QPalette::ButtonText);
            default: return palette.color(QPalette::Window);
        }
    }
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// Menu captions are shown as written: a '&' is a character, not an access key.
QString MenuText(const std::u16string& caption) {
    // Doubling makes Qt draw one literal '&': "A & B" is stored as "A && B". Menu::Caption turns
    // it back, so the two must change together.
    return qt::ToQString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Rounds to the nearest pixel. At 96 DPI a pixel is 15 twips, so 1000 twips become 66.67 and then
// 67 pixels.
int ToPixels(Twips twips) { return int(std::lround(double(twips) / double(Screen::TwipsPerPixelX()))); }
int ToPixelsY(Twips twips) { return int(std::lround(double(twips) / double(Screen::TwipsPerPixelY()))); }

// One flag for all forms, set by Form::PopupMenu while a popup runs its nested event loop.
bool popupOpen = false;

}  // namespace

namespace detail {

// The state behind a Menu facade. The facade points back here with a raw pointer, so the object is
// held by unique_ptr and keeps its address while the maps grow. Qt owns the action and the
// submenu; the QPointers turn null when the window takes them down, and the Menu methods test for
// that.
struct MenuImpl {
    FormImpl* form = nullptr;
    std::u16string name;
    std::optional<std::int16_t> index;
    QPointer<QAction> action;
    QPointer<QMenu> submenu;  // set for a menu with entries of its own
    std::unique_ptr<Menu> facade;
};

// The state behind a Control facade. The definition is kept next to the widget so that the twips
// geometry can still be answered exactly, even after the widget has been deleted.
struct ControlImpl {
    FormImpl* form = nullptr;
    ControlDef def;
    QPointer<QWidget> widget;
    // The same object as widget, under its own type; null for a control that is not a player.
    QPointer<qt::PlayerWidget> player;
    std::unique_ptr<Control> facade;
};

class FormWindow;

// Everything behind a Form. It outlives its window: Destroy ends the window and clears loaded,
// while this object stays until the Form itself is destroyed.
struct FormImpl {
    Form* owner = nullptr;
    FormDef def;
    std::int32_t hWnd = 0;
    std::int32_t hIcon = 0;
    QPointer<FormWindow> window;
    QWidget* client = nullptr;
    QMenuBar* menuBar = nullptr;
    std::int16_t scaleMode = vbTwips;
    bool loaded = true;
    bool inLoad = false;
    // Set when the form is hidden while its Load handler runs; RunStartup then leaves out the
    // first Show.
    bool hiddenDuringLoad = false;
    // Set at the first showing, so that a window the user has moved is not centred again when it
    // is hidden and shown later.
    bool positioned = false;
    // Entries without an index are found here by name. Elements of a menu array are kept in arrays
    // by name and then index, and share one MenuArray, with one Click, in arrayFacades.
    std::map<std::u16string, std::unique_ptr<MenuImpl>> menus;
    std::map<std::u16string, std::map<std::int16_t, std::unique_ptr<MenuImpl>>> arrays;
    std::map<std::u16string, std::unique_ptr<MenuArray>> arrayFacades;
    std::map<std::u16string, std::unique_ptr<ControlImpl>> controls;

    void Build();
    void BuildMenu(const MenuDef& def, QMenu* parent, QMenuBar* bar);
    MenuImpl& MakeElement(const std::u16string& name, std::int16_t index, QMenu* menu,
                          QAction* before, const std::u16string& caption);
    void BuildControl(const ControlDef& def);
    bool RunUnload();  // false when cancelled
    void Destroy();
    float ToScale(double pixels, float twipsPerPixel, double twipsPerCharacter) const;
    void RaiseMouseMove(std::int16_t button, std::int16_t shift, double px, double py);
    void Deliver(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam);
};

namespace {

// Handles of the windows that are still loaded. Build adds a form as its last step and Destroy
// takes it out, so a message posted to an unloaded window finds nothing.
std::map<std::int32_t, FormImpl*>& Windows() {
    static std::map<std::int32_t, FormImpl*> windows;
    return windows;
}
// Icons by picture handle. An entry lasts until its Form is destroyed, longer than the window's
// own entry in Windows().
std::map<std::int32_t, QIcon>& Pictures() {
    static std::map<std::int32_t, QIcon> pictures;
    return pictures;
}
// Handles are numbers counted up by 0x10 per form, 0x000100A2 and then 0x000100B2, so an unloaded
// window's handle is not given to the next window.
std::int32_t nextWindowHandle = 0x000100A2;
std::int32_t nextPictureHandle = 0x1A0C0005;

// Owns the forms that DefaultInstance makes. An unloaded form stays here until RunStartup clears
// the list, because DefaultInstance still asks its old pointer whether it is Loaded before making
// a new one.
std::vector<std::unique_ptr<Form>>& Registry() {
    static std::vector<std::unique_ptr<Form>> forms;
    return forms;
}

// Keeps QuitIfNoWindowLeft quiet outside the loop. A form unloaded during start-up is noticed by
// RunStartup itself, which then does not enter the loop.
bool messageLoopRunning = false;

// A window counts while it is loaded, shown or not, so a program whose windows are all hidden
// keeps running.
void QuitIfNoWindowLeft() {
    if (!messageLoopRunning) return;
    for (const auto& entry : Windows())
        if (entry.second->loaded) return;
    // Queued, so that the handlers running now (a menu's Click inside a popup) return first.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Packs the held buttons into bits: left 1, right 2, middle 4. Left and middle together give 5.
// Deliver builds the same bits from wParam.
std::int16_t ButtonState(Qt::MouseButtons buttons) {
    std::int16_t b = 0;
    if (buttons & Qt::LeftButton) b |= 1;
    if (buttons & Qt::RightButton) b |= 2;
    if (buttons & Qt::MiddleButton) b |= 4;
    return b;
}

// Shift is 1, Control 2, Alt 4; Control with Alt gives 6.
std::int16_t ShiftState(Qt::KeyboardModifiers modifiers) {
    std::int16_t s = 0;
    if (modifiers & Qt::ShiftModifier) s |= 1;
    if (modifiers & Qt::ControlModifier) s |= 2;
    if (modifiers & Qt::AltModifier) s |= 4;
    return s;
}

}  // namespace

// The top-level widget. Its close button takes the same path as the Unload statement: ask the
// handler, then destroy.
class FormWindow : public QWidget {
public:
    explicit FormWindow(FormImpl* form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // After Destroy the widget lives on until its deferred deletion; a close arriving in that
        // time must not raise Unload a second time.
        if (!form_->loaded) return event->accept();
        if (!form_->RunUnload()) return event->ignore();
        event->accept();
        form_->Destroy();
    }

private:
    FormImpl* form_;
};

// The area the controls sit on. It turns pointer moves into the form's MouseMove, with positions
// counted from its own top left corner, below the menu bar.
class ClientArea : public QWidget {
public:
    // Without tracking, Qt reports moves only while a button is held.
    explicit ClientArea(FormImpl* form) : form_(form) { setMouseTracking(true); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        form_->RaiseMouseMove(ButtonState(event->buttons()), ShiftState(event->modifiers()),
                              event->position().x(), event->position().y());
    }

private:
    FormImpl* form_;
};

// Paints a filled and outlined rectangle. Colours are resolved at each paint, so system colours
// follow the widget's current palette.
class ShapeWidget : public QWidget {
public:
    ShapeWidget(const ShapeDef& def, QWidget* parent) : QWidget(parent), def_(def) {
        setAttribute(Qt::WA_TransparentForMouseEvents);  // a shape takes no pointer input
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (def_.FillSolid) painter.fillRect(rect(), ToQColor(def_.FillColor, palette()));
        if (def_.BorderWidth > 0) {
            QPen pen(ToQColor(def_.BorderColor, palette()));
            pen.setWidth(def_.BorderWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The pen is centred on the line it draws, so the outline is moved inwards by half its
            // width, and by one pixel more at the right and bottom because drawRect reaches one
            // pixel past the rectangle's width and height. For a 40 pixel wide shape with a border
            // of 3, the inset is 1 and the vertical lines run at 1 and 38, covering pixels 0 to 2
            // and 37 to 39.
            const int inset = def_.BorderWidth / 2;
            painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
        }
    }

private:
    ShapeDef def_;
};

// Builds the window from def, in an order that matters: window and client area first, as parents
// of the rest, then menus and controls, then the fixed size that depends on them, and last the
// handle by which others can find the form. A QApplication must exist by now.
void FormImpl::Build() {
    // A static initialiser, so the fonts are added once per process, before the first label asks
    // for one.
    static const bool fontsAdded = [] {
        // The Tahoma-compatible font of fonts-wine lives where fontconfig does not look.
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            if (QFile::exists(QString::fromLatin1(file))) QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        return true;
    }();
    (void)fontsAdded;

    // The window has no parent, so nothing in Qt deletes it by itself: Destroy schedules its
    // deletion, or ~Form deletes it. Its menus and controls go with it as children.
    window = new FormWindow(this);
    // CustomizeWindowHint switches off the default title-bar hints, so a minimise or maximise
    // button appears only if it is added below.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (def.MinButton) flags |= Qt::WindowMinimizeButtonHint;
    // A window of fixed size gets no maximise button, even if its definition has MaxButton set.
    if (def.MaxButton && def.Border == BorderStyle::Sizable) flags |= Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
    window->setWindowTitle(qt::ToQString(def.Caption));
    window->setObjectName(qt::ToQString(def.Name));

    QIcon icon(QString::fromStdString(def.Icon));
    hIcon = nextPictureHandle;
    nextPictureHandle += 0x10;
    Pictures()[hIcon] = icon;
    window->setWindowIcon(icon);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar = new QMenuBar(window);
    // Keeps the menu bar inside the window on desktops that would otherwise move it to a global
    // bar.
    menuBar->setNativeMenuBar(false);
    layout->setMenuBar(menuBar);
    client = new ClientArea(this);
    client->setObjectName(QStringLiteral("client"));
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, ToQColor(def.BackColor, palette));
    client->setPalette(palette);
    // The fixed size belongs to the client area, not the window, so the menu bar's height is added
    // on top and takes no room from the controls.
    client->setFixedSize(ToPixels(def.ClientWidth), ToPixelsY(def.ClientHeight));
    layout->addWidget(client);

    for (const MenuDef& menu : def.Menus) BuildMenu(menu, nullptr, menuBar);
    // Created back to front: Qt stacks a later sibling above an earlier one.
    for (auto it = def.Controls.rbegin(); it != def.Controls.rend(); ++it) BuildControl(*it);
    // A hosted player is a child window: above every light-weight control.
    for (auto& entry : controls)
        if (entry.second->player) entry.second->player->raise();

    if (def.Border != BorderStyle::Sizable) {
        // The layout must be worked out first, or sizeHint would not yet count the menu bar and
        // the client area.
        layout->activate();
        window->setFixedSize(window->sizeHint());
    }

    hWnd = nextWindowHandle;
    nextWindowHandle += 0x10;
    Windows()[hWnd] = this;
}

// Makes one element of a menu array, for BuildMenu and for MenuArray::Load. The action is inserted
// above before, or at the end when before is null. It is made a child of menu, and MenuArray::Load
// relies on that to find the menu again.
MenuImpl& FormImpl::MakeElement(const std::u16string& name, std::int16_t index, QMenu* menu,
                                QAction* before, const std::u16string& caption) {
    auto impl = std::make_unique<MenuImpl>();
    impl->form = this;
    impl->name = name;
    impl->index = index;
    impl->action = new QAction(MenuText(caption), menu);
    menu->insertAction(before, impl->action);
    impl->facade = std::make_unique<Menu>(impl.get());
    FormImpl* self = this;
    // The array is looked up at the click, so a Click handler bound long after building is still
    // found. The raw self pointer holds because ~Form deletes the window, and the actions with it,
    // before the FormImpl goes.
    QObject::connect(impl->action, &QAction::triggered, impl->action, [self, name, index] {
        MenuArray& array = *self->arrayFacades.at(name);
        // Click takes its index by reference; the copy keeps a handler's change from reaching the
        // next click.
        std::int16_t chosen = index;
        Raise(array.Click, chosen);
    });
    auto& slot = arrays[name][index];
    slot = std::move(impl);
    return *slot;
}

// Builds one entry and, by recursion, what lies under it. A top-level entry comes with bar set and
// parent null, a nested one the other way round. An entry with an Index becomes an array element,
// one with Items or at the top level a submenu, and the rest are plain actions.
void FormImpl::BuildMenu(const MenuDef& menuDef, QMenu* parent, QMenuBar* bar) {
    // An array element needs a parent menu to be inserted into, so a top-level entry must not
    // carry an Index.
    if (menuDef.Index) {
        // The first element of a name creates the shared facade; later ones join it.
        if (!arrayFacades.count(menuDef.Name))
            arrayFacades[menuDef.Name] = std::make_unique<MenuArray>(this, menuDef.Name);
        MenuImpl& element = MakeElement(menuDef.Name, *menuDef.Index, parent, nullptr, menuDef.Caption);
        element.action->setEnabled(menuDef.Enabled);
        element.action->setVisible(menuDef.Visible);
        // An entry that does not start checked is left uncheckable, since Qt toggles the mark of a
        // checkable action at each click. Menu::SetChecked makes it checkable when a mark is first
        // needed.
        element.action->setCheckable(menuDef.Checked);
        element.action->setChecked(menuDef.Checked);
        return;
    }
    auto impl = std::make_unique<MenuImpl>();
    impl->form = this;
    impl->name = menuDef.Name;
    // A top-level entry becomes a menu even when it is empty: the bar takes menus here, and
    // PopupMenu opens only entries that have a submenu.
    if (!menuDef.Items.empty() || !parent) {
        impl->submenu = new QMenu(MenuText(menuDef.Caption), window);
        impl->submenu->setObjectName(qt::ToQString(menuDef.Name));
        // The menu's own title action, so caption, visibility and enabling work the same for a
        // submenu as for a plain entry.
        impl->action = impl->submenu->menuAction();
        if (bar) bar->addMenu(impl->submenu);
        else parent->addMenu(impl->submenu);
        for (const MenuDef& item : menuDef.Items) BuildMenu(item, impl->submenu, nullptr);
    } else {
        impl->action = new QAction(MenuText(menuDef.Caption), parent);
        parent->addAction(impl->action);
    }
    impl->action->setObjectName(qt::ToQString(menuDef.Name));
    impl->action->setEnabled(menuDef.Enabled);
    impl->action->setVisible(menuDef.Visible);
    impl->action->setCheckable(menuDef.Checked);
    impl->action->setChecked(menuDef.Checked);
    impl->facade = std::make_unique<Menu>(impl.get());
    Menu* facade = impl->facade.get();
    // The lambda holds the facade, not its Click, so a handler bound or replaced after building is
    // the one that runs.
    QObject::connect(impl->action, &QAction::triggered, impl->action, [facade] { Raise(facade->Click); });
    menus[menuDef.Name] = std::move(impl);
}

// Makes the widget for the definition's kind, places it, and wraps it in a facade of the matching
// class. Each of the four kinds sets widget, which the shared code below uses without a test.
void FormImpl::BuildControl(const ControlDef& controlDef) {
    auto impl = std::make_unique<ControlImpl>();
    impl->form = this;
    impl->def = controlDef;
    QWidget* widget = nullptr;
    if (const auto* label = std::get_if<LabelDef>(&controlDef.Kind)) {
        auto* w = new QLabel(client);
        // Otherwise Qt guesses the format, and a caption such as "<b>x</b>" would be shown as bold
        // text.
        w->setTextFormat(Qt::PlainText);
        w->setText(qt::ToQString(label->Caption));
        w->setWordWrap(label->WordWrap);
        Qt::Alignment align = Qt::AlignTop;
        align |= label->Align == Alignment::Center ? Qt::AlignHCenter
               : label->Align == Alignment::RightJustify ? Qt::AlignRight : Qt::AlignLeft;
        w->setAlignment(align);
        QFont font(qt::ToQString(label->Font.Name));
        font.setPointSizeF(label->Font.Size);
        font.setWeight(QFont::Weight(label->Font.Weight));
        font.setItalic(label->Font.Italic);
        font.setUnderline(label->Font.Underline);
        font.setStrikeOut(label->Font.Strikethrough);
        w->setFont(font);
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, ToQColor(label->ForeColor, palette));
        palette.setColor(QPalette::Window, ToQColor(label->BackColor, palette));
        w->setPalette(palette);
        // Without the fill, what lies behind the label shows around its letters.
        w->setAutoFillBackground(label->BackOpaque);
        if (label->Border == BorderStyle::FixedSingle) {
            w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            w->setLineWidth(1);
        }
        widget = w;
    } else if (const auto* image = std::get_if<ImageDef>(&controlDef.Kind)) {
        auto* w = new QLabel(client);
        w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QString file = QString::fromStdString(image->Picture);
        const QSize size(ToPixels(controlDef.Width), ToPixelsY(controlDef.Height));
        // An icon file can hold several sizes, so QIcon is asked for one that fits the control.
        // Other pictures load at their own size and are scaled only with Stretch.
        QPixmap pixmap = file.endsWith(QLatin1String(".ico"), Qt::CaseInsensitive)
                             ? QIcon(file).pixmap(size)
                             : QPixmap(file);
        w->setPixmap(pixmap);
        w->setScaledContents(image->Stretch);
        widget = w;
    } else if (const auto* shape = std::get_if<ShapeDef>(&controlDef.Kind)) {
        widget = new ShapeWidget(*shape, client);
    } else if (const auto* player = std::get_if<PlayerDef>(&controlDef.Kind)) {
        impl->player = qt::CreatePlayerWidget(player->Settings, client);
        widget = impl->player;
    }
    widget->setObjectName(qt::ToQString(controlDef.Name));
    widget->setGeometry(ToPixels(controlDef.Left), ToPixelsY(controlDef.Top), ToPixels(controlDef.Width),
                        ToPixelsY(controlDef.Height));
    widget->setToolTip(qt::ToQString(controlDef.ToolTipText));
    widget->show();
    impl->widget = widget;
    // The facade's class must match the kind, because Form::ControlAs casts to the class it is
    // asked for without checking.
    if (impl->player) impl->facade = std::make_unique<MediaPlayer>(impl.get());
    else if (std::holds_alternative<LabelDef>(controlDef.Kind)) impl->facade = std::make_unique<Label>(impl.get());
    else if (std::holds_alternative<ImageDef>(controlDef.Kind)) impl->facade = std::make_unique<Image>(impl.get());
    else impl->facade = std::make_unique<Shape>(impl.get());
    controls[controlDef.Name] = std::move(impl);
}

// Any nonzero Cancel keeps the window. If the handler throws before setting it, Raise has reported
// the error, cancel is still 0 and the unload goes on.
bool FormImpl::RunUnload() {
    std::int16_t cancel = 0;
    Raise(owner->Unload, cancel);
    return cancel == 0;
}

// Ends the window but not the Form. The form is marked and taken out of Windows() first, so
// messages already queued for it are dropped and QuitIfNoWindowLeft no longer counts it.
void FormImpl::Destroy() {
    loaded = false;
    Windows().erase(hWnd);
    if (window) {
        window->hide();
        // Later, not now: the window may be unloaded from inside its own menu's popup.
        window->deleteLater();
    }
    QuitIfNoWindowLeft();
}

// Pixels to the window's scale units; a character is 120 twips wide and 240 high.
float FormImpl::ToScale(double pixels, float twipsPerPixel, double twipsPerCharacter) const {
    // For example, 20 pixels at 15 twips each are 300 twips: 15 points, or 2.5 characters across.
    const double twips = pixels * twipsPerPixel;
    switch (scaleMode) {
        case vbPixels: return float(pixels);
        case 2: return float(twips / 20.0);                // points
        case 4: return float(twips / twipsPerCharacter);   // characters
        case 5: return float(twips / 1440.0);              // inches
        case 6: return float(twips / 56.6929);             // millimetres
        case 7: return float(twips / 566.929);             // centimetres
        default: return float(twips);                      // twips
    }
}

// The one way to the MouseMove event, both for real pointer moves from ClientArea and for posted
// messages from Deliver. The two axes differ in their resolution and their character size.
void FormImpl::RaiseMouseMove(std::int16_t button, std::int16_t shift, double px, double py) {
    Raise(owner->MouseMove, button, shift, ToScale(px, Screen::TwipsPerPixelX(), 120.0),
          ToScale(py, Screen::TwipsPerPixelY(), 240.0));
}

// Handles a message queued by PostMessageA. Only WM_MOUSEMOVE has an effect; others are dropped,
// as is one that arrives after the unload.
void FormImpl::Deliver(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) {
    if (!loaded || msg != WM_MOUSEMOVE) return;
    // As a window procedure reads WM_MOUSEMOVE: key state in wParam, signed x and y in lParam.
    std::int16_t button = 0, shift = 0;
    if (wParam & 0x01) button |= 1;   // MK_LBUTTON
    if (wParam & 0x02) button |= 2;   // MK_RBUTTON
    if (wParam & 0x10) button |= 4;   // MK_MBUTTON
    if (wParam & 0x04) shift |= 1;    // MK_SHIFT
    if (wParam & 0x08) shift |= 2;    // MK_CONTROL
    // Each half of lParam is read as a signed 16-bit number, so 0x0064FFFF is x = -1 and y = 100.
    // An lParam of 0x203, the value of WM_LBUTTONDBLCLK, reads as x = 515 and y = 0; in the
    // default twips scale at 15 twips per pixel the handler gets X = 7725.
    const auto x = std::int16_t(std::uint32_t(lParam) & 0xFFFF);
    const auto y = std::int16_t((std::uint32_t(lParam) >> 16) & 0xFFFF);
    RaiseMouseMove(button, shift, x, y);
}

// The flag around the event lets SetVisible notice a form that hides itself in Load. Raise holds
// back a handler's std::exception, so the flag is cleared after such a failure too.
void RaiseLoad(Form& form) {
    FormImpl* d = form.impl();
    d->inLoad = true;
    Raise(form.Load);
    d->inLoad = false;
}

void RegisterForm(std::unique_ptr<Form> form) { Registry().push_back(std::move(form)); }

bool HiddenDuringLoad(const Form& form) { return form.impl()->hiddenDuringLoad; }

// Blocks until exit is called, which QuitIfNoWindowLeft does with status 0 once no loaded window
// remains.
int RunMessageLoop() {
    messageLoopRunning = true;
    const int status = QApplication::exec();
    messageLoopRunning = false;
    return status;
}

int RunStartup(int argc, char** argv, const AppInfo& info, const std::function<Form&()>& startup) {
    QApplication app(argc, argv);
    // Qt would otherwise quit when the last visible window closes, although a hidden form may
    // still be loaded. QuitIfNoWindowLeft decides instead.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(qt::ToQString(info.Title));
    QApplication::setApplicationDisplayName(qt::ToQString(info.Title));
    QApplication::setApplicationVersion(qt::ToQString(info.Version));
    QApplication::setDesktopFileName(QStringLiteral("zephyrtune"));
    int status = 0;
    {
        // Creates the form and runs its Load handler, which may already have hidden or unloaded
        // it; both are tested below. A form that is hidden but loaded still gets the message loop.
        Form& form = startup();
        if (form.Loaded() && !HiddenDuringLoad(form)) form.Show();
        if (form.Loaded()) status = RunMessageLoop();
        // The forms own widgets, which must be gone before app is destroyed at the end of this
        // function. The form reference is dead from here on.
        Registry().clear();
    }
    return status;
}

}  // namespace detail

// ---- Controls ----

const std::u16string& Control::Name() const { return impl_->def.Name; }
// Once the widget is deleted, this falls back to the text of the definition, not to one set later.
std::u16string Control::ToolTipText() const {
    return impl_->widget ? qt::FromQString(impl_->widget->toolTip()) : impl_->def.ToolTipText;
}
void Control::SetToolTipText(const std::u16string& text) {
    if (impl_->widget) impl_->widget->setToolTip(qt::ToQString(text));
}
// Position and size come from the definition, free of pixel rounding: 1000 twips are drawn as 67
// pixels at 96 DPI, which would read back as 1005.
Twips Control::Left() const { return impl_->def.Left; }
Twips Control::Top() const { return impl_->def.Top; }
Twips Control::Width() const { return impl_->def.Width; }
Twips Control::Height() const { return impl_->def.Height; }

// Gives an empty string once the window and its label have been deleted; SetCaption then does
// nothing.
std::u16string Label::Caption() const {
    auto* label = qobject_cast<QLabel*>(impl_->widget.data());
    return label ? qt::FromQString(label->text()) : std::u16string();
}
void Label::SetCaption(const std::u16string& text) {
    if (auto* label = qobject_cast<QLabel*>(impl_->widget.data())) label->setText(qt::ToQString(text));
}

std::u16string MediaPlayer::URL() const {
    return impl_->player ? qt::FromQString(impl_->player->url()) : std::u16string();
}
void MediaPlayer::SetURL(const std::u16string& url) {
    if (impl_->player) impl_->player->setUrl(qt::ToQString(url));
}
void MediaPlayer::close() {
    if (impl_->player) impl_->player->close();
}

// ---- Menus ----

std::u16string Menu::Caption() const {
    if (!impl_->action) return {};
    // Undoes the doubling of MenuText, so callers get the caption as they gave it.
    return qt::FromQString(impl_->action->text().replace(QLatin1String("&&"), QLatin1String("&")));
}
void Menu::SetCaption(const std::u16string& caption) {
    if (impl_->action) impl_->action->setText(MenuText(caption));
}
bool Menu::Visible() const { return impl_->action && impl_->action->isVisible(); }
void Menu::SetVisible(bool visible) {
    if (impl_->action) impl_->action->setVisible(visible);
}
bool Menu::Enabled() const { return impl_->action && impl_->action->isEnabled(); }
void Menu::SetEnabled(bool enabled) {
    if (impl_->action) impl_->action->setEnabled(enabled);
}
bool Menu::Checked() const { return impl_->action && impl_->action->isChecked(); }
void Menu::SetChecked(bool checked) {
    if (!impl_->action) return;
    // The action is made checkable before it is checked, since Qt shows a mark only on a checkable
    // action. Clearing the mark leaves it checkable.
    impl_->action->setCheckable(checked || impl_->action->isCheckable());
    impl_->action->setChecked(checked);
}
const std::u16string& Menu::Name() const { return impl_->name; }
std::optional<std::int16_t> Menu::Index() const { return impl_->index; }

bool MenuArray::Exists(std::int16_t index) const {
    // The name is sure to be there: BuildMenu creates the facade of an array and its first element
    // together, and nothing removes elements.
    const auto& elements = form_->arrays.at(name_);
    return elements.count(index) != 0;
}

// Throws error 340 for a missing element; inside an event handler that ends the handler, and Raise
// reports it.
Menu& MenuArray::operator[](std::int16_t index) {
    auto& elements = form_->arrays.at(name_);
    auto it = elements.find(index);
    if (it == elements.end()) throw RuntimeError(340, "Control array element does not exist");
    return *it->second->facade;
}

// With elements 0, 1 and 3, Load(2) finds 3 as the first element not below 2, steps back to 1 and
// inserts the new entry right under it. An index that is already there is error 360, and one with
// no lower neighbour is error 340.
void MenuArray::Load(std::int16_t index) {
    auto& elements = form_->arrays.at(name_);
    if (elements.count(index)) throw RuntimeError(360, "Object already loaded");
    auto lower = elements.lower_bound(index);
    if (lower == elements.begin()) throw RuntimeError(340, "Control array element does not exist");
    detail::MenuImpl& previous = *std::prev(lower)->second;
    QMenu* menu = qobject_cast<QMenu*>(previous.action->parent());
    // Directly below the element with the next lower index.
    const auto actions = menu->actions();
    const auto at = actions.indexOf(previous.action.data());
    // Null when the neighbour is the menu's last entry, which makes MakeElement append.
    QAction* before = at + 1 < actions.size() ? actions[at + 1] : nullptr;
    // The new element starts with its neighbour's caption. It is read through the facade, which
    // undoes the '&' doubling, because MakeElement doubles it again.
    detail::MenuImpl& made = form_->MakeElement(name_, index, menu, before, previous.facade->Caption());
    made.action->setVisible(true);
    made.action->setEnabled(true);
}

// The map is ordered by index, so its last key is the highest. With gaps this is not Count - 1:
// elements 0, 1 and 3 give a UBound of 3 and a Count of 3.
std::int16_t MenuArray::UBound() const { return form_->arrays.at(name_).rbegin()->first; }
std::int16_t MenuArray::Count() const { return std::int16_t(form_->arrays.at(name_).size()); }

// ---- Forms ----

Form::Form(const FormDef& definition) : impl_(std::make_unique<detail::FormImpl>()) {
    // Build reads def, so it must be filled first. Load is not raised here but later by RaiseLoad,
    // when a derived class's constructor has had its chance to bind the events.
    impl_->owner = this;
    impl_->def = definition;
    impl_->Build();
}

Form::~Form() {
    detail::Windows().erase(impl_->hWnd);
    detail::Pictures().erase(impl_->hIcon);
    // Deleted at once, while impl_ still exists, because the window and its actions hold raw
    // pointers into it. If the deferred deletion from Destroy has already run, the QPointer is
    // null and this does nothing.
    delete impl_->window.data();
}

std::int32_t Form::hWnd() const { return impl_->hWnd; }
Picture Form::Icon() const { return Picture(impl_->hIcon); }
std::u16string Form::Caption() const {
    return impl_->window ? qt::FromQString(impl_->window->windowTitle()) : impl_->def.Caption;
}
bool Form::Loaded() const { return impl_->loaded; }
std::int16_t Form::ScaleMode() const { return impl_->scaleMode; }
void Form::SetScaleMode(std::int16_t mode) { impl_->scaleMode = mode; }
bool Form::Visible() const { return impl_->window && impl_->window->isVisible(); }

// Shows or hides the window; Hide and Show come through here too. It does nothing once the window
// has been deleted.
void Form::SetVisible(bool visible) {
    if (!impl_->window) return;
    if (!visible && impl_->inLoad) impl_->hiddenDuringLoad = true;
    if (visible && !impl_->positioned) {
        impl_->positioned = true;
        if (impl_->def.StartUp == StartUpPosition::CenterScreen) {
            // Gives the window its proper size before it has ever been shown; the centring below
            // needs it.
            impl_->window->adjustSize();
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect area = screen->availableGeometry();
                QSize size = impl_->window->frameGeometry().size();
                impl_->window->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
            }
        }
    }
    impl_->window->setVisible(visible);
}

void Form::Hide() { SetVisible(false); }

void Form::Show(std::optional<int> Modal, Form* OwnerForm) {
    (void)OwnerForm;  // an owner only keeps a window above another one; nothing here needs it
    SetVisible(true);
    if (impl_->window) {
        impl_->window->raise();
        impl_->window->activateWindow();
    }
    // A nonzero Modal keeps Show from returning until the window is hidden or deleted. The nested
    // loop sleeps until events arrive and looks again after handling them.
    if (Modal && *Modal != 0 && impl_->window) {
        impl_->window->setWindowModality(Qt::ApplicationModal);
        QEventLoop loop;
        // A copy of its own, which turns null if the window is deleted while events are handled,
        // so the loop does not go back through impl_.
        QPointer<detail::FormWindow> window = impl_->window;
        while (window && window->isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void Form::PopupMenu(Menu& menu) {
    // An entry without a submenu has nothing to open, so the call returns at once.
    QMenu* popup = menu.impl()->submenu;
    if (!popup || popupOpen) return;
    // exec runs a nested event loop in which clicks and posted messages are still handled, so a
    // handler can ask for another popup before this one has closed. The flag makes such a request
    // return without effect.
    popupOpen = true;
    popup->exec(QCursor::pos());
    popupOpen = false;
}

// An unknown name throws instead of returning null; Menus, MenuArrays and Controls share this
// rule.
Menu& Form::Menus(const std::u16string& name) {
    auto it = impl_->menus.find(name);
    if (it == impl_->menus.end()) throw std::out_of_range("no menu of that name");
    return *it->second->facade;
}

MenuArray& Form::MenuArrays(const std::u16string& name) {
    auto it = impl_->arrayFacades.find(name);
    if (it == impl_->arrayFacades.end()) throw std::out_of_range("no menu array of that name");
    return *it->second;
}

Control& Form::Controls(const std::u16string& name) {
    auto it = impl_->controls.find(name);
    if (it == impl_->controls.end()) throw std::out_of_range("no control of that name");
    return *it->second->facade;
}

// Unloading a form twice does nothing the second time. After a successful unload the Form object
// is still there, with Loaded() false.
void Unload(Form& form) {
    detail::FormImpl* d = form.impl();
    if (!d->loaded) return;
    if (!d->RunUnload()) return;
    d->Destroy();
}

bool IsWindow(std::int32_t hWnd) { return detail::Windows().count(hWnd) != 0; }

bool PostMessageA(std::int32_t hWnd, std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
    auto it = detail::Windows().find(hWnd);
    if (it == detail::Windows().end() || !it->second->window) return false;
    // The lambda carries the handle, not the form, and looks it up again when it runs: the form
    // may have been unloaded in between, and the message is then dropped. Returning true therefore
    // means queued, not handled.
    QMetaObject::invokeMethod(
        it->second->window,
        [hWnd, Msg, wParam, lParam] {
            auto found = detail::Windows().find(hWnd);
            if (found != detail::Windows().end()) found->second->Deliver(Msg, wParam, lParam);
        },
        Qt::QueuedConnection);
    return true;
}

namespace Screen {
// 96 DPI gives 15 twips per pixel and 144 DPI gives 10. Without a screen, 15 is assumed.
float TwipsPerPixelX() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? float(1440.0 / screen->logicalDotsPerInchX()) : 15.0f;
}
float TwipsPerPixelY() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? float(1440.0 / screen->logicalDotsPerInchY()) : 15.0f;
}
}  // namespace Screen

namespace App {
// Follows the /proc/self/exe link, so the result does not depend on the working directory or on
// how the program was started. If the link cannot be read, the path is empty.
std::u16string Path() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    std::string folder = exe.parent_path().string();
    return qt::FromQString(QFile::decodeName(QByteArray::fromStdString(folder)));
}
}  // namespace App

namespace qt {

// Null for an unknown handle and also once the form is unloaded, since Destroy removes the handle
// before the widget is deleted.
QWidget* WindowFromHandle(std::int32_t hWnd) {
    auto it = detail::Windows().find(hWnd);
    return it == detail::Windows().end() ? nullptr : it->second->window.data();
}

// An unknown handle gives an empty QIcon. A form's icon can still be fetched after its window is
// unloaded, until the Form is destroyed.
QIcon IconFromHandle(std::int32_t hPicture) {
    auto it = detail::Pictures().find(hPicture);
    return it == detail::Pictures().end() ? QIcon() : it->second;
}

}  // namespace qt

}  // namespace platform
