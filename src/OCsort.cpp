#include <tavrin/OCsort.h>

#include <tavrin/Utilities.h>
#include "frame_scratch.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ocsort {

namespace {

const char* const kColumnsMessage = "Unsupported 'dets' 2nd dimension length, valid length is 6";
const char* const kParameterCountMessage = "Error: Number of elements is not suitable!";

// A low-score detection must score above this, whatever the thresholds.
constexpr float kLowScoreFloor = 0.1f;
constexpr int kHyperParameterCount = 15;

// Lower bound for float parameters; NaN fails every comparison and so takes the bound too.
float at_least(float value, float bound) { return value >= bound ? value : bound; }

// Integer parameter from a float, truncated, at least bound. Values past int's range (up to
// infinity) mean "as long as possible" and take the largest int; NaN takes the bound.
int int_at_least(float value, int bound) {
    if (value >= 2147483648.0f) return INT_MAX;
    return std::max(trunc_to_int(value), bound);
}

// Sorts the list and drops every entry that `taken` holds.
template <class Taken>
void sort_and_drop(std::vector<int>& list, Taken taken) {
    std::sort(list.begin(), list.end());
    list.erase(std::remove_if(list.begin(), list.end(), taken), list.end());
}

// A row whose box the filter can take: corners within kLargestCoordinate (which rules out
// infinities and NaN), positive width and height, and an area that does not round to zero.
bool usable_box(const Eigen::MatrixXf& dets, Eigen::Index row) {
    for (int k = 0; k < 4; ++k)
        if (!(std::abs(dets(row, k)) <= kLargestCoordinate)) return false;
    const float w = dets(row, 2) - dets(row, 0);
    const float h = dets(row, 3) - dets(row, 1);
    return w > 0.0f && h > 0.0f && w * h > 0.0f;
}

// A frame number as the int frame_counter holds, the largest int past its range.
int saturated_int(std::int64_t frame) {
    return frame >= INT_MAX ? INT_MAX : static_cast<int>(frame);
}

// Whether any class has a track.
bool has_tracks(const std::map<int, internal::Tracks>& class_tracks) {
    return std::any_of(class_tracks.begin(), class_tracks.end(), [](const auto& entry) { return !entry.second.empty(); });
}

// Takes the tracks flagged in `retired` out of the list in one pass, keeping the order of the
// others, when it goes out of scope: also when the reporting walk that flags them is left by
// an exception, which leaves the list as erasing each flagged track on the spot would have.
class RetireOnExit {
public:
    RetireOnExit(std::vector<KalmanBoxTracker>& tracks, std::vector<char>& retired) : tracks_(tracks), retired_(retired) {}
    RetireOnExit(const RetireOnExit&) = delete;
    RetireOnExit& operator=(const RetireOnExit&) = delete;
    ~RetireOnExit() {
        std::size_t kept = static_cast<std::size_t>(std::find(retired_.begin(), retired_.end(), 1) - retired_.begin());
        for (std::size_t i = kept; i < tracks_.size(); ++i) {
            if (retired_[i]) continue;
            if (kept != i) tracks_[kept] = std::move(tracks_[i]);
            ++kept;
        }
        tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(kept), tracks_.end());
    }

private:
    std::vector<KalmanBoxTracker>& tracks_;
    std::vector<char>& retired_;
};

// Formats a stream's numbers in the classic locale while it lives, so that trace lines read
// the same (decimal point, no digit grouping) whatever locale the caller gave the stream, and
// gives the stream its own locale back afterwards. A stream that is classic already (the usual
// case) is not touched; null is allowed and does nothing.
class ClassicFormatting {
public:
    explicit ClassicFormatting(std::ostream* os) {
        if (os != nullptr && !(os->getloc() == std::locale::classic())) {
            os_ = os;
            saved_ = os->imbue(std::locale::classic());
        }
    }
    ClassicFormatting(const ClassicFormatting&) = delete;
    ClassicFormatting& operator=(const ClassicFormatting&) = delete;
    ~ClassicFormatting() {
        if (os_ != nullptr) os_->imbue(*saved_);
    }

private:
    std::ostream* os_ = nullptr;
    std::optional<std::locale> saved_;
};

}  // namespace

std::ostream& precision(std::ostream& os) { return os << std::fixed << std::setprecision(2); }

