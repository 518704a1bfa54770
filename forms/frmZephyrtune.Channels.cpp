// frmZephyrtune's station list: the station file's section "Channels", ChannelTable and the
// station elements of the menu array mnuChannel.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/frmZephyrtune.h"
#include "platform/codepage.h"
#include "platform/profile.h"

using namespace platform;

namespace {

constexpr std::uint32_t kSectionBufferSize = 8192;

// Every piece between two separators, the empty ones included; the empty text gives none.
std::vector<std::u16string> Split(const std::u16string& Text, char16_t Separator) {
    std::vector<std::u16string> Pieces;
    if (Text.empty()) return Pieces;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t At = Text.find(Separator, Start);
        Pieces.push_back(Text.substr(Start, At - Start));
        if (At == std::u16string::npos) break;
        Start = At + 1;
    }
    return Pieces;
}

}  // namespace

std::u16string frmZephyrtune::ReadIniSection(const std::u16string& Filename, const std::u16string& Section) {
    std::vector<char> Buffer(kSectionBufferSize);
    const std::string SectionA = WideToAnsi(Section);
    const std::string FilenameA = WideToAnsi(Filename);
    const std::uint32_t n = GetPrivateProfileSectionA(SectionA.c_str(), Buffer.data(), kSectionBufferSize,
                                                      FilenameA.c_str());
    if (n == 0) return {};
    // Without the NUL after the last line. A double-byte character that the platform's cut
    // split comes back as one replacement character, never as half a character.
    return AnsiToWide(std::string_view(Buffer.data(), n - 1));
}

// A piece without "=" (a stray word, a last line cut by the buffer) makes no station, so that
// every element leads to an entry with both Name and Url, and stations keep their indices from 0.
// Elements left over from a longer list are hidden until a later load uses them again.
void frmZephyrtune::LoadChannelList() {
    std::u16string Filename = App::Path();
    if (Filename.empty() || Filename.back() != PathSeparator) Filename += PathSeparator;
    Filename += u"RadioChannels.ini";
    const std::u16string Text = ReadIniSection(Filename, u"Channels");

    ChannelTable.assign(1, ChannelEntry{});

    const std::vector<std::u16string> Pieces = Split(Text, u'\0');
    const auto last = static_cast<std::int16_t>(static_cast<int>(Pieces.size()) - 1);
    std::int16_t Station = 0;
    for (std::int16_t i = 0; i <= last; ++i) {
        const std::vector<std::u16string> Fields = Split(Pieces[std::size_t(i)], u'=');
        if (Fields.size() < 2) continue;
        if (Station > 0 && !mnuChannel.Exists(Station)) mnuChannel.Load(Station);
        ChannelTable.resize(std::size_t(Station) + 1);
        ChannelTable[std::size_t(Station)].Name = Fields[0];
        ChannelTable[std::size_t(Station)].Url = Fields[1];
        mnuChannel[Station].SetCaption(ChannelTable[std::size_t(Station)].Name);
        mnuChannel[Station].SetVisible(true);
        ++Station;
    }

    for (std::int16_t Index = std::max<std::int16_t>(Station, 1); Index <= mnuChannel.UBound(); ++Index) {
        if (mnuChannel.Exists(Index)) mnuChannel[Index].SetVisible(false);
    }
}
