#include <tavrin/sequence/track_sequence.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace tavrin {

namespace {

float between(float a, float b, float t) { return a + (b - a) * t; }

bool earlier(const ResultRow& a, const ResultRow& b) { return a.frame < b.frame; }

// Appends the rows of the frames that `track` (one id's rows, ascending frame) skips by at most
// max_gap.
void fill_gaps(const std::vector<ResultRow>& rows, const std::vector<std::size_t>& track, int max_gap,
               std::vector<ResultRow>& filled) {
    for (std::size_t k = 1; k < track.size(); ++k) {
        const ResultRow& a = rows[track[k - 1]];
        const ResultRow& b = rows[track[k]];
        const long long missing = static_cast<long long>(b.frame) - a.frame - 1;
        if (missing < 1 || missing > max_gap) continue;
        const float span = static_cast<float>(missing + 1);
        for (int f = a.frame + 1; f < b.frame; ++f) {
            const float t = static_cast<float>(f - a.frame) / span;
            filled.push_back({f, a.id, between(a.x1, b.x1, t), between(a.y1, b.y1, t), between(a.x2, b.x2, t),
                              between(a.y2, b.y2, t), between(a.conf, b.conf, t), a.cls});
        }
    }
}

// A finished track's boxes, smoothed with a constant-velocity model per coordinate (centre x,
// centre y, log width, log height) by a Kalman filter forward and a Rauch-Tung-Striebel pass
// back: the detector's jitter is evened out and each gap is bridged by the motion on both
// sides of it. Sizes go in as logarithms: they change by factors, and stay positive however
// the motion bends. smoothing is the ratio of detection noise to motion noise; the gains
// depend on it alone (the smoother is linear), so all four coordinates share them.
class StretchSmoother {
public:
    explicit StretchSmoother(double smoothing) {
        F_ << 1, 1, 0, 1;
        const double q = 1.0 / smoothing;
        Q_ << q / 3, q / 2, q / 2, q;
    }

    // Smooths the rows a stretch of one track names (ascending frames, no gap left out) in
    // place, and appends a row for each frame it skips to filled.
    void run(std::vector<ResultRow>& rows, const std::size_t* first, const std::size_t* last,
             std::vector<ResultRow>& filled) {
        if (last - first < 2) return;
        const int first_frame = rows[*first].frame;
        const std::size_t frames = static_cast<std::size_t>(rows[*(last - 1)].frame - first_frame) + 1;
        z_.resize(frames);
        has_.assign(frames, 0);
        for (const std::size_t* i = first; i != last; ++i) {
            const ResultRow& r = rows[*i];
            const std::size_t t = static_cast<std::size_t>(r.frame - first_frame);
            // Single-precision logarithms: they are a third of the smoother's cost in double.
            z_[t] << (double(r.x1) + r.x2) / 2, (double(r.y1) + r.y2) / 2, std::log(r.x2 - r.x1), std::log(r.y2 - r.y1);
            has_[t] = 1;
        }
        forward(frames);
        backward(frames);
        for (const std::size_t* i = first; i != last; ++i) {
            ResultRow& r = rows[*i];
            if (i != first) {
                const ResultRow& before = rows[*(i - 1)];
                const float span = static_cast<float>(r.frame - before.frame);
                for (int f = before.frame + 1; f < r.frame; ++f) {
                    const float t = static_cast<float>(f - before.frame) / span;
                    ResultRow gap{f, r.id, 0, 0, 0, 0, between(before.conf, r.conf, t), before.cls};
                    set_box(gap, static_cast<std::size_t>(f - first_frame));
                    filled.push_back(gap);
                }
            }
            set_box(r, static_cast<std::size_t>(r.frame - first_frame));
        }
    }

private:
    // The four coordinates side by side, one vector operation for all of them.
    using Coords = Eigen::Array4d;
    struct State {
        Coords position, rate;
    };
    using Cov = Eigen::Matrix2d;

    // Runs the filter forward, keeping what the backward pass needs: each frame's corrected
    // state and smoother gain C (of the step from it to the next frame).
    void forward(std::size_t frames) {
        corr_.resize(frames);
        C_.resize(frames);
        Cov P_pred, P_corr;
        Eigen::Vector2d gain;
        // Through frames that all have a detection the covariances settle within a few dozen
        // steps; from then on the gains repeat and the covariances need no computing.
        bool steady = false;
        for (std::size_t t = 0; t < frames; ++t) {
            if (t == 0) {
                corr_[0] = {z_[0], Coords::Zero()};
                P_pred << 1.0, 0.0, 0.0, 1e4;  // the first rate is unknown
            } else {
                corr_[t] = predicted_after(corr_[t - 1]);
            }
            steady = steady && has_[t];
            if (!steady) {
                if (t > 0) {
                    P_pred = F_ * P_corr * F_.transpose() + Q_;
                    C_[t - 1] = P_corr * F_.transpose() * P_pred.inverse();
                }
                if (has_[t]) {
                    gain = P_pred.col(0) / (P_pred(0, 0) + 1.0);
                    const Cov corrected = P_pred - gain * P_pred.row(0);
                    steady = t > 0 && has_[t - 1] && corrected.isApprox(P_corr, 1e-12);
                    P_corr = corrected;
                } else {
                    P_corr = P_pred;
                }
            } else {
                C_[t - 1] = C_[t - 2];
            }
            if (has_[t]) {
                const Coords innovation = z_[t] - corr_[t].position;
                corr_[t].position += gain(0) * innovation;
                corr_[t].rate += gain(1) * innovation;
            }
        }
    }