OCSort::OCSort(float score_threshold, int age_limit, int hit_streak_needed, float min_similarity, int lookback,
               std::string similarity_name, float direction_term_weight, bool low_score_pass, IdCounter ids)
    : high_score_threshold(at_least(score_threshold, 0.0f)),
      max_age(std::max(age_limit, 1)),
      min_hit_streak(std::max(hit_streak_needed, 1)),
      match_threshold(at_least(min_similarity, 0.0f)),
      lookback_frames(std::max(lookback, 0)),
      direction_weight(at_least(direction_term_weight, 0.0f)),
      use_low_score_pass(low_score_pass),
      frame_counter(0),
      max_prediction_frames(std::max(age_limit / 2, 1)),
      confidence_decay(0.05f),
      min_confidence(0.1f),
      hit_streak_decay(true),
      stable_hit_streak(5),
      stable_max_missed(3),
      confirmed_max_missed(2),
      similarity(std::move(similarity_name)),
      id_counter_(ids) {
    if (id_counter_ == IdCounter::Shared) KalmanBoxTracker::count = 0;
}

// The frame scratch is not copied: it never carries anything from one frame to the next.
OCSort::OCSort(const OCSort& other)
    : high_score_threshold(other.high_score_threshold),
      max_age(other.max_age),
      min_hit_streak(other.min_hit_streak),
      match_threshold(other.match_threshold),
      lookback_frames(other.lookback_frames),
      direction_weight(other.direction_weight),
      use_low_score_pass(other.use_low_score_pass),
      class_tracks(other.class_tracks),
      frame_counter(other.frame_counter),
      max_prediction_frames(other.max_prediction_frames),
      confidence_decay(other.confidence_decay),
      min_confidence(other.min_confidence),
      hit_streak_decay(other.hit_streak_decay),
      stable_hit_streak(other.stable_hit_streak),
      stable_max_missed(other.stable_max_missed),
      confirmed_max_missed(other.confirmed_max_missed),
      track_start_threshold(other.track_start_threshold),
      similarity(other.similarity),
      trace_output(other.trace_output),
      id_counter_(other.id_counter_),
      own_next_id_(other.own_next_id_),
      reported_ids_(other.reported_ids_),
      reported_detections_(other.reported_detections_),
      clock_frame_(other.clock_frame_) {
    for (auto& entry : class_tracks)
        for (KalmanBoxTracker& trk : entry.second)
            if (trk.kf != nullptr) trk.kf = std::make_shared<KalmanFilterNew>(*trk.kf);
}

OCSort& OCSort::operator=(const OCSort& other) {
    if (this != &other) *this = OCSort(other);
    return *this;
}

OCSort::OCSort(OCSort&& other) noexcept = default;
OCSort& OCSort::operator=(OCSort&& other) noexcept = default;
OCSort::~OCSort() = default;

std::set<int> OCSort::get_unique_classes(const Eigen::MatrixXf& dets) {
    std::set<int> classes;
    if (dets.rows() == 0) return classes;
    if (dets.cols() < 6) throw std::invalid_argument(kColumnsMessage);
    for (Eigen::Index i = 0; i < dets.rows(); ++i) classes.insert(trunc_to_int(dets(i, 5)));
    return classes;
}

Eigen::MatrixXf OCSort::filter_detections_by_class(const Eigen::MatrixXf& dets, int cls) {
    if (dets.rows() > 0 && dets.cols() < 6) throw std::invalid_argument(kColumnsMessage);
    Eigen::Index n = 0;
    for (Eigen::Index i = 0; i < dets.rows(); ++i) n += trunc_to_int(dets(i, 5)) == cls;
    Eigen::MatrixXf rows(n, 6);
    for (Eigen::Index i = 0, k = 0; i < dets.rows(); ++i)
        if (trunc_to_int(dets(i, 5)) == cls) rows.row(k++) = dets.block<1, 6>(i, 0);
    return rows;
}

void OCSort::setPredictionTrackingParameters(int prediction_frames, float decay, float confidence_floor,
                                             bool decay_hit_streak, int stable_hits, int stable_missed,
                                             int confirmed_missed) {
    max_prediction_frames = prediction_frames;
    confidence_decay = decay;
    min_confidence = confidence_floor;
    hit_streak_decay = decay_hit_streak;
    stable_hit_streak = stable_hits;
    stable_max_missed = stable_missed;
    confirmed_max_missed = confirmed_missed;
}

