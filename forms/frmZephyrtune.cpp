// frmZephyrtune's event handlers: start-up, the tray callback and the menu commands.
#include "forms/frmZephyrtune.h"

#include <cmath>

#include "modules/modSystray.h"

using namespace platform;

frmZephyrtune::frmZephyrtune() : frmZephyrtune(BuildDefinition()) {}

frmZephyrtune::frmZephyrtune(const FormDef& definition)
    : Form(definition),
      mnuRadio(Menus(u"mnuRadio")),
      mnuChannel(MenuArrays(u"mnuChannel")),
      mnuListReload(Menus(u"mnuListReload")),
      mnuShow(Menus(u"mnuShow")),
      mnuClose(Menus(u"mnuClose")),
      mnuExit(Menus(u"mnuExit")),
      Label2(ControlAs<platform::Label>(u"Label2")),
      WebPlayer(ControlAs<MediaPlayer>(u"WebPlayer")) {
    Load = [this] { Form_Load(); };
    Unload = [this](std::int16_t& Cancel) { Form_Unload(Cancel); };
    MouseMove = [this](std::int16_t Button, std::int16_t Shift, float X, float Y) {
        Form_MouseMove(Button, Shift, X, Y);
    };
    mnuChannel.Click = [this](std::int16_t& Index) { mnuChannel_Click(Index); };
    mnuListReload.Click = [this] { mnuListReload_Click(); };
    mnuShow.Click = [this] { mnuShow_Click(); };
    mnuClose.Click = [this] { mnuClose_Click(); };
    mnuExit.Click = [this] { mnuExit_Click(); };
}

void frmZephyrtune::Form_Load() {
    LoadChannelList();
    AddTrayIcon(*this, u"Zephyrtune");
    Hide();
}

void frmZephyrtune::Form_Unload(std::int16_t& Cancel) {
    (void)Cancel;  // never refuses: closing the window ends the program
}

// The notification-area icon reports its mouse events as WM_MOUSEMOVE, with the mouse message
// where the pointer's x would be; the runtime has turned that x into twips.
void frmZephyrtune::Form_MouseMove(std::int16_t Button, std::int16_t Shift, float X, float Y) {
    (void)Button;
    (void)Shift;
    (void)Y;
    double Message;
    if (ScaleMode() == vbPixels) {
        Message = X;
    } else {
        Message = double(X) / double(Screen::TwipsPerPixelX());
    }
    // Nearest integer, halves to even, as the default rounding mode does.
    const auto Msg = static_cast<std::int32_t>(std::nearbyint(Message));
    switch (Msg) {
        case std::int32_t(WM_LBUTTONDOWN):
        case std::int32_t(WM_RBUTTONDOWN):
            PopupMenu(mnuRadio);
            break;
        default:
            break;
    }
}

void frmZephyrtune::mnuChannel_Click(std::int16_t& Index) {
    // The entry is read before anything changes, so an index outside the table changes nothing.
    if (Index < 0 || std::size_t(Index) >= ChannelTable.size()) return;
    const std::u16string Name = ChannelTable[std::size_t(Index)].Name;
    const std::u16string Url = ChannelTable[std::size_t(Index)].Url;
    WebPlayer.SetURL(Url);
    WebPlayer.SetToolTipText(Name);
    Label2.SetCaption(u" Play : " + Name);
    ModifyTrayIcon(*this, Label2.Caption());
}

void frmZephyrtune::mnuListReload_Click() { LoadChannelList(); }

void frmZephyrtune::mnuShow_Click() {
    DefaultInstance<frmZephyrtune>().SetVisible(true);
    DefaultInstance<frmZephyrtune>().Show();
}

void frmZephyrtune::mnuClose_Click() {
    ModifyTrayIcon(*this, u".. Zephyrtune in Pause");
    WebPlayer.close();
}

void frmZephyrtune::mnuExit_Click() { platform::Unload(*this); }
