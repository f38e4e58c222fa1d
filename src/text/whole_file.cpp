/*
 * Writes a file whole or not at all: fill writes into a hidden temporary beside the target, named
 * by process id and a per-process counter. Only when fill and fclose both succeed does a rename
 * put it over the target; otherwise the temporary is removed and WriteError thrown.
 */
#include "whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tavrin::text {

namespace fs = std::filesystem;

namespace {

// A name beside `path` that no other writer of this process or another picks.
fs::path temporary_beside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

}  // namespace

void write_whole(const fs::path& path, const std::function<bool(std::FILE*)>& fill) {
    const fs::path temporary = temporary_beside(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw WriteError(std::strerror(errno));
    const bool written = fill(file);
    // errno is taken right after fill, before fclose can change it; a close failure's errno is
    // used only when fill itself succeeded.
    int write_errno = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && written) write_errno = errno;
    std::error_code ec;
    if (!written || !closed) {
        fs::remove(temporary, ec);
        throw WriteError(std::strerror(write_errno));
    }
    // Renaming within one folder replaces the target in one step, so readers see either the old
    // file or the new one.
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw WriteError(ec.message());
    }
}

}  // namespace tavrin::text
