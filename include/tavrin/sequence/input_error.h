#ifndef TAVRIN_SEQUENCE_INPUT_ERROR_H
#define TAVRIN_SEQUENCE_INPUT_ERROR_H

#include <stdexcept>
#include <string>

namespace tavrin {

// A file that cannot be used as input, for every reader of the tools (tavrin::eval's too):
// what() reads "file:line: problem" (or "file: problem" when no single line is at fault),
// ready to show as is.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// "file:line: problem", or "file: problem" for line 0.
inline std::string located_message(const std::string& file, long line, const std::string& problem) {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + problem;
}

}  // namespace tavrin

#endif
