/*
 * Bridges Python keyword arguments and the library's TrackerConfig table. config_from_kwargs looks
 * each key up in config_fields, assigns it through the field's member pointer with Python type
 * checks, then applies keep_given_frame_counts and the config_problem range check. config_dict,
 * config_arguments and settings_doc walk the same table in its order to show values back. The
 * Settings value picks the keys on offer: File offers every field, and Tracker hides the keys that
 * file_only lists, so all four functions see the same subset.
 */
#include "config.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

namespace py = pybind11;
using tavrin::ConfigField;
using tavrin::TrackerConfig;

namespace tavrin_python {

namespace {

// Settings about whole files rather than the tracker: a Tracker, fed frame by frame, has no
// frame rate, interpolation or file to read.
bool file_only(std::string_view key) {
    // Matched by key text: any key not listed here is offered to a Tracker as well.
    for (std::string_view k : {"max_age_seconds", "max_prediction_seconds", "default_class", "interpolate",
                               "interpolate_seconds", "smoothing", "max_bad_lines"})
        if (key == k) return true;
    return false;
}

bool offered(const ConfigField& field, Settings settings) {
    // Under Settings::File every field passes. Under Settings::Tracker only the keys that
    // file_only does not list pass.
    return settings == Settings::File || !file_only(field.key);
}

// The shortest text that reads back as the same number: 0.3, not 0.30000001192092896.
template <typename Number>
std::string number_text(Number v) {
    // to_chars without a precision gives the shortest text that parses back to the same value. 32
    // characters hold the longest such text for a double, which is about 24.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

// Python literal text for each member type, with bools written as True and False, so
// config_arguments produces text that Python reads back.
struct ValueText {
    const TrackerConfig& c;
    std::string operator()(bool TrackerConfig::*m) const { return c.*m ? "True" : "False"; }
    std::string operator()(int TrackerConfig::*m) const { return std::to_string(c.*m); }
    std::string operator()(float TrackerConfig::*m) const { return number_text(c.*m); }
    std::string operator()(double TrackerConfig::*m) const { return number_text(c.*m); }
};

// A float shown as Python shows it: 0.3 for the float nearest 0.3.
py::object python_value(const TrackerConfig& c, const ConfigField::Member& member) {
    return std::visit(
        [&](auto m) -> py::object {
            // A float is first written in its shortest form and then parsed as a double. So 0.3f,
            // which is 0.30000001192092896 as a double, reaches Python as 0.3. Ints, doubles and
            // bools are cast as they are.
            if constexpr (std::is_same_v<std::decay_t<decltype(c.*m)>, float>)
                return py::float_(std::stod(number_text(c.*m)));
            else return py::cast(c.*m);
        },
        member);
}

// Sets one member from a Python value of the member's type; bools are refused as numbers.
struct Assign {
    TrackerConfig& c;
    const std::string& key;
    py::handle value;

    void operator()(bool TrackerConfig::*m) const {
        py::detail::make_caster<bool> caster;
        // With conversion off, only a real bool loads, so 1 or "yes" raise TypeError.
        if (!caster.load(value, false)) throw py::type_error(key + " must be True or False");
        c.*m = py::detail::cast_op<bool>(caster);
    }
    void operator()(int TrackerConfig::*m) const {
        py::detail::make_caster<int> caster;
        // Python's bool is a subclass of int, so True is refused explicitly. With conversion off,
        // floats such as 3.0 and ints beyond 32 bits also fail the load.
        if (py::isinstance<py::bool_>(value) || !caster.load(value, false))
            throw py::type_error(key + " must be an integer that fits in 32 bits");
        c.*m = py::detail::cast_op<int>(caster);
    }
    void operator()(float TrackerConfig::*m) const { c.*m = static_cast<float>(finite(value)); }
    void operator()(double TrackerConfig::*m) const { c.*m = finite(value); }

    double finite(py::handle v) const {
        py::detail::make_caster<double> caster;
        // Conversion is on here, so ints and other number objects load as doubles; bools are still
        // refused.
        if (py::isinstance<py::bool_>(v) || !caster.load(v, true)) throw py::type_error(key + " must be a number");
        const double d = py::detail::cast_op<double>(caster);
        // Finiteness is tested after narrowing to float, so doubles are held to float's range too.
        // For example, 1e39 becomes an infinity as a float and raises ValueError.
        if (!std::isfinite(static_cast<float>(d))) throw py::value_error(key + " must be a finite number");
        return d;
    }
};

// Returns null both for an unknown key and for a file-only key under Settings::Tracker, so both
// are reported as an unexpected keyword.
const ConfigField* find_field(const std::string& key, Settings settings) {
    for (const ConfigField& f : tavrin::config_fields())
        if (key == f.key && offered(f, settings)) return &f;
    return nullptr;
}

}  // namespace

TrackerConfig config_from_kwargs(const py::kwargs& kwargs, Settings settings) {
    TrackerConfig config;
    for (const auto& [key_object, value] : kwargs) {
        const std::string key = py::str(key_object);
        const ConfigField* field = find_field(key, settings);
        if (field == nullptr) throw py::type_error("unexpected keyword argument '" + key + "'");
        // Each given key is set on a fresh default config; keys that are not given keep their
        // defaults.
        std::visit(Assign{config, key, value}, field->member);
    }
    // Runs after every assignment so that it sees which keys were given. For example, max_age=10
    // without max_age_seconds clears the seconds, so the count of 10 frames applies.
    tavrin::keep_given_frame_counts(config, [&](const std::string& key) { return kwargs.contains(key); });
    // The range check of the command line and config files: a Tracker's params never say what
    // the library would not use.
    const std::string problem = tavrin::config_problem(config);
    // Checked last, on the whole config, with the same message the command line and config files
    // give.
    if (!problem.empty()) throw py::value_error(problem);
    return config;
}

py::dict config_dict(const TrackerConfig& config, Settings settings) {
    py::dict out;
    for (const ConfigField& f : tavrin::config_fields())
        if (offered(f, settings)) out[f.key] = python_value(config, f.member);
    return out;
}

std::string config_arguments(const TrackerConfig& config, Settings settings) {
    std::string out;
    for (const ConfigField& f : tavrin::config_fields()) {
        if (!offered(f, settings)) continue;
        if (!out.empty()) out += ", ";
        out += std::string(f.key) + "=" + std::visit(ValueText{config}, f.member);
    }
    return out;
}

std::string settings_doc(Settings settings) {
    // The defaults shown come from a default-constructed TrackerConfig. Each line is indented four
    // spaces to sit under a docstring's Parameters heading.
    const TrackerConfig defaults;
    std::string out;
    for (const ConfigField& f : tavrin::config_fields()) {
        if (!offered(f, settings)) continue;
        out += "    " + std::string(f.key) + " (default " + std::visit(ValueText{defaults}, f.member) + "): " +
               f.help + "\n";
    }
    return out;
}

}  // namespace tavrin_python
