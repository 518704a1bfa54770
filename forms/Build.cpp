// What one build of the program is: its window layout, its default stream and its version.
#include "forms/Build.h"

#include "forms/frmZephyrtune.h"

const platform::FormDef& frmZephyrtune::BuildDefinition() {
#if ZEPHYRTUNE_COMPACT
    static const platform::FormDef definition = CompactLayout(u"" ZEPHYRTUNE_DEFAULT_STREAM);
#else
    static const platform::FormDef definition = BannerLayout(u"" ZEPHYRTUNE_DEFAULT_STREAM);
#endif
    return definition;
}

const platform::AppInfo& BuildInfo() {
    static const platform::AppInfo info{u"Zephyrtune", u"" ZEPHYRTUNE_VERSION, u"" ZEPHYRTUNE_VERSION_TEXT};
    return info;
}
