/*
 * Decides, before any window opens, whether one can be shown, by checking the environment in
 * order: a chosen Qt platform, then a Wayland session when DISPLAY is unset, then a real
 * connection to the X display, closed again at once.
 */
#include "display_check.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>

namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool display_available(const std::string& program) {
    if (is_set("QT_QPA_PLATFORM")) {
        return true;
    }
    std::string problem;
    if (!is_set("DISPLAY")) {
        if (is_set("WAYLAND_DISPLAY")) {
            return true;
        }
        problem = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else if (Display* x = XOpenDisplay(nullptr)) {
        XCloseDisplay(x);
        return true;
    } else {
        // DISPLAY is known to be set and non-empty on this branch, so getenv does not return null
        // here.
        problem = std::string("cannot connect to the X display ") + std::getenv("DISPLAY");
    }
    std::cerr << "Error: no display to show the window on (" << problem
              << "); on a machine without a screen, run it under a virtual one: xvfb-run -a " << program
              << std::endl;
    return false;
}
