// Sets the ANSI code page for one test and puts the earlier one back.
#pragma once

#include "platform/codepage.h"

class CodePageScope {
public:
    explicit CodePageScope(platform::CodePage page) : before_(platform::GetACP()) { platform::SetACP(page); }
    ~CodePageScope() { platform::SetACP(before_); }
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

private:
    platform::CodePage before_;
};
