/*
 * Turns each row of the shared settings table into a GObject property and back. The row at index i
 * becomes property id kFirstConfigProperty + i, named by its key with dashes, typed by the member
 * it points to, with TrackerConfig's value as its default. set_settings_property and
 * get_settings_property move values between GValues and ElementSettings under the object lock,
 * marking each row that was set, and settings_snapshot copies them under the same lock when the
 * element starts. resolve_config then stacks defaults, the TOML file and the set properties, and
 * range_problem checks one stage's settings and names the property in its message.
 */
#include "config_properties.h"

#include <tavrin/sequence/input_error.h>

#include <gst/gst.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavrin_gst {

namespace {

using tavrin::ConfigField;
using tavrin::TrackerConfig;

// The plain type a member pointer reaches in a TrackerConfig (int for an int TrackerConfig::*
// member), so that the visitors below can pick a branch with if constexpr.
template <typename Member>
using ValueOf = std::remove_reference_t<decltype(std::declval<TrackerConfig&>().*std::declval<Member>())>;

// The subtraction is unsigned, so id >= kFirstConfigProperty is checked first: ids below 100, such
// as kPathProperty (1), give nullptr instead of wrapping round to a huge index. With the first id
// at 100, id 103 gives row 3 when the table has more than 3 rows.
const ConfigField* field_of(guint id) {
    const auto& fields = tavrin::config_fields();
    if (id < kFirstConfigProperty || id - kFirstConfigProperty >= fields.size()) return nullptr;
    return &fields[id - kFirstConfigProperty];
}

// The value as a number, to find the seconds settings in use (not 0); nullopt for switches.
std::optional<double> numeric_value(const TrackerConfig& config, const ConfigField& field) {
    return std::visit(
        [&](auto member) -> std::optional<double> {
            // Switches have no numeric value, while int, float and double values all widen to
            // double.
            if constexpr (std::is_same_v<ValueOf<decltype(member)>, bool>) return std::nullopt;
            else return static_cast<double>(config.*member);
        },
        field.member);
}

GParamSpec* param_spec(const ConfigField& field, const TrackerConfig& defaults) {
    // G_PARAM_STATIC_STRINGS makes GObject keep the name pointer as given, and property_name
    // returns a temporary, so the name is interned to make it live for the whole process.
    const char* name = g_intern_string(property_name(field).c_str());
    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    return std::visit(
        [&](auto member) -> GParamSpec* {
            using T = ValueOf<decltype(member)>;
            const T value = defaults.*member;
            // Each member type gets its own GParamSpec kind, and its range spans the whole type so
            // that GObject never refuses a value; range_problem does the checking when the element
            // starts.
            if constexpr (std::is_same_v<T, bool>)
                return g_param_spec_boolean(name, field.key, field.help, value, flags);
            else if constexpr (std::is_same_v<T, int>)
                return g_param_spec_int(name, field.key, field.help, G_MININT, G_MAXINT, value, flags);
            else if constexpr (std::is_same_v<T, float>)
                return g_param_spec_float(name, field.key, field.help, -G_MAXFLOAT, G_MAXFLOAT, value, flags);
            else
                return g_param_spec_double(name, field.key, field.help, -G_MAXDOUBLE, G_MAXDOUBLE, value, flags);
        },
        field.member);
}

bool is_seconds(const ConfigField& field) {
    const auto& settings = tavrin::time_settings();
    // The keys are C strings, so they are compared by text, because comparing the pointers would
    // not match equal text held at different addresses.
    return std::any_of(settings.begin(), settings.end(),
                       [&](const tavrin::TimeSetting& t) { return std::string(t.seconds_key) == field.key; });
}

// The table's setting of a property id; nullptr (with GObject's warning unless it is the path).
const ConfigField* settings_field(GObject* object, guint id, GParamSpec* pspec) {
    const ConfigField* field = field_of(id);
    // The caller handles the path property itself, so it alone gets no invalid-id warning.
    if (field == nullptr && id != kPathProperty) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return field;
}

}  // namespace

std::string property_name(const ConfigField& field) {
    std::string name = field.key;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Ids come from the row's index in the whole table, not in this stage, so one element's ids can
// have gaps (rows 0 and 2 of a stage give ids 100 and 102), and the set and get functions can map
// an id straight to its row.
void install_config_properties(GObjectClass* klass, tavrin::ConfigStage stage) {
    const TrackerConfig defaults;
    const auto& fields = tavrin::config_fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].stage != stage) continue;
        g_object_class_install_property(klass, kFirstConfigProperty + static_cast<guint>(i),
                                        param_spec(fields[i], defaults));
    }
}

