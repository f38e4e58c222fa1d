// ocsort::OCSort over a sequence of frames decoded from the input: constructor arguments and
// setter calls, then per frame a detection matrix of any row count whose rows either follow
// earlier boxes (so tracks form, get lost and come back), are new boxes, or hold any float
// bit patterns (NaN, infinities, huge, negative, degenerate, many classes). Now and then a
// matrix of another width must be refused with std::invalid_argument and change nothing.
// Checks the returned rows and the track lists after every frame.

#include "fuzz_input.h"

#include <tavrin/OCsort.h>
#include <tavrin/Utilities.h>

#include <climits>
#include <iostream>
#include <map>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

fuzz::NullBuffer null_buffer;

constexpr int kMaxFrames = 48;
constexpr int kMaxRows = 16;

// Mostly a byte times scale, the range where thresholds and scores live; else any float.
float small_or_any(FuzzedDataProvider& in, float scale) {
    const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
    if (mode < 32) return fuzz::any_float(in, scale);
    return static_cast<float>(in.ConsumeIntegral<std::uint8_t>()) * scale;
}

// Mostly a small int (negative ones included), now and then one from the edges.
int small_int(FuzzedDataProvider& in) {
    const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
    if (mode < 8) return mode & 1 ? INT_MAX : INT_MIN;
    return in.ConsumeIntegralInRange<int>(-4, 40);
}

// A box x1, y1, x2, y2 of plausible size on a 512-pixel canvas, a score and a class.
Eigen::Matrix<float, 1, 6> new_box(FuzzedDataProvider& in) {
    Eigen::Matrix<float, 1, 6> r;
    r(0) = static_cast<float>(in.ConsumeIntegral<std::uint8_t>()) * 2;
    r(1) = static_cast<float>(in.ConsumeIntegral<std::uint8_t>()) * 2;
    r(2) = r(0) + static_cast<float>(in.ConsumeIntegral<std::uint8_t>());
    r(3) = r(1) + static_cast<float>(in.ConsumeIntegral<std::uint8_t>());
    r(4) = static_cast<float>(in.ConsumeIntegral<std::uint8_t>()) / 200;
    r(5) = static_cast<float>(in.ConsumeIntegral<std::int8_t>()) / 32;
    return r;
}

struct TrackView {
    int id, time_since_update, hit_streak, age;
};

std::map<int, std::vector<TrackView> > snapshot(const ocsort::OCSort& tracker) {
    std::map<int, std::vector<TrackView> > view;
    for (const auto& [cls, tracks] : tracker.class_tracks) {
        std::vector<TrackView>& list = view[cls];
        for (const auto& t : tracks) list.push_back({t.id, t.time_since_update, t.hit_streak, t.age});
    }
    return view;
}

bool same(const std::vector<TrackView>& a, const std::vector<TrackView>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].time_since_update != b[i].time_since_update ||
            a[i].hit_streak != b[i].hit_streak || a[i].age != b[i].age)
            return false;
    return true;
}

void set_parameters(FuzzedDataProvider& in, ocsort::OCSort& tracker) {
    const std::uint8_t which = in.ConsumeIntegral<std::uint8_t>();
    if (which & 1) {
        const int prediction_frames = small_int(in);
        const float decay = small_or_any(in, 1.0f / 256);
        const float floor = small_or_any(in, 1.0f / 256);
        const bool hit_decay = in.ConsumeBool();
        const int stable_hits = small_int(in);
        const int stable_missed = small_int(in);
        const int confirmed_missed = small_int(in);
        tracker.setPredictionTrackingParameters(prediction_frames, decay, floor, hit_decay, stable_hits,
                                                stable_missed, confirmed_missed);
    }
    if (which & 2) {
        std::vector<float> values(in.ConsumeIntegralInRange<std::size_t>(0, 20));
        for (float& v : values) v = small_or_any(in, 1.0f / 8);
        const int count = in.ConsumeBool() ? static_cast<int>(values.size()) : small_int(in);
        const int frames_before = tracker.frame_counter;
        try {
            tracker.setAllTrackingHyperParameters(values, count);
            FUZZ_CHECK(count == static_cast<int>(values.size()) && values.size() >= 15);
            FUZZ_CHECK(tracker.max_age >= 1 && tracker.min_hit_streak >= 1 && tracker.lookback_frames >= 0);
            FUZZ_CHECK(tracker.match_threshold >= 0 && tracker.high_score_threshold >= 0);
            FUZZ_CHECK(tracker.confidence_decay >= 0.05f && tracker.min_confidence >= 0.1f);
        } catch (const std::runtime_error&) {
            FUZZ_CHECK(count != static_cast<int>(values.size()) || values.size() < 15);
        }
        FUZZ_CHECK(tracker.frame_counter == frames_before);
    }
}

