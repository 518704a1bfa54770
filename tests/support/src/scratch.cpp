/*
 * Gives tests a temporary folder that is removed with its object, plus helpers to write and read
 * whole files. The path is fixed at construction, and the other methods build names below it.
 */
#include "zt_test/scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "zt_test/wait.h"

namespace zt_test {

ScratchDir::ScratchDir(std::string_view prefix) {
    std::string pattern = "/tmp/zt-" + std::string(prefix) + ".XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw Failure("cannot create a scratch folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    const char* keep = std::getenv("ZT_KEEP_SCRATCH");
    // Only the exact value 1 keeps the folder, for a look after the test.
    if (keep && std::string_view(keep) == "1") {
        std::fprintf(stderr, "zt_test: kept %s\n", path_.c_str());
        return;
    }
    std::error_code ignored;
    // The error_code form does not throw, as a destructor must not.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::operator/(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::string ScratchDir::MakeDir(std::string_view name, mode_t mode) const {
    const std::string dir = *this / name;
    std::error_code error;
    // Creates missing parents too and accepts a folder that exists; the mode is applied to the
    // last folder only.
    std::filesystem::create_directories(dir, error);
    // chmod, not mkdir's mode: the umask must not loosen or tighten what the caller asked for.
    if (error || chmod(dir.c_str(), mode) != 0)
        throw Failure("cannot create folder " + dir);
    return dir;
}

std::string ScratchDir::WriteFile(std::string_view name, std::string_view bytes) const {
    const std::string file = *this / name;
    // Qualified because the member of the same name hides the free function.
    zt_test::WriteFile(file, bytes);
    return file;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors that the stream's destructor would swallow; a failed
    // open is caught as well.
    if (!out.flush()) throw Failure("cannot write " + path);
}

// A file that cannot be opened reads as empty, with no error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zt_test