void install_path_property(GObjectClass* klass, const char* name, const char* blurb) {
    g_object_class_install_property(
        klass, kPathProperty,
        g_param_spec_string(name, name, blurb, "",
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
}

void set_settings_property(GObject* object, ElementSettings& settings, guint id, const GValue* value,
                           GParamSpec* pspec) {
    const ConfigField* field = settings_field(object, id, pspec);
    // An unknown id has already been warned about, so this returns without taking the lock.
    if (id != kPathProperty && field == nullptr) return;
    GST_OBJECT_LOCK(object);
    if (id == kPathProperty) {
        const gchar* path = g_value_get_string(value);
        // A NULL string from the GValue is stored as the empty path.
        settings.path = path ? path : "";
    } else {
        std::visit(
            [&](auto member) {
                using T = ValueOf<decltype(member)>;
                T& v = settings.table.values.*member;
                if constexpr (std::is_same_v<T, bool>) v = g_value_get_boolean(value) != FALSE;
                else if constexpr (std::is_same_v<T, int>) v = g_value_get_int(value);
                else if constexpr (std::is_same_v<T, float>) v = g_value_get_float(value);
                else v = g_value_get_double(value);
            },
            field->member);
        // Records that this row came from a property, so resolve_config lets it override the file
        // even when the value equals the default.
        settings.table.set[id - kFirstConfigProperty] = true;
    }
    GST_OBJECT_UNLOCK(object);
}

void get_settings_property(GObject* object, const ElementSettings& settings, guint id, GValue* value,
                           GParamSpec* pspec) {
    const ConfigField* field = settings_field(object, id, pspec);
    if (id != kPathProperty && field == nullptr) return;
    GST_OBJECT_LOCK(object);
    if (id == kPathProperty) {
        g_value_set_string(value, settings.path.c_str());
    } else {
        std::visit(
            [&](auto member) {
                using T = ValueOf<decltype(member)>;
                const T v = settings.table.values.*member;
                if constexpr (std::is_same_v<T, bool>) g_value_set_boolean(value, v);
                else if constexpr (std::is_same_v<T, int>) g_value_set_int(value, v);
                else if constexpr (std::is_same_v<T, float>) g_value_set_float(value, v);
                else g_value_set_double(value, v);
            },
            field->member);
    }
    GST_OBJECT_UNLOCK(object);
}

ElementSettings settings_snapshot(GObject* object, const ElementSettings& settings) {
    GST_OBJECT_LOCK(object);
    // Copying under the lock gives the streaming thread one consistent set of values while the
    // application thread may still be setting properties.
    ElementSettings copy = settings;
    GST_OBJECT_UNLOCK(object);
    return copy;
}

TrackerConfig resolve_config(const ConfigProperties& properties, const std::string& config_file,
                             std::vector<std::string>& named_seconds) {
    const auto& fields = tavrin::config_fields();
    TrackerConfig config;
    std::vector<bool> named(fields.size(), false);
    if (!config_file.empty()) {
        // The file is read over NaN seconds: a NaN left afterwards is a key the file does not
        // name (the reader takes finite numbers only), so that named and default settings can
        // be told apart.
        TrackerConfig probe;
        for (const ConfigField& field : fields) {
            if (const auto* seconds = std::get_if<double TrackerConfig::*>(&field.member))
                probe.*(*seconds) = std::numeric_limits<double>::quiet_NaN();
        }
        config = tavrin::read_tracker_config(config_file, probe);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (const auto* seconds = std::get_if<double TrackerConfig::*>(&fields[i].member)) {
                named[i] = !std::isnan(config.*(*seconds));
                // A seconds setting the file does not name goes back to TrackerConfig's default,
                // so no NaN is left in the result.
                if (!named[i]) config.*(*seconds) = TrackerConfig{}.*(*seconds);
            }
        }
    }
    // Set properties come last, so they win over both the defaults and the file.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!properties.set[i]) continue;
        std::visit([&](auto member) { config.*member = properties.values.*member; }, fields[i].member);
        named[i] = true;
    }
    // A frame count set alone wins over the seconds of the defaults or the file, as a flag does.
    tavrin::keep_given_frame_counts(config, [&](const std::string& key) {
        // Tells keep_given_frame_counts whether a key was set as a property, matching the row by
        // its key's text; a key with no row counts as not set.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (key == fields[i].key) return bool(properties.set[i]);
        return false;
    });
    named_seconds.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A seconds setting is listed only when the file or a property named it and its value is
        // non-zero. A file that sets a seconds key to 0 leaves it out, and so does a non-zero
        // default that nobody named.
        if (named[i] && is_seconds(fields[i]) && numeric_value(config, fields[i]).value_or(0.0) != 0.0)
            named_seconds.push_back(fields[i].key);
    }
    return config;
}

std::string range_problem(const TrackerConfig& config, tavrin::ConfigStage stage) {
    // The table's ranges, on this stage's settings only (a config file may hold the others,
    // which the element does not use), stated with the setting's key: named as the property.
    TrackerConfig stage_only;
    // Only this stage's members are copied, so the other stages' settings keep their defaults when
    // config_problem judges them.
    for (const ConfigField& field : tavrin::config_fields()) {
        if (field.stage == stage) std::visit([&](auto member) { stage_only.*member = config.*member; }, field.member);
    }
    const std::string problem = tavrin::config_problem(stage_only);
    for (const ConfigField& field : tavrin::config_fields()) {
        // The trailing space keeps key "max_age" from matching a message that begins with a longer
        // key. "max_age must be ..." becomes "max-age must be ...": substr(key.size() - 1) keeps
        // the space. A message that begins with no key is returned unchanged.
        const std::string key = std::string(field.key) + ' ';
        if (problem.compare(0, key.size(), key) == 0) return property_name(field) + problem.substr(key.size() - 1);
    }
    return problem;
}

}  // namespace tavrin_gst
