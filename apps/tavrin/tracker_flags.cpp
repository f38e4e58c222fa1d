/*
 * Maps every tracker config field to a command-line option and back again. add_tracker_flags
 * registers one option per entry of config_fields(), each bound to the matching member of a flags
 * struct. resolve_tracker_config later copies over the defaults and the config file only those
 * members whose option was counted on the command line. Both go through flag_names, so the option
 * looked up is the one that was registered.
 */
#include "tracker_flags.h"

#include <tavrin/sequence/input_error.h>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace {

// The flag of a config key: "max_age" -> "--max-age"; the class gets the short name.
std::string flag_names(const std::string& key) {
    if (key == "default_class") return "--class,--default-class";
    std::string flag = "--" + key;
    std::replace(flag.begin(), flag.end(), '_', '-');
    return flag;
}

}  // namespace

void add_tracker_flags(CLI::App& cmd, tavrin::TrackerConfig& flags) {
    const tavrin::TrackerConfig defaults;
    for (const tavrin::ConfigField& field : tavrin::config_fields()) {
        std::visit(
            [&](auto member) {
                // The variant holds a pointer to a member of the field's own type, so CLI11 parses
                // straight into that member with the right type.
                CLI::Option* option = cmd.add_option(flag_names(field.key), flags.*member, field.help);
                option->default_str(tavrin::config_value_text(defaults, field))->group("Tracker settings");
                if constexpr (std::is_same_v<decltype(member), bool tavrin::TrackerConfig::*>) option->type_name("BOOL");
            },
            field.member);
    }
}

tavrin::TrackerConfig resolve_tracker_config(const std::string& config_file, const tavrin::TrackerConfig& flags,
                                             const CLI::App& cmd) {
    tavrin::TrackerConfig config;
    if (!config_file.empty()) config = tavrin::read_tracker_config(config_file, config);
    const auto given = [&](const std::string& key) {
        // get_option takes a single name, so for "--class,--default-class" the part before the
        // comma, "--class", is looked up.
        return cmd.get_option(flag_names(key).substr(0, flag_names(key).find(',')))->count() > 0;
    };
    for (const tavrin::ConfigField& field : tavrin::config_fields()) {
        if (!given(field.key)) continue;
        std::visit([&](auto member) { config.*member = flags.*member; }, field.member);
    }
    // Gets the same given test, so that it can tell which frame counts the command line gave.
    tavrin::keep_given_frame_counts(config, given);
    if (const std::string problem = tavrin::config_problem(config); !problem.empty()) throw tavrin::InputError(problem);
    return config;
}
