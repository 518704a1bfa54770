/*
 * Gives the start-up code this build's name and version texts.
 */
#pragma once

#include "platform/forms.h"

const platform::AppInfo& BuildInfo();
