#include <tavrin/OCsort.h>

#include <tavrin/Utilities.h>
#include <tavrin/association.h>
#include "association_detail.h"
#include "kalmanboxtracker_detail.h"
#include "lapjv_detail.h"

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
// Solver cap for the GIoU passes: a pair is only worth taking at a cost of at most this.
constexpr float kCostCap = 0.01f;
constexpr int kHyperParameterCount = 15;

// Lower bound for float parameters; NaN fails every comparison and so takes the bound too.
float at_least(float value, float bound) { return value >= bound ? value : bound; }

// Integer parameter from a float, truncated, at least bound. Values past int's range (up to
// infinity) mean "as long as possible" and take the largest int; NaN takes the bound.
int int_at_least(float value, int bound) {
    if (value >= 2147483648.0f) return INT_MAX;
    return std::max(trunc_to_int(value), bound);
}

// Largest element, NaN entries skipped; -infinity when there is none.
float largest(const Eigen::MatrixXf& m) {
    float best = -std::numeric_limits<float>::infinity();
    for (Eigen::Index i = 0; i < m.size(); ++i)
        if (m.data()[i] > best) best = m.data()[i];
    return best;
}

// Sorts the list and drops every entry flagged as taken.
void sort_and_drop(std::vector<int>& list, const std::vector<char>& taken) {
    std::sort(list.begin(), list.end());
    list.erase(std::remove_if(list.begin(), list.end(), [&](int v) { return taken[v] != 0; }), list.end());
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

Eigen::Matrix<float, 5, 1> observation_of(const Eigen::MatrixXf& dets, Eigen::Index row) {
    return dets.block<1, 5>(row, 0).transpose();
}

// Matches the track with detection row `row` of dets: its box and score, and its class.
void update_with(KalmanBoxTracker& track, const Eigen::MatrixXf& dets, Eigen::Index row,
                 kalmanboxtracker_detail::Spares& spares) {
    const Eigen::Matrix<float, 5, 1> obs = observation_of(dets, row);
    kalmanboxtracker_detail::update_box(track, &obs, trunc_to_int(dets(row, 5)), &spares);
}

// boxes = the boxes (first four values, box(row, k)) of the listed rows, in list order.
template <class Box>
void gather_boxes(Eigen::MatrixXf& boxes, const std::vector<int>& rows, Box box) {
    boxes.resize(static_cast<Eigen::Index>(rows.size()), 4);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int k = 0; k < 4; ++k) boxes(static_cast<Eigen::Index>(i), k) = box(rows[i], k);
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

int OCSort::next_track_id() {
    return id_counter_ == IdCounter::Shared ? KalmanBoxTracker::count++ : own_next_id_++;
}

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

std::vector<Eigen::RowVectorXf> OCSort::update(Eigen::MatrixXf dets) {
    if (dets.cols() != 6) throw std::invalid_argument(kColumnsMessage);
    kalmanboxtracker_detail::count_up(frame_counter);
    // A caller that mixes both forms gets the frame after the last one here.
    if (clock_frame_ < std::numeric_limits<std::int64_t>::max()) ++clock_frame_;
    split_frame(dets, false);
    return track_classes(dets);
}

std::vector<Eigen::RowVectorXf> OCSort::update(Eigen::MatrixXf dets, std::int64_t frame) {
    if (dets.cols() != 6) throw std::invalid_argument(kColumnsMessage);
    if (frame <= clock_frame_)
        throw std::invalid_argument("frame " + std::to_string(frame) + " does not follow frame " +
                                    std::to_string(clock_frame_) + ": frame numbers start at 1 and increase");
    // Once every track has retired, the skipped frames that remain change nothing.
    const Eigen::MatrixXf no_dets(0, 6);
    for (std::int64_t skipped = clock_frame_ + 1; skipped < frame && has_tracks(); ++skipped) {
        frame_counter = saturated_int(skipped);
        split_frame(no_dets, true);
        track_classes(no_dets);
    }
    clock_frame_ = frame;
    frame_counter = saturated_int(frame);
    split_frame(dets, true);
    return track_classes(dets);
}

bool OCSort::has_tracks() const {
    return std::any_of(class_tracks.begin(), class_tracks.end(), [](const auto& entry) { return !entry.second.empty(); });
}

void OCSort::split_frame(const Eigen::MatrixXf& dets, bool every_class) {
    high_rows_.clear();
    high_classes_.clear();
    low_rows_.clear();
    low_classes_.clear();
    for (Eigen::Index i = 0; i < dets.rows(); ++i) {
        if (!usable_box(dets, i)) continue;
        const float score = dets(i, 4);
        if (score > high_score_threshold) {
            high_rows_.push_back(static_cast<int>(i));
            high_classes_.push_back(trunc_to_int(dets(i, 5)));
        } else if (score > kLowScoreFloor && score < high_score_threshold) {
            low_rows_.push_back(static_cast<int>(i));
            low_classes_.push_back(trunc_to_int(dets(i, 5)));
        }
    }
    classes_ = high_classes_;
    if (every_class)
        for (const auto& [cls, tracks] : class_tracks)
            if (!tracks.empty()) classes_.push_back(cls);
    // Mostly one class, so mostly sorted already: skipping the sort saves 0.3% of the update's
    // instructions on MOT17-04, 0.2% on MOT20-01 (callgrind).
    if (!std::is_sorted(classes_.begin(), classes_.end())) std::sort(classes_.begin(), classes_.end());
    classes_.erase(std::unique(classes_.begin(), classes_.end()), classes_.end());
}

std::vector<Eigen::RowVectorXf> OCSort::track_classes(const Eigen::MatrixXf& dets) {
    reported_ids_.clear();
    reported_detections_.clear();
    std::vector<Eigen::RowVectorXf> rows;
    // One class and no row left out: the class's detections are dets itself, in the same order.
    // Not copying them saves 1.4% of the update's instructions on MOT17-04, 0.7% on MOT20-01.
    const bool all_rows_one_class = classes_.size() == 1 && high_rows_.size() == static_cast<std::size_t>(dets.rows());
    for (const int cls : classes_) {
        class_input_rows_.clear();
        for (std::size_t k = 0; k < high_rows_.size(); ++k)
            if (high_classes_[k] == cls) class_input_rows_.push_back(high_rows_[k]);
        if (!all_rows_one_class) {
            class_dets_.resize(static_cast<Eigen::Index>(class_input_rows_.size()), 6);
            for (std::size_t r = 0; r < class_input_rows_.size(); ++r)
                class_dets_.row(static_cast<Eigen::Index>(r)) = dets.row(class_input_rows_[r]);
        }
        update_class(dets, all_rows_one_class ? dets : class_dets_, cls, class_tracks[cls], rows);
    }
    return rows;
}

void OCSort::update_class(const Eigen::MatrixXf& dets, const Eigen::MatrixXf& class_dets, int cls,
                          std::vector<KalmanBoxTracker>& tracks, std::vector<Eigen::RowVectorXf>& out) {
    kalmanboxtracker_detail::Spares spares{spare_boxes_, spare_observations_, spare_maps_};
    const Eigen::Index n_tracks = static_cast<Eigen::Index>(tracks.size());
    const auto kept = [](std::vector<float>& store, Eigen::Index rows, Eigen::Index cols) {
        store.resize(static_cast<std::size_t>(rows * cols));
        return Eigen::Map<Eigen::MatrixXf>(store.data(), rows, cols);
    };
    Eigen::Map<Eigen::MatrixXf> predicted = kept(predicted_store_, n_tracks, 5);
    Eigen::Map<Eigen::MatrixXf> velocities = kept(velocity_store_, n_tracks, 2);
    // Row t holds track t's last observation, five values.
    std::vector<float>& last_observations = last_observation_rows_;
    last_observations.resize(static_cast<std::size_t>(n_tracks) * 5);
    Eigen::Map<Eigen::MatrixXf> lookback = kept(lookback_store_, n_tracks, 5);
    track_matches_.assign(tracks.size(), -1);
    for (Eigen::Index t = 0; t < n_tracks; ++t) {
        KalmanBoxTracker& trk = tracks[t];
        const Eigen::Vector4f box = kalmanboxtracker_detail::predict_box(trk, &spares);
        for (int k = 0; k < 4; ++k) predicted(t, k) = box(k);
        predicted(t, 4) = 0.0f;
        // A track's own prediction moves only its own age, so gathering right after it
        // equals gathering after all predictions.
        float values[5];
        kalmanboxtracker_detail::first_values<2>(trk.velocity, values);
        for (int k = 0; k < 2; ++k) velocities(t, k) = values[k];
        float* const last = &last_observations[static_cast<std::size_t>(t) * 5];
        kalmanboxtracker_detail::first_values<5>(trk.last_observation, last);
        // k_previous_obs without copying the observation out of the map.
        const std::map<int, Eigen::VectorXf>& observations = trk.observations;
        const auto found = kalmanboxtracker_detail::oldest_in_window(observations, trk.age, lookback_frames);
        if (observations.empty()) {
            lookback.row(t).setConstant(-1.0f);
        } else {
            const Eigen::VectorXf& obs = found != observations.end() ? found->second : observations.rbegin()->second;
            kalmanboxtracker_detail::first_values<5>(obs, values);
            for (int k = 0; k < 5; ++k) lookback(t, k) = values[k];
        }
    }

    spares.filters_fitted = true;

    association_detail::associate_into(
        class_dets, predicted, match_threshold, velocities, lookback, direction_weight,
        {pair_values_, pair_work_, pair_counts_, pair_taken_, row_assignment_, col_assignment_, pairs_}, matches_,
        unmatched_dets_, unmatched_tracks_);
    std::vector<int>& unmatched_dets = unmatched_dets_;
    std::vector<int>& unmatched_tracks = unmatched_tracks_;

    for (const Eigen::Matrix<int, 1, 2>& m : matches_) {
        KalmanBoxTracker& trk = tracks[m(1)];
        update_with(trk, class_dets, m(0), spares);
        track_matches_[m(1)] = class_input_rows_[m(0)];
    }

    // Low-score detections can only keep a track alive, never start one.
    if (use_low_score_pass && !low_rows_.empty() && !unmatched_tracks.empty()) {
        class_rows_.clear();
        for (std::size_t k = 0; k < low_rows_.size(); ++k)
            if (low_classes_[k] == cls) class_rows_.push_back(low_rows_[k]);
        if (!class_rows_.empty()) {
            gather_boxes(pass_boxes_, class_rows_, [&](int r, int k) { return dets(r, k); });
            gather_boxes(pass_track_boxes_, unmatched_tracks, [&](int t, int k) { return predicted(t, k); });
            if (giou_pass(pass_boxes_, pass_track_boxes_)) {
                track_taken_.assign(tracks.size(), 0);
                for (const auto& [i, j] : pairs_) {
                    const int t = unmatched_tracks[j];
                    update_with(tracks[t], dets, class_rows_[i], spares);
                    track_matches_[t] = class_rows_[i];
                    track_taken_[t] = 1;
                }
                sort_and_drop(unmatched_tracks, track_taken_);
            }
        }
    }

    // Tracks that lost their detections for a while are matched against where they were last seen.
    if (!unmatched_dets.empty() && !unmatched_tracks.empty()) {
        gather_boxes(pass_boxes_, unmatched_dets, [&](int d, int k) { return class_dets(d, k); });
        gather_boxes(pass_track_boxes_, unmatched_tracks,
                     [&](int t, int k) { return last_observations[static_cast<std::size_t>(t) * 5 + k]; });
        if (giou_pass(pass_boxes_, pass_track_boxes_)) {
            det_taken_.assign(static_cast<std::size_t>(class_dets.rows()), 0);
            track_taken_.assign(tracks.size(), 0);
            for (const auto& [i, j] : pairs_) {
                const int d = unmatched_dets[i];
                const int t = unmatched_tracks[j];
                update_with(tracks[t], class_dets, d, spares);
                track_matches_[t] = class_input_rows_[d];
                det_taken_[d] = 1;
                track_taken_[t] = 1;
            }
            sort_and_drop(unmatched_dets, det_taken_);
            sort_and_drop(unmatched_tracks, track_taken_);
        }
    }

    for (const int t : unmatched_tracks) {
        KalmanBoxTracker& trk = tracks[t];
        if (hit_streak_decay && trk.hit_streak > 0) trk.hit_streak = std::max(0, trk.hit_streak - 1);
        kalmanboxtracker_detail::update_box(trk, nullptr, 0, &spares);
    }

    for (const int d : unmatched_dets) {
        tracks.emplace_back(observation_of(class_dets, d), trunc_to_int(class_dets(d, 5)), lookback_frames,
                            next_track_id());
        track_matches_.push_back(class_input_rows_[d]);
    }

    report_and_retire(tracks, out);
}

bool OCSort::giou_pass(const Eigen::MatrixXf& boxes, const Eigen::MatrixXf& track_boxes) {
    pairs_.clear();
    const Eigen::MatrixXf sim = giou_batch(boxes, track_boxes);
    if (!(largest(sim) > match_threshold)) return false;

    // The solver's own row-major form of the negated similarities, as execLapjv would build it.
    const std::size_t n_rows = static_cast<std::size_t>(sim.rows());
    const std::size_t n_cols = static_cast<std::size_t>(sim.cols());
    cost_.resize(n_rows * n_cols);
    for (std::size_t i = 0; i < n_rows; ++i)
        for (std::size_t j = 0; j < n_cols; ++j)
            cost_[i * n_cols + j] = -sim(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
    lapjv_detail::exec_flat(cost_.data(), n_rows, n_cols, row_assignment_, col_assignment_, true, kCostCap, true);

    for (Eigen::Index i = 0; i < sim.rows(); ++i) {
        const int j = row_assignment_[i];
        // NaN similarities are not below the threshold, so they pass like the first stage's filter.
        if (j >= 0 && !(sim(i, j) < match_threshold)) pairs_.emplace_back(static_cast<int>(i), j);
    }
    return true;
}

void OCSort::report_and_retire(std::vector<KalmanBoxTracker>& tracks, std::vector<Eigen::RowVectorXf>& out) {
    std::ostream* const trace = trace_output;
    const ClassicFormatting classic(trace);
    const bool warm_up = frame_counter <= min_hit_streak;
    retired_.assign(tracks.size(), 0);
    const RetireOnExit retire(tracks, retired_);
    for (std::size_t pos = tracks.size(); pos-- > 0;) {
        KalmanBoxTracker& trk = tracks[pos];
        const int tsu = trk.time_since_update;

        float box[4];
        if (kalmanboxtracker_detail::observed(trk.last_observation)) {
            kalmanboxtracker_detail::first_values<4>(trk.last_observation, box);
        } else {
            // get_state() without its heap vector.
            const KalmanFilterNew& f = *trk.kf;
            const Eigen::Vector4f state = kalmanboxtracker_detail::x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);
            for (int k = 0; k < 4; ++k) box[k] = state(k);
        }

        const bool in_window = tsu <= max_prediction_frames;
        const bool enough_hits = trk.hit_streak >= min_hit_streak;
        float conf = trk.conf;
        if (tsu > 0) conf *= std::max(min_confidence, 1.0f - static_cast<float>(tsu) * confidence_decay);

        const bool reported =
            (in_window && (enough_hits || warm_up) && conf >= min_confidence) ||
            (trk.hit_streak >= stable_hit_streak && tsu <= stable_max_missed) ||
            (enough_hits && tsu <= confirmed_max_missed);

        if (reported) {
            Eigen::RowVectorXf row(7);
            float* const values = row.data();
            for (int k = 0; k < 4; ++k) values[k] = box[k];
            values[4] = static_cast<float>(trk.id + 1);
            values[5] = conf;
            values[6] = static_cast<float>(trk.cls);
            out.push_back(std::move(row));
            reported_ids_.push_back(static_cast<std::int64_t>(trk.id) + 1);
            reported_detections_.push_back(track_matches_[pos]);
            if (tsu > 0 && trace)
                *trace << precision << "[PREDICTED TRACK] Frame " << frame_counter << " | ID=" << trk.id
                       << " | cls=" << trk.cls << " | time_since_update=" << tsu
                       << " | hit_streak=" << trk.hit_streak << " | conf=" << conf << " | bbox=" << box[0] << ","
                       << box[1] << "," << box[2] << "," << box[3] << std::endl;
        } else if (trace) {
            *trace << "[TRACKER HIDDEN] Frame " << frame_counter << " | ID=" << trk.id
                   << " | hit_streak=" << trk.hit_streak << " | time_since_update=" << tsu
                   << " | conf=" << std::fixed << std::setprecision(3) << conf << " | Reason: "
                   << (in_window ? "" : "too_old ") << (enough_hits || warm_up ? "" : "insufficient_hits ")
                   << (conf < min_confidence ? "low_confidence " : "") << std::endl;
        }

        if (tsu > max_age) {
            if (trace)
                *trace << "[TRACK REMOVED] Frame " << frame_counter << " | ID=" << trk.id
                       << " | Exceeded max_age=" << max_age << " | Final hit_streak=" << trk.hit_streak
                       << std::endl;
            retired_[pos] = 1;
            kalmanboxtracker_detail::Spares{spare_boxes_, spare_observations_, spare_maps_}.collect(trk);
        }
    }
}

}  // namespace ocsort
