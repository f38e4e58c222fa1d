#ifndef TAVRIN_TESTS_TRANSCRIPT_H
#define TAVRIN_TESTS_TRANSCRIPT_H

// Full record of what the tracker does over a sequence: per frame a header line, the trace
// lines in the order the tracker writes them, then every returned row with all seven
// values printed exactly. Two builds whose transcripts match returned the same results.

#include "sequences.h"

#include <tavrin/OCsort.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin_fixtures {

// Constructor arguments of the tracker.
struct TrackerParams {
    float high_score_threshold;
    int max_age;
    int min_hit_streak;
    float match_threshold;
    int lookback_frames;
    const char* similarity;
    float direction_weight;
    bool use_low_score_pass;

    ocsort::OCSort make() const {
        return ocsort::OCSort(high_score_threshold, max_age, min_hit_streak, match_threshold, lookback_frames,
                              similarity, direction_weight, use_low_score_pass);
    }
};

// What mot_tracker and video_tracker construct.
inline constexpr TrackerParams kMotParams{0.0f, 50, 1, 0.22136877f, 1, "giou", 0.39417371f, true};
inline constexpr TrackerParams kVideoParams{0.0f, 60, 3, 0.3f, 3, "giou", 0.2f, true};
// mot_tracker's with a score split, so that the low-score pass has work.
inline constexpr TrackerParams kMotSplitParams{0.5f, 50, 1, 0.22136877f, 1, "giou", 0.39417371f, true};

// 64-bit FNV-1a.
inline std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// One returned row: "= " then the seven values with nine significant digits, enough to
// tell any two floats apart.
inline std::string format_row(const Eigen::RowVectorXf& row) {
    std::string line = "=";
    char buf[32];
    for (Eigen::Index i = 0; i < row.size(); ++i) {
        std::snprintf(buf, sizeof buf, " %.9g", static_cast<double>(row[i]));
        line += buf;
    }
    line += '\n';
    return line;
}

// Runs a fresh tracker over the frames (skipping frames without detections, as the
// programs do) and calls sink(frame_number, text) with each frame's transcript.
template <typename Sink>
void run_transcript(const TrackerParams& params, const std::vector<Frame>& frames, Sink&& sink) {
    ocsort::OCSort tracker = params.make();
    std::ostringstream trace;
    tracker.setTraceOutput(&trace);
    for (const Frame& f : frames) {
        if (f.dets.rows() == 0) continue;
        trace.str(std::string());
        trace << "frame " << f.number << " dets " << f.dets.rows() << '\n';
        const std::vector<Eigen::RowVectorXf> rows = tracker.update(f.dets);
        std::string text = trace.str();
        for (const Eigen::RowVectorXf& r : rows) text += format_row(r);
        sink(f.number, text);
    }
}

// A recorded run: full transcripts are kept for small sequences, one digest per frame for
// the large ones.
struct TranscriptCase {
    const char* name;      // fixture file stem
    const char* sequence;  // see load_sequence
    TrackerParams params;
    bool digest_only;
};

inline const std::vector<TranscriptCase>& transcript_cases() {
    static const std::vector<TranscriptCase> cases = {
        {"pets09_mot", "PETS09-S2L1", kMotParams, false},
        {"pets09_video", "PETS09-S2L1", kVideoParams, true},
        {"mot17_04_mot", "MOT17-04", kMotParams, true},
        {"mot17_04_video", "MOT17-04", kVideoParams, true},
        {"mot17_04_split", "MOT17-04", kMotSplitParams, true},
        {"mot20_01_mot", "MOT20-01", kMotParams, true},
        {"mot20_01_video", "MOT20-01", kVideoParams, true},
        {"crossing_mot", "crossing", kMotParams, false},
        {"crossing_video", "crossing", kVideoParams, false},
        {"occlusions_mot", "occlusions", kMotParams, false},
        {"occlusions_video", "occlusions", kVideoParams, false},
        {"classes_mot", "classes", kMotParams, false},
        {"low_scores_split", "low_scores", kMotSplitParams, false},
        {"crowded_small_mot", "crowded_small", kMotParams, false},
        {"crowded_200_mot", "crowded_200", kMotParams, true},
    };
    return cases;
}

// A scene on a 960 x 540 field unless told otherwise.
inline SceneOptions small_scene(int objects, int frames, std::uint64_t seed) {
    SceneOptions o;
    o.objects = objects;
    o.frames = frames;
    o.seed = seed;
    o.width = 960.0f;
    o.height = 540.0f;
    return o;
}

// Real files by name from data_dir(), or one of the generated scenes.
inline std::vector<Frame> load_sequence(const std::string& name) {
    if (name == "crossing") return crossing();
    if (name == "occlusions") {
        // Gaps up to past both programs' max_age, so tracks come back from long gaps and
        // some are removed while hidden.
        SceneOptions o = small_scene(10, 200, 11);
        o.max_speed = 3.0f;
        o.occlusion = 0.03f;
        o.max_occlusion = 70;
        o.dropout = 0.08f;
        o.classes = 1;
        o.clutter = 0;
        return generate(o);
    }
    if (name == "classes") {
        SceneOptions o = small_scene(15, 100, 12);
        o.classes = 5;
        o.clutter = 0;
        return generate(o);
    }
    if (name == "low_scores") {
        SceneOptions o = small_scene(15, 100, 13);
        o.classes = 2;
        o.low_score_share = 0.5f;
        o.clutter = 2;
        o.max_life = 80;
        return generate(o);
    }
    if (name == "crowded_small") {
        SceneOptions o = small_scene(40, 60, 14);
        o.width = 800.0f;
        o.height = 450.0f;
        o.clutter = 0;
        return generate(o);
    }
    if (name == "crowded_200") return crowded();
    return load_mot(data_dir() + "/" + name + "-det.txt");
}

}  // namespace tavrin_fixtures

#endif
