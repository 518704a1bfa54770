// The program's one window: the station list, the tray callback and the menu commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms.h"

struct ChannelEntry {
    std::u16string Name;
    std::u16string Url;
};

class frmZephyrtune : public platform::Form {
public:
    frmZephyrtune();  // the layout of this build
    explicit frmZephyrtune(const platform::FormDef& definition);

    // The two layouts, as their form files describe them.
    static platform::FormDef BannerLayout(const std::u16string& defaultStream);
    static platform::FormDef CompactLayout(const std::u16string& defaultStream);
    static const platform::FormDef& BuildDefinition();  // chosen by the build

    // The lines of one INI section, one NUL between each two; empty when there are none.
    std::u16string ReadIniSection(const std::u16string& Filename, const std::u16string& Section);

    platform::Menu& mnuRadio;
    platform::MenuArray& mnuChannel;
    platform::Menu& mnuListReload;
    platform::Menu& mnuShow;
    platform::Menu& mnuClose;
    platform::Menu& mnuExit;
    platform::Label& Label2;
    platform::MediaPlayer& WebPlayer;

private:
    friend struct frmZephyrtuneTestAccess;

    void Form_Load();
    void Form_Unload(std::int16_t& Cancel);
    void Form_MouseMove(std::int16_t Button, std::int16_t Shift, float X, float Y);
    void mnuChannel_Click(std::int16_t& Index);
    void mnuListReload_Click();
    void mnuShow_Click();
    void mnuClose_Click();
    void mnuExit_Click();

    void LoadChannelList();

    std::vector<ChannelEntry> ChannelTable;
};
