/*
 * Hands the window class and build details to the runtime.
 */
#include "forms/Build.h"
#include "forms/frmZephyrtune.h"

int main(int argc, char** argv) {
    return platform::RunStartupForm<frmZephyrtune>(argc, argv, BuildInfo());
}
