// Temporary folders for one test and the files it writes into them.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zt_test {

// A fresh folder /tmp/zt-<prefix>.XXXXXX, removed with everything in it on destruction unless
// the environment has ZT_KEEP_SCRATCH=1 (then its path is printed to stderr for a post-mortem).
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix = "test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;  // path() + "/" + name

    // Creates the folder (and its parents) inside this one with `mode`; returns its path.
    // Use a 0700 one for XDG_RUNTIME_DIR and another for HOME.
    std::string MakeDir(std::string_view name, mode_t mode = 0700) const;
    // Writes `bytes` exactly to a file inside this folder; returns its path.
    std::string WriteFile(std::string_view name, std::string_view bytes) const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
// The whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);

}  // namespace zt_test
