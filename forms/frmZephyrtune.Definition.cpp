// frmZephyrtune as its form files describe it: one window, two layouts.
#include "forms/frmZephyrtune.h"

using namespace platform;

namespace {

const FontDef kTahoma{.Name = u"Tahoma", .Size = 8.25, .Weight = 400};

// Everything the two layouts share; the caller adds the client size and the controls. Sizes are in
// twips, 1440 to the inch, so at 96 dpi 15 make a pixel and a client area of 5370 by 3855 is 358
// by 257 pixels.
FormDef CommonWindow(Twips clientWidth, Twips clientHeight) {
    FormDef form;
    form.Name = u"frmZephyrtune";
    form.Caption = u"..:: Zephyrtune ::..";
    form.Border = BorderStyle::FixedSingle;
    form.MaxButton = false;
    form.MinButton = true;
    form.StartUp = StartUpPosition::CenterScreen;
    form.Icon = ":/zephyrtune/zephyrtune.ico";
    form.BackColor = vbButtonFace;
    form.ClientWidth = clientWidth;
    form.ClientHeight = clientHeight;
    // The constructor of frmZephyrtune looks these entries up by name, so a name changed here must
    // change there too. The Index makes mnuChannel a menu array with element 0 present from the
    // start; LoadChannelList uses that one for the first station and loads further ones from 1.
    form.Menus = {
        MenuDef{.Name = u"mnuRadio",
                .Caption = u"Radio",
                .Items = {
                    MenuDef{.Name = u"mnuChannel", .Caption = u"Channel", .Index = 0},
                    MenuDef{.Name = u"mnuListReload", .Caption = u"Reloaded List Radio"},
                    MenuDef{.Name = u"mnuShow", .Caption = u"Show Main Windows"},
                    MenuDef{.Name = u"mnuClose", .Caption = u"Close Radio"},
                    MenuDef{.Name = u"mnuExit", .Caption = u"Exit"},
                }},
    };
    return form;
}

// Both layouts need this control, because the constructor binds Label2 by name. The caption is
// only the initial one: mnuChannel_Click replaces it with the name of the chosen station.
ControlDef StatusLine(Twips left, Twips top, Twips width, Twips height) {
    return ControlDef{.Name = u"Label2",
                      .Left = left, .Top = top, .Width = width, .Height = height,
                      .Kind = LabelDef{.Caption = u" Play: Radio Kelvo",
                                       .ForeColor = RGB(0, 0, 0),
                                       .BackColor = vbButtonFace,
                                       .BackOpaque = true,
                                       .Border = BorderStyle::FixedSingle,
                                       .Align = Alignment::LeftJustify,
                                       .Font = kTahoma}};
}

// Needed by both layouts as well, since WebPlayer is bound by name. The box is in twips, while the
// extents go unchanged into the player's settings. The tooltip lasts until a station is chosen.
ControlDef Player(const std::u16string& defaultStream, Twips left, Twips top, Twips width,
                  Twips height, int extentX, int extentY) {
    PlayerSettings settings;
    settings.URL = defaultStream;
    settings.ExtentX = extentX;
    settings.ExtentY = extentY;
    return ControlDef{.Name = u"WebPlayer",
                      .Left = left, .Top = top, .Width = width, .Height = height,
                      .ToolTipText = u"Radio Kelvo",
                      .Kind = PlayerDef{settings}};
}

}  // namespace

// Stacks banner, player and status line. The player ends at 1800 + 1695 = 3495 and the status line
// starts at 3480, so they overlap by 15 twips, one pixel at 96 dpi.
FormDef frmZephyrtune::BannerLayout(const std::u16string& defaultStream) {
    FormDef form = CommonWindow(5370, 3855);
    form.Controls = {
        ControlDef{.Name = u"Image1", .Left = 0, .Top = 0, .Width = 5400, .Height = 1800,
                   .Kind = ImageDef{.Picture = ":/zephyrtune/banner.bmp", .Stretch = false}},
        StatusLine(0, 3480, 5415, 255),
        Player(defaultStream, 0, 1800, 5415, 1695, 9551, 2990),
    };
    return form;
}

// Label1 has no background of its own: its white text, from 120 to 735, lies within the filled
// area of Shape1, from 0 to 975. The player starts at 960 and ends at 3135, overlapping the shape
// above and the status line below by 15 twips each.
FormDef frmZephyrtune::CompactLayout(const std::u16string& defaultStream) {
    FormDef form = CommonWindow(4470, 3405);
    form.Controls = {
        StatusLine(0, 3120, 4455, 255),
        ControlDef{.Name = u"Image2", .Left = 0, .Top = 840, .Width = 4455, .Height = 165,
                   .Kind = ImageDef{.Picture = ":/zephyrtune/strip.jpg", .Stretch = true}},
        ControlDef{.Name = u"Label1", .Left = 840, .Top = 120, .Width = 3375, .Height = 615,
                   .Kind = LabelDef{.Caption = u"Zephyrtune is one of the best Internet radio player "
                                               u"available. It is compatible with virtually all "
                                               u"streaming formats.",
                                    .ForeColor = RGB(255, 255, 255),
                                    .BackOpaque = false,
                                    .Border = BorderStyle::None,
                                    .Align = Alignment::LeftJustify,
                                    .WordWrap = true,
                                    .Font = kTahoma}},
        ControlDef{.Name = u"Image1", .Left = 120, .Top = 0, .Width = 720, .Height = 720,
                   .Kind = ImageDef{.Picture = ":/zephyrtune/zephyrtune.ico", .Stretch = false}},
        ControlDef{.Name = u"Shape1", .Left = 0, .Top = 0, .Width = 4455, .Height = 975,
                   .Kind = ShapeDef{.FillColor = RGB(128, 128, 255),
                                    .FillSolid = true,
                                    .BorderColor = vbActiveTitleBar,
                                    .BorderWidth = 1}},
        Player(defaultStream, 0, 960, 4455, 2175, 7858, 3836),
    };
    return form;
}
