#ifndef TAVRIN_SEQUENCE_TRACKER_CONFIG_H
#define TAVRIN_SEQUENCE_TRACKER_CONFIG_H

#include <tavrin/OCsort.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin {

// Everything that decides the rows a sequence gets: the tracker's parameters and the
// tools' own options. The defaults here are the defaults of every tool; they were chosen on
// the development set (data/dev, three splits; scores in the README): tracks are reported in
// the frames where a detection matches them, and the offline smoother fills their gaps. Time
// settings are in seconds where the frame rate is known, in frames otherwise.
struct TrackerConfig {
    // Detections scoring above it start and match tracks; those between 0.1 and it only
    // feed the low-score pass.
    float score_threshold = 0.6f;
    // A track unmatched for more frames than this is dropped (1 s at 30 fps).
    int max_age = 30;
    // max_age in seconds; used instead of max_age when the frame rate is known. 0: unset.
    double max_age_seconds = 1.5;
    // Consecutive matches before a track is reported.
    int min_hits = 3;
    // Least overlap (IoU, GIoU in the later passes) of a match.
    float iou_threshold = 0.25f;
    // Frames between the two observations that give a track's direction.
    int lookback_frames = 3;
    // Weight of direction consistency in the first matching pass.
    float direction_weight = 0.2f;
    // Second matching pass with the low-score detections.
    // Off: on YOLOX-like scores (0.01..1) it cost 1.7 HOTA on MOT20-01.
    bool low_score_pass = false;
    // Least score of a detection that starts a track (0: any above score_threshold).
    float track_start_threshold = 0.0f;

    // Reporting: how long and how confidently an unmatched track stays reported. None of the
    // rules reports an unmatched track by default: it would repeat its last detection's box,
    // where the interpolation pass puts a better one.
    int max_prediction_frames = 0;
    double max_prediction_seconds = 0.0;
    float confidence_decay = 0.05f;
    float min_confidence = 0.1f;
    bool hit_streak_decay = true;
    int stable_hit_streak = 5;
    int stable_max_missed = 0;
    int confirmed_max_missed = 0;

    // Class of rows whose class field is missing or negative (benchmark files carry -1).
    int default_class = 0;
    // Fill each track's gaps of at most this many frames (every gap that max_age leaves); 0: off.
    int interpolate = 30;
    double interpolate_seconds = 1.5;
    // Offline: smooth each finished track with a Kalman smoother, which also fills the gaps
    // that interpolate allows; the ratio of detection noise to motion noise. 0: off (gaps are
    // filled with straight lines).
    double smoothing = 100.0;
    // A detection file with more bad lines than this fails; -1: no limit.
    int max_bad_lines = 10;
};

// The step of a run that a setting steers: the tracker itself (every frame, online), the reading
// of a detection file, or a pass over the whole sequence after tracking (offline). A tool that
// tracks a live stream offers the Tracker settings only.
enum class ConfigStage { Tracker, Reading, Offline };

// One setting of TrackerConfig: its key (in config files; "--key-with-dashes" as a flag),
// what it means, the member it sets and the step that uses it.
struct ConfigField {
    using Member = std::variant<float TrackerConfig::*, double TrackerConfig::*, int TrackerConfig::*,
                                bool TrackerConfig::*>;
    // The values a setting may take, checked by config_problem; `note` is said after the range.
    struct Range {
        double least = -std::numeric_limits<double>::infinity();
        double most = std::numeric_limits<double>::infinity();
        const char* note = "";
    };
    const char* key;
    const char* help;
    Member member;
    Range range = {};
    ConfigStage stage = ConfigStage::Tracker;
};

// Every setting, in the order they are printed.
const std::vector<ConfigField>& config_fields();

// A setting in frames and its form in seconds, which replaces it where the frame rate is known.
struct TimeSetting {
    const char* frames_key;
    const char* seconds_key;
    int TrackerConfig::*frames;
    double TrackerConfig::*seconds;
};
const std::vector<TimeSetting>& time_settings();

// Where a source of settings (flags, a config file, keywords) gives a frame count but not its
// seconds, clears the seconds so that the count given applies. given(key) says what it gave.
void keep_given_frame_counts(TrackerConfig& config, const std::function<bool(const std::string& key)>& given);

// The config with every "_seconds" setting turned into its frame count at this frame rate
// (rounded to the nearest frame) and cleared; without a frame rate the frame counts stand.
TrackerConfig at_frame_rate(const TrackerConfig& config, std::optional<double> frame_rate);

// The first setting whose value is out of its range ("max_age must be 1 or more"): what the
// tracker would clamp without a word or could not mean; empty when every value is usable.
// The command line, config files and Python keywords all refuse what this names.
std::string config_problem(const TrackerConfig& config);

// A tracker with its own track ids and no trace output, set up from the config's frame counts
// (see at_frame_rate for the seconds).
ocsort::OCSort make_tracker(const TrackerConfig& config);

// Reads a TOML file (a plain "key = value" file is one) over `base`: keys it names replace
// base's values. Throws InputError naming the file and line for a syntax error, an unknown key,
// a value of the wrong type or one out of range (see config_problem).
TrackerConfig read_tracker_config(const std::string& path, const TrackerConfig& base = {});
// The same from text already in memory; `source` names it in messages.
TrackerConfig parse_tracker_config(const std::string& text, const std::string& source,
                                   const TrackerConfig& base = {});

// One setting's value as the config file writes it ("0.6", "30", "true").
std::string config_value_text(const TrackerConfig& config, const ConfigField& field);

// The config as a file that read_tracker_config reads back to the same values, every key
// with its meaning as a comment.
std::string format_tracker_config(const TrackerConfig& config);

}  // namespace tavrin

#endif