void OCSort::setAllTrackingHyperParameters(const std::vector<float>& values, int count) {
    if (count != static_cast<int>(values.size()) || values.size() < kHyperParameterCount)
        throw std::runtime_error(kParameterCountMessage);
    max_age = int_at_least(values[0], 1);
    min_hit_streak = int_at_least(values[1], 1);
    match_threshold = at_least(values[2], 0.0f);
    high_score_threshold = at_least(values[3], 0.0f);
    lookback_frames = int_at_least(values[4], 0);
    similarity = values[5] == 0.0f ? "iou" : "giou";
    direction_weight = at_least(values[6], 0.0f);
    use_low_score_pass = values[7] != 0.0f;
    max_prediction_frames = int_at_least(values[8], 1);
    confidence_decay = at_least(values[9], 0.05f);
    min_confidence = at_least(values[10], 0.1f);
    hit_streak_decay = values[11] != 0.0f;
    stable_hit_streak = int_at_least(values[12], 1);
    stable_max_missed = int_at_least(values[13], 1);
    confirmed_max_missed = int_at_least(values[14], 1);
}

void OCSort::printTrackingStats() {
    const ClassicFormatting classic(&std::cout);
    std::cout << "\n=== OCSort Tracking Statistics ===" << std::endl;
    std::cout << "Frame: " << frame_counter << std::endl;
    for (const auto& [cls, tracks] : class_tracks) {
        std::cout << "Class " << cls << ": " << tracks.size() << " trackers" << std::endl;
        for (const KalmanBoxTracker& trk : tracks)
            std::cout << "  Track " << trk.id << ": time_since_update=" << trk.time_since_update
                      << ", hit_streak=" << trk.hit_streak << ", conf=" << std::fixed << std::setprecision(3)
                      << trk.conf << std::endl;
    }
    std::cout << "==================================\n" << std::endl;
}

void OCSort::setTraceOutput(std::ostream* out) { trace_output = out; }

// One frame of the tracker: its steps over the tracks of the classes that take part, in the
// tracker's kept scratch. Hidden: a class nested in an exported one would be exported too.
class __attribute__((visibility("hidden"))) OCSort::Frame {
public:
    Frame(OCSort& t, const Eigen::MatrixXf& d) : tracker(t), scratch(scratch_of(t.scratch_)), dets(d) {}

    // Runs every class that takes part and returns their rows; with every_class also the
    // classes that have tracks but no detection in the frame.
    std::vector<Eigen::RowVectorXf> run(bool every_class) {
        split(every_class);
        tracker.reported_ids_.clear();
        tracker.reported_detections_.clear();
        for (const int cls : scratch.classes) update_class(cls, tracker.class_tracks[cls]);
        return std::move(rows);
    }

private:
    // The tracker's scratch, made on first use: a new, copied or moved-from tracker has none.
    static internal::FrameScratch& scratch_of(std::unique_ptr<internal::FrameScratch>& kept) {
        if (kept == nullptr) kept = std::make_unique<internal::FrameScratch>();
        return *kept;
    }

    // Splits the frame's usable rows into high-score and low-score rows, and lists the classes
    // to run: those with a high-score row, and with every_class those that have tracks.
    void split(bool every_class) {
        internal::FrameScratch& s = scratch;
        for (std::vector<int>* list : {&s.high_rows, &s.high_classes, &s.low_rows, &s.low_classes}) list->clear();
        for (Eigen::Index i = 0; i < dets.rows(); ++i) {
            if (!usable_box(dets, i)) continue;
            const float score = dets(i, 4);
            if (score > tracker.high_score_threshold) {
                s.high_rows.push_back(static_cast<int>(i));
                s.high_classes.push_back(trunc_to_int(dets(i, 5)));
            } else if (score > kLowScoreFloor && score < tracker.high_score_threshold) {
                s.low_rows.push_back(static_cast<int>(i));
                s.low_classes.push_back(trunc_to_int(dets(i, 5)));
            }
        }
        s.classes = s.high_classes;
        if (every_class)
            for (const auto& [cls, tracks] : tracker.class_tracks)
                if (!tracks.empty()) s.classes.push_back(cls);
        std::sort(s.classes.begin(), s.classes.end());
        s.classes.erase(std::unique(s.classes.begin(), s.classes.end()), s.classes.end());
    }

