#ifndef TAVRIN_GST_CONFIG_PROPERTIES_H
#define TAVRIN_GST_CONFIG_PROPERTIES_H

// Settings of the one settings table (tavrin::config_fields()) as GObject properties: key
// "max_age" is property "max-age", of the member's type, with TrackerConfig's default. An
// element installs the settings of one stage, so a new row of the table is a new property of
// every element that takes its stage, with no other change.

#include <tavrin/sequence/tracker_config.h>

#include <glib-object.h>

#include <string>
#include <vector>

namespace tavrin_gst {

// Property ids of the table's settings: first_config_property + the row's index.
constexpr guint kFirstConfigProperty = 100;

// The properties' values as set on one element, and which of them were set at all.
struct ConfigProperties {
    tavrin::TrackerConfig values;
    std::vector<bool> set = std::vector<bool>(tavrin::config_fields().size(), false);
};

// "max_age" -> "max-age".
std::string property_name(const tavrin::ConfigField& field);

// Installs one property per setting of `stage`. The ranges span the type: a value out of a
// setting's range reaches the element, which reports it on the bus (see range_problem), where
// GObject would only print a warning and keep the old value.
void install_config_properties(GObjectClass* klass, tavrin::ConfigStage stage);

// What an element is told through its properties: one file (its own property, id
// kPathProperty) and the table's settings. Set from the application's thread and read when
// the element starts, so under the object lock.
struct ElementSettings {
    std::string path;
    ConfigProperties table;
};
constexpr guint kPathProperty = 1;

// The path property: a string, changed only while the element is stopped.
void install_path_property(GObjectClass* klass, const char* name, const char* blurb);

// GObject's set_property and get_property over an element's settings.
void set_settings_property(GObject* object, ElementSettings& settings, guint id, const GValue* value, GParamSpec* pspec);
void get_settings_property(GObject* object, const ElementSettings& settings, guint id, GValue* value,
                           GParamSpec* pspec);
// A copy taken under the object lock, for the element's start.
ElementSettings settings_snapshot(GObject* object, const ElementSettings& settings);

// Installs an element's properties (the path property `path_name`, then the table's settings of
// `stage`) and the set_property and get_property that keep them in `settings_of(object)`.
template <ElementSettings& (*settings_of)(GObject*)>
void install_element_settings(GObjectClass* klass, const char* path_name, const char* path_blurb,
                              tavrin::ConfigStage stage) {
    klass->set_property = [](GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
        set_settings_property(object, settings_of(object), id, value, pspec);
    };
    klass->get_property = [](GObject* object, guint id, GValue* value, GParamSpec* pspec) {
        get_settings_property(object, settings_of(object), id, value, pspec);
    };
    install_path_property(klass, path_name, path_blurb);
    install_config_properties(klass, stage);
}

// The settings a run uses, with the precedence of tavrin track: defaults, then the TOML file
// (when not empty), then the properties that were set; a frame count given without its seconds
// wins over them. `named_seconds` receives the keys of the settings in seconds that the file or
// a property gives a non-zero value. Throws tavrin::InputError for an unusable file.
tavrin::TrackerConfig resolve_config(const ConfigProperties& properties, const std::string& config_file,
                                     std::vector<std::string>& named_seconds);

// What is out of range among the settings of `stage` (the ranges of tavrin::config_problem, which
// tavrin track refuses too), as a message naming the property; empty when nothing is.
std::string range_problem(const tavrin::TrackerConfig& config, tavrin::ConfigStage stage);

}  // namespace tavrin_gst

#endif
