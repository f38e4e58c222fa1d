#ifndef TAVRIN_TESTS_GST_TEST_SUPPORT_H
#define TAVRIN_TESTS_GST_TEST_SUPPORT_H

// What the plugin's tests share: GStreamer started once with the plugin's elements registered
// in the process (no plugin path needed), elements made with properties given as gst-launch
// text, and the messages their bus received.

#include "elements.h"

#include <gst/gst.h>

#include <string>
#include <utility>
#include <vector>

namespace gst_test {

// Starts GStreamer and registers the elements, once per process. Criticals and warnings abort
// the test, as gst_check_init makes them (its header, with libcheck's macros, does not mix with
// C++'s standard headers).
inline void init() {
    static const bool done = [] {
        // The build's own registry unless the caller chose one.
        g_setenv("GST_REGISTRY", TAVRIN_GST_REGISTRY, FALSE);
        gst_init(nullptr, nullptr);
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
        return gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "tavrin", "Tavrin elements",
                                          tavrin_gst_register_elements, "0", GST_LICENSE_UNKNOWN, "Tavrin", "Tavrin",
                                          "Tavrin") != FALSE;
    }();
    (void)done;
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// A new element of `factory` with the properties set from text, as gst-launch sets them.
inline GstElement* make_element(const char* factory, const Properties& properties = {}) {
    init();
    GstElement* element = gst_element_factory_make(factory, nullptr);
    for (const auto& [name, value] : properties) gst_util_set_object_arg(G_OBJECT(element), name.c_str(), value.c_str());
    return element;
}

// The text of the first message of `type` (an error or a warning) waiting on the bus; empty
// when there is none.
inline std::string pop_message(GstBus* bus, GstMessageType type) {
    GstMessage* message = gst_bus_pop_filtered(bus, type);
    if (message == nullptr) return {};
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (type == GST_MESSAGE_ERROR) gst_message_parse_error(message, &error, &debug);
    else gst_message_parse_warning(message, &error, &debug);
    std::string text = error->message;
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    return text;
}

}  // namespace gst_test

#endif