    // One class: predict its tracks, match them with its detections in three passes, let the
    // tracks left unmatched coast, start tracks from the detections left unmatched, report.
    void update_class(int cls, internal::Tracks& tracks) {
        internal::FrameScratch& s = scratch;
        const Eigen::MatrixXf& class_dets = s.class_detections(dets, cls);
        s.predict(tracks, tracker.lookback_frames);

        // 1. The class's detections against the predicted boxes, by IoU and agreement of motion.
        s.first_stage(class_dets, tracker.match_threshold, tracker.direction_weight);
        for (const Eigen::Matrix<int, 1, 2>& m : s.matches) s.match(tracks, m(1), class_dets, m(0), s.class_rows[m(0)]);
        // 2. Low-score detections against the predicted boxes of the tracks left.
        if (tracker.use_low_score_pass && !s.unmatched_tracks.empty()) low_score_pass(cls, tracks);
        // 3. The detections left against where the tracks left were last seen.
        if (!s.unmatched_dets.empty() && !s.unmatched_tracks.empty()) last_observation_pass(class_dets, tracks);

        for (const int k : s.unmatched_tracks) {
            KalmanBoxTracker& trk = tracks[k];
            if (tracker.hit_streak_decay && trk.hit_streak > 0) trk.hit_streak = std::max(0, trk.hit_streak - 1);
            s.miss(trk);
        }
        for (const int d : s.unmatched_dets) {
            if (!(class_dets(d, 4) >= tracker.track_start_threshold)) continue;
            tracks.emplace_back(class_dets.block<1, 5>(d, 0).transpose(), trunc_to_int(class_dets(d, 5)),
                                tracker.lookback_frames, next_track_id());
            s.track_matches.push_back(s.class_rows[d]);
        }
        report_and_retire(tracks);
    }

    // Low-score detections can only keep a track alive, never start one.
    void low_score_pass(int cls, internal::Tracks& tracks) {
        internal::FrameScratch& s = scratch;
        const std::vector<int>& low_rows = s.low_rows_of(cls);
        if (low_rows.empty() || !s.giou_pass(dets, low_rows, s.predicted(), tracker.match_threshold)) return;
        for (const auto& [i, j] : s.pairs) s.match(tracks, s.unmatched_tracks[j], dets, low_rows[i], low_rows[i]);
        sort_and_drop(s.unmatched_tracks, [&s](int k) { return s.track_matches[k] >= 0; });
    }

    // Tracks that lost their detections for a while are matched against where they were last seen.
    void last_observation_pass(const Eigen::MatrixXf& class_dets, internal::Tracks& tracks) {
        internal::FrameScratch& s = scratch;
        if (!s.giou_pass(class_dets, s.unmatched_dets, s.last_observations(), tracker.match_threshold)) return;
        s.det_taken.assign(static_cast<std::size_t>(class_dets.rows()), 0);
        for (const auto& [i, j] : s.pairs) {
            const int d = s.unmatched_dets[i];
            s.match(tracks, s.unmatched_tracks[j], class_dets, d, s.class_rows[d]);
            s.det_taken[d] = 1;
        }
        sort_and_drop(s.unmatched_dets, [&s](int d) { return s.det_taken[d] != 0; });
        sort_and_drop(s.unmatched_tracks, [&s](int k) { return s.track_matches[k] >= 0; });
    }

