#ifndef TAVRIN_DISPLAY_CHECK_H
#define TAVRIN_DISPLAY_CHECK_H

#include <string>

// Whether the video programs' windows can be shown. Without a display the window toolkit would
// abort the program with a message of its own; this says instead, in one line on standard
// error, what is missing and how to run program on a machine without a screen (xvfb-run).
// A window platform the user chose (QT_QPA_PLATFORM) or a Wayland session is trusted.
bool display_available(const std::string& program);

#endif
