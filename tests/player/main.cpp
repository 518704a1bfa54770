// The player's tests run in one QApplication; mpv's events reach it through its event loop.
#include <QApplication>

#include <gtest/gtest.h>

#include "zt_test/support.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing the player or its audio client writes may land in the real home.
    zt_test::ScratchDir scratch{"player-test"};
    zt_test::ScopedEnv home("HOME", scratch.MakeDir("home"));
    zt_test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.MakeDir("runtime"));
    zt_test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
