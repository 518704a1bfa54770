// A window of the forms runtime to own tray icons in these tests, and what its MouseMove saw.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/forms.h"

namespace tray_test {

inline platform::FormDef WindowDefinition() {
    platform::FormDef def;
    def.Name = u"frmTrayTest";
    def.Caption = u"Tray test";
    def.Icon = ":/zephyrtune/zephyrtune.ico";
    def.ClientWidth = 3000;
    def.ClientHeight = 2000;
    return def;
}

struct MouseMoveEvent {
    std::int16_t Button;
    float X;
};

// Owns the icon; keeps every MouseMove it gets.
class TrayWindow {
public:
    TrayWindow() : form(std::make_unique<platform::Form>(WindowDefinition())) {
        form->MouseMove = [this](std::int16_t Button, std::int16_t, float X, float) {
            events.push_back({Button, X});
        };
    }

    // The mouse messages that the MouseMove events carry, as the program reads them back.
    std::vector<std::int32_t> Messages() const {
        std::vector<std::int32_t> messages;
        for (const MouseMoveEvent& e : events)
            messages.push_back(std::int32_t(std::nearbyint(double(e.X) / double(platform::Screen::TwipsPerPixelX()))));
        return messages;
    }

    std::unique_ptr<platform::Form> form;
    std::vector<MouseMoveEvent> events;
};

}  // namespace tray_test
