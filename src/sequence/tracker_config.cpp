/*
 * Keeps one table of tracker settings (key, help, member pointer, range, stage) and drives
 * parsing, range checks, printing and tracker building from it. parse_tracker_config reads TOML
 * onto a base config, so keys left out keep the base's values, and each key is checked as it is
 * stored. Three settings come as a frame count and a seconds pair. A frame count given alone
 * zeroes its seconds value, and at_frame_rate later turns the remaining seconds into frames once a
 * frame rate is known.
 */
#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/tracker_config.h>

#include "text_fields.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>

namespace tavrin {

namespace {

using C = TrackerConfig;

// Merges several lambdas into one visitor, so std::visit runs the lambda whose member-pointer type
// matches the variant's alternative.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Rounds to the nearest frame and caps at the largest int; for example 2.5 seconds at 30 fps gives
// 75 frames.
int frames_at(double seconds, double frame_rate) {
    const double frames = std::round(seconds * frame_rate);
    return frames >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(frames);
}

// A float as TOML: shortest exact digits, always with a decimal point or exponent.
template <typename Number>
std::string toml_float(Number value) {
    // 32 characters hold the shortest form of any float or double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A value of 3.0 prints as "3", which TOML would read as an integer, so ".0" is added; "0.5"
    // and "1e+20" are left as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Stores node's value in config's member, or says why it does not fit.
std::string assign(TrackerConfig& config, const ConfigField::Member& member, const toml::node& node) {
    // Each lambda returns the reason without the key, or an empty string once stored; the caller
    // puts the key in front.
    return std::visit(
        Overloaded{
            [&](bool C::*field) -> std::string {
                // Only a TOML boolean passes, so 1 or "true" is refused.
                if (const auto value = node.value_exact<bool>()) {
                    config.*field = *value;
                    return {};
                }
                return "must be true or false";
            },
            [&](int C::*field) -> std::string {
                // value_exact refuses TOML floats, so 3.0 is reported as not an integer even
                // though it is whole.
                const auto value = node.value_exact<std::int64_t>();
                if (!value) return "must be an integer";
                // For example 3000000000 is a valid TOML integer but does not fit an int.
                if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
                    return "is out of range";
                config.*field = static_cast<int>(*value);
                return {};
            },
            [&](float C::*field) -> std::string {
                const auto value = node.value<double>();  // integers are taken as well
                // Finiteness is tested after narrowing, so a double such as 1e300 that becomes
                // infinite as a float is refused rather than stored.
                if (!value || !std::isfinite(static_cast<float>(*value))) return "must be a finite number";
                config.*field = static_cast<float>(*value);
                return {};
            },
            [&](double C::*field) -> std::string {
                const auto value = node.value<double>();
                if (!value || !std::isfinite(*value)) return "must be a finite number";
                config.*field = *value;
                return {};
            },
        },
        member);
}

}  // namespace

namespace {

// Each setting's range: the tracker would clamp a value below its bound without a word, and a
// value it cannot mean (a probability above 1, a negative count) would silently change nothing
// or everything. Scores are not bounded above: some detectors' scores are not probabilities.
constexpr double kAny = std::numeric_limits<double>::infinity();
// Longer gaps than this are not a sequence's gaps but separate sequences.
constexpr double kLongestGap = 100000;

}  // namespace

const std::vector<ConfigField>& config_fields() {
    // Built once on first use. Its order is the order format_tracker_config prints and
    // config_problem checks, and keys are looked up in it by name.
    static const std::vector<ConfigField> fields = {
        {"score_threshold", "detections scoring above it start and match tracks; those between 0.1 and it only feed the low-score pass", &C::score_threshold, {0, kAny}},
        {"max_age", "frames a track survives without a match, where the frame rate is unknown or max_age_seconds is 0", &C::max_age, {1, kAny}},
        {"max_age_seconds", "max_age in seconds, used instead of it where the frame rate is known (0: unset)", &C::max_age_seconds, {0, 3600}},
        {"min_hits", "consecutive matches before a track is reported", &C::min_hits, {1, kAny}},
        {"iou_threshold", "least overlap (IoU; GIoU in the later passes) of a match", &C::iou_threshold, {0, 1}},
        {"lookback_frames", "frames between the two observations that give a track's direction", &C::lookback_frames, {0, kAny}},
        {"direction_weight", "weight of direction consistency in the first matching pass", &C::direction_weight, {0, kAny}},
        {"low_score_pass", "match the detections scoring between 0.1 and score_threshold to unmatched tracks", &C::low_score_pass, {}},
        {"track_start_threshold", "least score of a detection that starts a track (0: any above score_threshold)", &C::track_start_threshold, {0, kAny}},
        {"max_prediction_frames", "frames an unmatched track stays reported (if its confidence holds)", &C::max_prediction_frames, {0, kAny}},
        {"max_prediction_seconds", "max_prediction_frames in seconds, used instead of it where the frame rate is known (0: unset)", &C::max_prediction_seconds, {0, 3600}},
        {"confidence_decay", "confidence an unmatched track loses per frame", &C::confidence_decay, {0, 1}},
        {"min_confidence", "least decayed confidence of a reported unmatched track", &C::min_confidence, {0, 1}},
        {"hit_streak_decay", "a missed frame shortens a track's hit streak by one", &C::hit_streak_decay, {}},
        {"stable_hit_streak", "hit streak that makes a track stable", &C::stable_hit_streak, {0, kAny}},
        {"stable_max_missed", "frames a stable track stays reported without a match", &C::stable_max_missed, {0, kAny}},
        {"confirmed_max_missed", "frames a confirmed track (min_hits reached) stays reported without a match", &C::confirmed_max_missed, {0, kAny}},
        {"default_class", "class of rows whose class field is missing or negative", &C::default_class, {0, kAny}, ConfigStage::Reading},
        {"interpolate", "fill each track's gaps of at most this many frames (0: off), where the frame rate is unknown or interpolate_seconds is 0", &C::interpolate, {0, kLongestGap}, ConfigStage::Offline},
        {"interpolate_seconds", "interpolate in seconds, used instead of it where the frame rate is known (0: unset)", &C::interpolate_seconds, {0, 3600}, ConfigStage::Offline},
        {"smoothing", "smooth each track offline, filling the gaps that interpolate allows: ratio of detection noise to motion noise (0: off, straight lines)", &C::smoothing, {0, 1e9, " (0: off)"}, ConfigStage::Offline},
        {"max_bad_lines", "a detection file with more bad lines than this fails (-1: no limit)", &C::max_bad_lines, {-1, kAny, " (-1: no limit)"}, ConfigStage::Reading},
    };
    return fields;
}

const std::vector<TimeSetting>& time_settings() {
    // Each entry pairs a frame-count key and member with its seconds key and member; both helpers
    // below walk these pairs.
    static const std::vector<TimeSetting> settings = {
        {"max_age", "max_age_seconds", &C::max_age, &C::max_age_seconds},
        {"max_prediction_frames", "max_prediction_seconds", &C::max_prediction_frames, &C::max_prediction_seconds},
        {"interpolate", "interpolate_seconds", &C::interpolate, &C::interpolate_seconds},
    };
    return settings;
}

void keep_given_frame_counts(TrackerConfig& config, const std::function<bool(const std::string& key)>& given) {
    // A frame count given without its seconds key wins: the seconds value, perhaps set by the
    // base, is zeroed so at_frame_rate cannot override it. For example, a file with only max_age =
    // 50 keeps 50 frames even when the base had max_age_seconds = 2.
    for (const TimeSetting& setting : time_settings())
        if (given(setting.frames_key) && !given(setting.seconds_key)) config.*setting.seconds = 0.0;
}

TrackerConfig at_frame_rate(const TrackerConfig& config, std::optional<double> frame_rate) {
    TrackerConfig resolved = config;
    // A missing, zero, negative or NaN rate leaves the config unchanged; the negated comparison
    // also catches NaN.
    if (!frame_rate || !(*frame_rate > 0.0)) return resolved;
    for (const TimeSetting& setting : time_settings()) {
        double& seconds = resolved.*setting.seconds;
        // A positive seconds value replaces the frame count; for example, interpolate_seconds 0.4
        // at 25 fps sets interpolate to 10.
        if (seconds > 0.0) resolved.*setting.frames = frames_at(seconds, *frame_rate);
        // Zeroing every seconds value leaves a config of frame counts only, so resolving it a
        // second time changes nothing.
        seconds = 0.0;
    }
    return resolved;
}

namespace {

// A bound as a person writes it: 100000, 0.5.
std::string number_text(double value) {
    // Whole values below 1e15 print as integers (100000 rather than 100000.0); others go through
    // toml_float, as 0.5 does.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
    return toml_float(value);
}

// What is wrong with one setting's value, or empty.
std::string setting_problem(const TrackerConfig& config, const ConfigField& field) {
    const ConfigField::Range& range = field.range;
    // Every member type is read as a double, so one comparison serves all settings.
    const double value = std::visit([&](auto member) { return static_cast<double>(config.*member); }, field.member);
    if (value >= range.least && value <= range.most) return {};
    const std::string name(field.key);
    // A range with no upper bound reads "N or more", and the note is added in both forms; for
    // example, max_age 0 gives "max_age must be 1 or more".
    if (range.most == kAny) return name + " must be " + number_text(range.least) + " or more" + range.note;
    return name + " must be between " + number_text(range.least) + " and " + number_text(range.most) + range.note;
}

}  // namespace

std::string config_problem(const TrackerConfig& config) {
    for (const ConfigField& field : config_fields()) {
        // Only the first failing setting, in table order, is reported.
        if (std::string problem = setting_problem(config, field); !problem.empty()) return problem;
    }
    return {};
}

ocsort::OCSort make_tracker(const TrackerConfig& config) {
    // The association cost is fixed to "giou" here rather than taken from the config.
    ocsort::OCSort tracker(config.score_threshold, config.max_age, config.min_hits, config.iou_threshold,
                           config.lookback_frames, "giou", config.direction_weight, config.low_score_pass,
                           ocsort::OCSort::IdCounter::Own);
    tracker.setTraceOutput(nullptr);
    tracker.track_start_threshold = config.track_start_threshold;
    tracker.setPredictionTrackingParameters(config.max_prediction_frames, config.confidence_decay,
                                            config.min_confidence, config.hit_streak_decay, config.stable_hit_streak,
                                            config.stable_max_missed, config.confirmed_max_missed);
    return tracker;
}

TrackerConfig parse_tracker_config(const std::string& text, const std::string& source, const TrackerConfig& base) {
    toml::table table;
    try {
        table = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        // A TOML syntax error becomes an InputError at the line where the parser places the
        // error's start.
        throw InputError(located_message(source, static_cast<long>(e.source().begin.line),
                                         std::string(e.description())));
    }
    TrackerConfig config = base;
    // The first unknown key, wrongly typed value or out-of-range value stops parsing, and the
    // error carries that key's line.
    for (const auto& [key, node] : table) {
        const auto& fields = config_fields();
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [name = key.str()](const ConfigField& f) { return name == f.key; });
        const long line = static_cast<long>(node.source().begin.line);
        if (field == fields.end())
            throw InputError(located_message(source, line, "unknown setting '" + std::string(key.str()) + "'"));
        const std::string problem = assign(config, field->member, node);
        if (!problem.empty()) throw InputError(located_message(source, line, std::string(key.str()) + " " + problem));
        // The range is checked right after storing so the error can name this key's line; base
        // values for keys the file leaves out are not checked here.
        if (const std::string range = setting_problem(config, *field); !range.empty())
            throw InputError(located_message(source, line, range));
    }
    // This runs after every key is read, so whether a seconds key was given is known whatever
    // order the keys appear in.
    keep_given_frame_counts(config, [&](const std::string& key) { return table.contains(key); });
    return config;
}

TrackerConfig read_tracker_config(const std::string& path, const TrackerConfig& base) {
    return parse_tracker_config(text::read_input(path), path, base);
}

std::string config_value_text(const TrackerConfig& config, const ConfigField& field) {
    return std::visit(Overloaded{
                          [&](bool C::*m) { return std::string(config.*m ? "true" : "false"); },
                          [&](int C::*m) { return std::to_string(config.*m); },
                          [&](float C::*m) { return toml_float(config.*m); },
                          [&](double C::*m) { return toml_float(config.*m); },
                      },
                      field.member);
}

std::string format_tracker_config(const TrackerConfig& config) {
    // Each setting is written as a "key = value" line with its help as a comment above it, in the
    // same value forms that assign accepts.
    std::string out = "# tavrin tracker configuration (TOML; every key is optional)\n";
    for (const ConfigField& field : config_fields()) {
        out += "\n# ";
        out += field.help;
        out += '\n';
        out += field.key;
        out += " = ";
        out += config_value_text(config, field);
        out += '\n';
    }
    return out;
}

}  // namespace tavrin
