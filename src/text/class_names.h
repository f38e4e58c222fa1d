#ifndef TAVRIN_SRC_TEXT_CLASS_NAMES_H
#define TAVRIN_SRC_TEXT_CLASS_NAMES_H

// The words for the class numbers of detection files: the start of the COCO numbering, which
// the detectors behind the bundled files use. One table for every program that names classes.

#include <iterator>
#include <string>

namespace tavrin {

inline constexpr const char* kClassNames[] = {"person", "bicycle", "car",   "motorcycle",
                                              "airplane", "bus",   "train", "truck"};
inline constexpr int kNamedClasses = static_cast<int>(std::size(kClassNames));

// The name of a class number, "unknown" for a number without one.
inline std::string class_name(int id) { return id >= 0 && id < kNamedClasses ? kClassNames[id] : "unknown"; }

}  // namespace tavrin

#endif