// A row the tracker takes: corners within its largest coordinate, positive width and height,
// an area that does not round to zero.
bool usable_box(const Eigen::Matrix<float, 1, 6>& row) {
    for (int k = 0; k < 4; ++k)
        if (!(std::abs(row(k)) <= ocsort::kLargestCoordinate)) return false;
    const float w = row(2) - row(0), h = row(3) - row(1);
    return w > 0.0f && h > 0.0f && w * h > 0.0f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(&null_buffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const float score_threshold = small_or_any(in, 1.0f / 256);
    const int max_age = small_int(in);
    const int min_hits = small_int(in);
    const float match_threshold = small_or_any(in, 1.0f / 256);
    const int lookback = small_int(in);
    static const char* const names[] = {"giou", "iou", "", "anything"};
    const std::string similarity = names[in.ConsumeIntegral<std::uint8_t>() & 3];
    const float direction_weight = small_or_any(in, 1.0f / 256);
    const bool low_score_pass = in.ConsumeBool();

    ocsort::OCSort tracker(score_threshold, max_age, min_hits, match_threshold, lookback, similarity,
                           direction_weight, low_score_pass);
    const bool trace = in.ConsumeBool();
    tracker.setTraceOutput(trace ? &std::cout : nullptr);
    // On the frame clock every frame counts for every class, and frame numbers may skip.
    const bool clocked = in.ConsumeBool();
    std::int64_t clock = 0;
    FUZZ_CHECK(tracker.frame_counter == 0 && tracker.class_tracks.empty());
    FUZZ_CHECK(tracker.max_age >= 1 && tracker.min_hit_streak >= 1 && tracker.lookback_frames >= 0);
    FUZZ_CHECK(tracker.max_prediction_frames >= 1);

    // Earlier rows, so that later frames can move them a little and tracks can form.
    std::vector<Eigen::Matrix<float, 1, 6> > pool;

    for (int frame = 0; frame < kMaxFrames && in.remaining_bytes() > 0; ++frame) {
        const std::uint8_t op = in.ConsumeIntegral<std::uint8_t>();
        if (op < 8) {
            set_parameters(in, tracker);
            continue;
        }
        if (op < 16) {
            // Wrong width: refused before anything changes.
            static const Eigen::Index widths[] = {0, 1, 4, 5, 7, 7, 7, 12};
            const Eigen::Index cols = widths[op - 8];
            Eigen::MatrixXf dets(in.ConsumeIntegralInRange<Eigen::Index>(0, 3), cols);
            for (Eigen::Index i = 0; i < dets.size(); ++i) dets.data()[i] = fuzz::any_float(in, 0.25f);
            const int frames_before = tracker.frame_counter;
            const auto before = snapshot(tracker);
            bool refused = false;
            try {
                tracker.update(dets);
            } catch (const std::invalid_argument& e) {
                refused = std::string(e.what()) == "Unsupported 'dets' 2nd dimension length, valid length is 6";
            }
            FUZZ_CHECK(refused);
            FUZZ_CHECK(tracker.frame_counter == frames_before);
            const auto after = snapshot(tracker);
            FUZZ_CHECK(after.size() == before.size());
            for (const auto& [cls, tracks] : before) FUZZ_CHECK(same(tracks, after.at(cls)));
            continue;
        }

        const Eigen::Index rows = in.ConsumeIntegralInRange<Eigen::Index>(0, kMaxRows);
        Eigen::MatrixXf dets(rows, 6);
        for (Eigen::Index r = 0; r < rows; ++r) {
            const std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
            Eigen::Matrix<float, 1, 6> row;
            if (kind % 4 == 0 && !pool.empty()) {
                // An earlier box, moved a little; the score may change, the class stays.
                row = pool[(kind / 4) % pool.size()];
                for (int c = 0; c < 4; ++c) row(c) += static_cast<float>(in.ConsumeIntegral<std::int8_t>()) / 8;
                if (in.ConsumeBool()) row(4) = static_cast<float>(in.ConsumeIntegral<std::uint8_t>()) / 200;
            } else if (kind % 4 == 2) {
                for (int c = 0; c < 6; ++c) row(c) = fuzz::any_float(in, c == 4 ? 1.0f / 256 : 0.25f);
            } else {
                row = new_box(in);
                if (kind % 4 == 3) {
                    const std::uint8_t mask = in.ConsumeIntegral<std::uint8_t>();
                    for (int c = 0; c < 6; ++c)
                        if (mask & (1u << c)) row(c) = fuzz::any_float(in, 0.25f);
                }
            }
            dets.row(r) = row;
            // Slot r holds the latest row r, so a box can be followed frame after frame.
            if (static_cast<std::size_t>(r) < pool.size()) {
                pool[r] = row;
            } else {
                pool.push_back(row);
            }
        }

        // The classes this frame processes: those with a high-score detection whose box is a box
        // (the tracker skips the others as absent).
        std::set<int> processed;
        for (Eigen::Index r = 0; r < rows; ++r)
            if (usable_box(dets.row(r)) && dets(r, 4) > tracker.high_score_threshold)
                processed.insert(ocsort::trunc_to_int(dets(r, 5)));
        if (clocked) {
            clock += 1 + in.ConsumeIntegralInRange<int>(0, 40);
            for (const auto& [cls, tracks] : tracker.class_tracks)
                if (!tracks.empty()) processed.insert(cls);
        }
        const int frames_before = tracker.frame_counter;
        const auto before = snapshot(tracker);

        const std::vector<Eigen::RowVectorXf> out = clocked ? tracker.update(dets, clock) : tracker.update(dets);

        FUZZ_CHECK(tracker.frame_counter == (clocked ? static_cast<int>(clock) : frames_before + 1));
        // Each row names the detection its track matched in this frame, of the track's class.
        FUZZ_CHECK(tracker.reported_detections().size() == out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const int d = tracker.reported_detections()[i];
            FUZZ_CHECK(d >= -1 && d < rows);
            if (d >= 0) FUZZ_CHECK(ocsort::trunc_to_int(dets(d, 5)) == ocsort::trunc_to_int(out[i](6)));
        }
        std::set<float> ids;
        float previous_class = -std::numeric_limits<float>::infinity();
        for (const Eigen::RowVectorXf& row : out) {
            FUZZ_CHECK(row.size() == 7);
            FUZZ_CHECK(row(4) >= 1 && row(4) <= static_cast<float>(ocsort::KalmanBoxTracker::count));
            FUZZ_CHECK(ids.insert(row(4)).second);
            FUZZ_CHECK(processed.count(ocsort::trunc_to_int(row(6))) == 1);
            FUZZ_CHECK(row(6) >= previous_class);
            previous_class = row(6);
        }

        const auto after = snapshot(tracker);
        std::set<int> all_ids;
        for (const auto& [cls, tracks] : tracker.class_tracks) {
            for (const ocsort::KalmanBoxTracker& t : tracks) {
                // A track never changes list and its identifier is its own.
                FUZZ_CHECK(t.cls == cls);
                FUZZ_CHECK(all_ids.insert(t.id).second);
                if (processed.count(cls)) FUZZ_CHECK(t.time_since_update <= tracker.max_age);
            }
            // Classes without a high-score detection keep their tracks as they were.
            if (!processed.count(cls)) FUZZ_CHECK(before.count(cls) && same(before.at(cls), after.at(cls)));
        }

        if (op == 255) {
            tracker.printTrackingStats();
            // Helpers on the same matrix: every row lands in exactly one class.
            Eigen::Index total = 0;
            for (int cls : tracker.get_unique_classes(dets)) total += tracker.filter_detections_by_class(dets, cls).rows();
            FUZZ_CHECK(total == rows);
        }
    }
    return 0;
}