    // Leaves the smoothed states in corr_. The prediction for frame t + 1 is made again from
    // frame t's corrected state, still the forward one when step t reads it.
    void backward(std::size_t frames) {
        for (std::size_t t = frames - 1; t-- > 0;) {
            const State predicted = predicted_after(corr_[t]);
            const Coords dp = corr_[t + 1].position - predicted.position;
            const Coords dr = corr_[t + 1].rate - predicted.rate;
            const Cov& C = C_[t];
            corr_[t].position += C(0, 0) * dp + C(0, 1) * dr;
            corr_[t].rate += C(1, 0) * dp + C(1, 1) * dr;
        }
    }

    // The constant-velocity step.
    static State predicted_after(const State& state) { return {state.position + state.rate, state.rate}; }

    void set_box(ResultRow& r, std::size_t t) const {
        const Coords& at = corr_[t].position;
        const double w = std::exp(static_cast<float>(at(2))), h = std::exp(static_cast<float>(at(3)));
        r.x1 = static_cast<float>(at(0) - w / 2);
        r.y1 = static_cast<float>(at(1) - h / 2);
        r.x2 = static_cast<float>(at(0) + w / 2);
        r.y2 = static_cast<float>(at(1) + h / 2);
    }

    Cov F_, Q_;
    std::vector<Coords> z_;
    std::vector<char> has_;
    std::vector<State> corr_;
    std::vector<Cov> C_;
};

// Each track's rows (indices into rows, ascending frame), gathered in one pass: no sort by id,
// since a sequence has far fewer tracks than rows and the order of the tracks does not matter
// here. The tracker's ids are 1..N, so a table indexed by id does; other ids go through a hash map.
std::vector<std::vector<std::size_t> > rows_by_track(const std::vector<ResultRow>& rows) {
    std::vector<std::vector<std::size_t> > tracks;
    std::vector<std::size_t> by_small_id;
    std::unordered_map<std::int64_t, std::size_t> by_other_id;
    const auto small = static_cast<std::int64_t>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int64_t id = rows[i].id;
        std::size_t* slot = nullptr;
        if (id >= 0 && id <= small) {
            // Grown to the largest id seen: a sequence has far fewer ids than rows.
            const auto at = static_cast<std::size_t>(id);
            if (at >= by_small_id.size()) by_small_id.resize(at + 1, SIZE_MAX);
            slot = &by_small_id[at];
        } else {
            slot = &by_other_id.try_emplace(id, SIZE_MAX).first->second;
        }
        if (*slot == SIZE_MAX) {
            *slot = tracks.size();
            tracks.emplace_back();
        }
        tracks[*slot].push_back(i);
    }
    return tracks;
}

// rows in frame order, and a frame's filled rows after its own, by id.
std::vector<ResultRow> merged(std::vector<ResultRow> rows, std::vector<ResultRow> filled) {
    if (filled.empty()) return rows;
    std::sort(filled.begin(), filled.end(),
              [](const ResultRow& a, const ResultRow& b) { return a.frame != b.frame ? a.frame < b.frame : a.id < b.id; });
    std::vector<ResultRow> out;
    out.reserve(rows.size() + filled.size());
    std::merge(rows.begin(), rows.end(), filled.begin(), filled.end(), std::back_inserter(out), earlier);
    return out;
}

void sort_by_frame(std::vector<ResultRow>& rows) {
    // The tracker's rows come in frame order already; others are put in it (stably).
    if (!std::is_sorted(rows.begin(), rows.end(), earlier)) std::stable_sort(rows.begin(), rows.end(), earlier);
}

}  // namespace

std::vector<ResultRow> interpolate_tracks(std::vector<ResultRow> rows, int max_gap) {
    sort_by_frame(rows);
    if (max_gap <= 0) return rows;
    std::vector<ResultRow> filled;
    for (const std::vector<std::size_t>& track : rows_by_track(rows)) fill_gaps(rows, track, max_gap, filled);
    return merged(std::move(rows), std::move(filled));
}

std::vector<ResultRow> smooth_tracks(std::vector<ResultRow> rows, int max_gap, double smoothing) {
    sort_by_frame(rows);
    std::vector<ResultRow> filled;
    StretchSmoother smoother(smoothing);
    for (const std::vector<std::size_t>& track : rows_by_track(rows)) {
        std::size_t begin = 0;
        for (std::size_t k = 1; k <= track.size(); ++k) {
            // A gap longer than max_gap ends a stretch: the track is smoothed on either side.
            if (k < track.size() && rows[track[k]].frame - rows[track[k - 1]].frame - 1 <= max_gap) continue;
            smoother.run(rows, track.data() + begin, track.data() + k, filled);
            begin = k;
        }
    }
    return merged(std::move(rows), std::move(filled));
}

}  // namespace tavrin
