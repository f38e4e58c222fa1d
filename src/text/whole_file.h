#ifndef TAVRIN_SRC_TEXT_WHOLE_FILE_H
#define TAVRIN_SRC_TEXT_WHOLE_FILE_H

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace tavrin::text {

// A file that write_whole could not write; what() is the system's reason.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a file whole or not at all, so that a reader never sees half of it and a failed run
// keeps the earlier file: `fill` writes the contents into a fresh file beside `path` (named
// for this process, so parallel writers never share one) and returns false when a write
// failed (errno set); that file then replaces `path`. Throws WriteError, leaving nothing.
void write_whole(const std::filesystem::path& path, const std::function<bool(std::FILE*)>& fill);

}  // namespace tavrin::text

#endif