    // Reports the list's tracks newest first, writes their trace lines, drops the expired ones.
    void report_and_retire(internal::Tracks& tracks) {
        const OCSort& t = tracker;
        std::ostream* const trace = t.trace_output;
        const ClassicFormatting classic(trace);
        const bool warm_up = t.frame_counter <= t.min_hit_streak;
        scratch.retired.assign(tracks.size(), 0);
        const RetireOnExit retire(tracks, scratch.retired);
        for (std::size_t pos = tracks.size(); pos-- > 0;) {
            KalmanBoxTracker& trk = tracks[pos];
            const int tsu = trk.time_since_update;
            const KalmanFilterNew& f = *trk.kf;
            // The last match's box, else the state's (get_state() without its heap vector).
            const Eigen::Vector4f box = internal::observed(trk.last_observation)
                                            ? internal::box_of(trk.last_observation)
                                            : internal::x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);

            const bool in_window = tsu <= t.max_prediction_frames;
            const bool enough_hits = trk.hit_streak >= t.min_hit_streak;
            float conf = trk.conf;
            if (tsu > 0) conf *= std::max(t.min_confidence, 1.0f - static_cast<float>(tsu) * t.confidence_decay);

            const bool reported = (in_window && (enough_hits || warm_up) && conf >= t.min_confidence) ||
                                  (trk.hit_streak >= t.stable_hit_streak && tsu <= t.stable_max_missed) ||
                                  (enough_hits && tsu <= t.confirmed_max_missed);

            if (reported) {
                Eigen::RowVectorXf row(7);
                row << box.transpose(), static_cast<float>(trk.id + 1), conf, static_cast<float>(trk.cls);
                rows.push_back(std::move(row));
                tracker.reported_ids_.push_back(static_cast<std::int64_t>(trk.id) + 1);
                tracker.reported_detections_.push_back(scratch.track_matches[pos]);
                if (tsu > 0 && trace)
                    *trace << precision << "[PREDICTED TRACK] Frame " << t.frame_counter << " | ID=" << trk.id
                           << " | cls=" << trk.cls << " | time_since_update=" << tsu
                           << " | hit_streak=" << trk.hit_streak << " | conf=" << conf << " | bbox=" << box(0) << ","
                           << box(1) << "," << box(2) << "," << box(3) << std::endl;
            } else if (trace) {
                *trace << "[TRACKER HIDDEN] Frame " << t.frame_counter << " | ID=" << trk.id
                       << " | hit_streak=" << trk.hit_streak << " | time_since_update=" << tsu
                       << " | conf=" << std::fixed << std::setprecision(3) << conf << " | Reason: "
                       << (in_window ? "" : "too_old ") << (enough_hits || warm_up ? "" : "insufficient_hits ")
                       << (conf < t.min_confidence ? "low_confidence " : "") << std::endl;
            }

            if (tsu > t.max_age) {
                if (trace)
                    *trace << "[TRACK REMOVED] Frame " << t.frame_counter << " | ID=" << trk.id
                           << " | Exceeded max_age=" << t.max_age << " | Final hit_streak=" << trk.hit_streak
                           << std::endl;
                scratch.retired[pos] = 1;
                scratch.spares.collect(trk);
            }
        }
    }

    int next_track_id() {
        return tracker.id_counter_ == IdCounter::Shared ? KalmanBoxTracker::count++ : tracker.own_next_id_++;
    }

    OCSort& tracker;
    internal::FrameScratch& scratch;
    const Eigen::MatrixXf& dets;
    std::vector<Eigen::RowVectorXf> rows;
};

int OCSort::next_track_id() const {
    return id_counter_ == IdCounter::Shared ? KalmanBoxTracker::count : own_next_id_;
}

void OCSort::restore_counters(int next_track_id, std::int64_t last_frame) {
    if (next_track_id < 0 || last_frame < 0)
        throw std::invalid_argument("restore_counters: a counter below 0");
    (id_counter_ == IdCounter::Shared ? KalmanBoxTracker::count : own_next_id_) = next_track_id;
    clock_frame_ = last_frame;
}

std::vector<Eigen::RowVectorXf> OCSort::update(Eigen::MatrixXf dets) {
    if (dets.cols() != 6) throw std::invalid_argument(kColumnsMessage);
    internal::count_up(frame_counter);
    // A caller that mixes both forms gets the frame after the last one here.
    if (clock_frame_ < std::numeric_limits<std::int64_t>::max()) ++clock_frame_;
    return Frame(*this, dets).run(false);
}

std::vector<Eigen::RowVectorXf> OCSort::update(Eigen::MatrixXf dets, std::int64_t frame) {
    if (dets.cols() != 6) throw std::invalid_argument(kColumnsMessage);
    if (frame <= clock_frame_)
        throw std::invalid_argument("frame " + std::to_string(frame) + " does not follow frame " +
                                    std::to_string(clock_frame_) + ": frame numbers start at 1 and increase");
    // Once every track has retired, the skipped frames that remain change nothing.
    const Eigen::MatrixXf no_dets(0, 6);
    for (std::int64_t skipped = clock_frame_ + 1; skipped < frame && has_tracks(class_tracks); ++skipped) {
        frame_counter = saturated_int(skipped);
        Frame(*this, no_dets).run(true);
    }
    clock_frame_ = frame;
    frame_counter = saturated_int(frame);
    return Frame(*this, dets).run(true);
}

}  // namespace ocsort
