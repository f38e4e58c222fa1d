/*
 * Prefixes problems with their file and line, and turns a failure to read a whole file into an
 * InputError that names the path and the reason.
 */
#include <tavrin/sequence/input_error.h>

#include "read_input.h"
#include "text_fields.h"

namespace tavrin {

std::string located_message(const std::string& file, long line, const std::string& problem) {
    return text::location(file, line) + problem;
}

std::string read_input(const std::string& path) {
    try {
        return text::read_file(path);
    } catch (const text::ReadError& e) {
        throw InputError(located_message(path, 0, std::string("cannot read: ") + e.what()));
    }
}

}  // namespace tavrin
