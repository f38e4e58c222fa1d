#ifndef TAVRIN_SRC_SEQUENCE_READ_INPUT_H
#define TAVRIN_SRC_SEQUENCE_READ_INPUT_H

#include <string>

namespace tavrin {

// The whole file, as this layer's readers take it; InputError "<path>: cannot read: <reason>".
std::string read_input(const std::string& path);

}  // namespace tavrin

#endif
