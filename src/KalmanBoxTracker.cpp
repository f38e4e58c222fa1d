#include <tavrin/KalmanBoxTracker.h>

#include <tavrin/Utilities.h>
#include "track_internal.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

namespace ocsort {

int KalmanBoxTracker::count = 0;

KalmanBoxTracker::KalmanBoxTracker(Eigen::VectorXf bbox_in, int cls_in, int delta_t_in)
    : KalmanBoxTracker(std::move(bbox_in), cls_in, delta_t_in, count) {
    ++count;
}

KalmanBoxTracker::KalmanBoxTracker(Eigen::VectorXf bbox_in, int cls_in, int delta_t_in, int id_in)
    : bbox(std::move(bbox_in)),
      kf(std::make_shared<KalmanFilterNew>(7, 4)),
      time_since_update(0),
      id(id_in),
      hits(0),
      hit_streak(0),
      age(0),
      conf(internal::element_or_nan(bbox, 4)),
      cls(cls_in),
      last_observation(Eigen::RowVectorXf::Constant(5, -1.0f)),
      velocity(Eigen::RowVectorXf::Zero(2)),
      delta_t(delta_t_in) {

    KalmanFilterNew& f = *kf;
    f.F(0, 4) = 1.0f;
    f.F(1, 5) = 1.0f;
    f.F(2, 6) = 1.0f;
    f.H.leftCols<4>().setIdentity();
    f.R.bottomRightCorner<2, 2>() *= 10.0f;
    f.P.bottomRightCorner(3, 3) *= 1000.0f;
    f.P *= 10.0f;
    f.Q(6, 6) = static_cast<float>(f.Q(6, 6) * 0.01);
    f.Q.bottomRightCorner(3, 3) *= 0.01f;
    f.x.head<4>() = internal::bbox_to_z(internal::element_or_nan(bbox, 0), internal::element_or_nan(bbox, 1),
                                        internal::element_or_nan(bbox, 2), internal::element_or_nan(bbox, 3));
}

Eigen::RowVectorXf KalmanBoxTracker::predict() { return internal::predict_box(*this).transpose(); }

void KalmanBoxTracker::update(const Eigen::Matrix<float, 5, 1>* obs, int cls_in) {
    internal::update_box(*this, obs, cls_in, nullptr);
}

namespace internal {

namespace {

using Observation = Eigen::Matrix<float, 5, 1>;

// Bounds of the spare containers: enough for the entries that a few dozen tracks turn over
// per frame and for what a retired track leaves, small enough that the spares never outweigh
// the live tracks by much.
constexpr std::size_t kSpareBoxLimit = 1024;
constexpr std::size_t kSpareObservationLimit = 4096;
// At most this many retired maps, each of at most kObservationsLimit + 1 entries.
constexpr std::size_t kSpareMapLimit = 16;

// Gives pool its full capacity once, so that handing entries over never fails half-way.
bool make_room(std::vector<Eigen::VectorXf>& pool, std::size_t limit) {
    if (pool.capacity() >= limit) return true;
    try {
        pool.reserve(limit);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Moves the entries of [first, last) into pool while it has room; the rest are left as they are.
void keep_vectors(std::vector<Eigen::VectorXf>& pool, std::size_t limit, std::vector<Eigen::VectorXf>::iterator first,
                  std::vector<Eigen::VectorXf>::iterator last) {
    if (first == last || (pool.capacity() < limit && !make_room(pool, limit))) return;
    const std::size_t room = limit - std::min(limit, pool.size());
    const auto n = std::min<std::ptrdiff_t>(last - first, static_cast<std::ptrdiff_t>(room));
    pool.insert(pool.end(), std::make_move_iterator(first), std::make_move_iterator(first + n));
}

// Appends value to list, in the storage of a spare entry when pool has one.
template <class Value>
void append(std::vector<Eigen::VectorXf>& list, const Value& value, std::vector<Eigen::VectorXf>* pool) {
    if (pool == nullptr || pool->empty()) {
        list.emplace_back(value);
        return;
    }
    list.push_back(std::move(pool->back()));
    pool->pop_back();
    list.back() = value;
}

// observations[age] = o. The entry goes in the node `node` when it holds one (the entry just
// trimmed), else in a node of a spare map, else with a spare vector; a new key above all others,
// the usual case, goes in at the back without a tree search. A key already present (same age as
// an earlier update, or keys that a caller placed ahead) keeps its entry, which takes o.
void store_observation(ObservationMap& observations, int age, const Observation& o, ObservationMap::node_type node,
                       Spares* spares) {
    if (node.empty() && spares != nullptr && !spares->maps.empty()) {
        ObservationMap& spare = spares->maps.back();
        node = spare.extract(spare.begin());
        if (spare.empty()) spares->maps.pop_back();
    }
    ObservationMap::iterator at;
    if (!node.empty()) {
        node.key() = age;
        node.mapped() = o;
        // A node that finds its key taken stays in `node`.
        at = observations.insert(observations.end(), std::move(node));
        if (node.empty()) return;
    } else if (spares != nullptr && !spares->observations.empty()) {
        // The spare is only taken when the key is new.
        const std::size_t before = observations.size();
        at = observations.try_emplace(observations.end(), age, std::move(spares->observations.back()));
        if (observations.size() != before) spares->observations.pop_back();
    } else {
        at = observations.try_emplace(observations.end(), age);
    }
    at->second = o;
}

}  // namespace

void Spares::collect(KalmanBoxTracker& track) {
    keep_vectors(boxes, kSpareBoxLimit, track.history.begin(), track.history.end());
    if (track.kf != nullptr && track.kf.use_count() == 1) {
        // The filter goes with the track: no other copy of it can read its logs.
        KalmanFilterNew& f = *track.kf;
        for (auto* log : {&f.measurement_log, &f.measurement_log_copy, &f.snapshot.measurement_log}) {
            const auto real = std::partition(log->begin(), log->end(), [](const Eigen::VectorXf& v) { return v.size() != 0; });
            keep_vectors(boxes, kSpareBoxLimit, log->begin(), real);
        }
    }
    keep_vectors(observations, kSpareObservationLimit, track.observation_log.begin(), track.observation_log.end());
    if (track.observations.empty()) return;
    if (maps.size() < kSpareMapLimit) {
        try {
            maps.reserve(kSpareMapLimit);
            maps.push_back(std::move(track.observations));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!make_room(observations, kSpareObservationLimit)) return;
    for (auto& entry : track.observations) {
        if (observations.size() >= kSpareObservationLimit) break;
        observations.push_back(std::move(entry.second));
    }
}

Eigen::Vector4f predict_box(KalmanBoxTracker& track, Spares* spares) {
    KalmanFilterNew& f = *track.kf;
    predict_box_model(f);
    count_up(track.age);
    if (track.time_since_update > 0) track.hit_streak = 0;
    count_up(track.time_since_update);
    const Eigen::Vector4f box = x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);
    append(track.history, box, spares != nullptr ? &spares->boxes : nullptr);
    return box;
}

void update_box(KalmanBoxTracker& track, const Observation* obs, int cls, Spares* spares) {
    if (obs == nullptr) {
        update_unmeasured(*track.kf);
        return;
    }
    const Observation& o = *obs;
    track.conf = o[4];
    track.cls = cls;

    ObservationMap& observations = track.observations;
    ObservationMap::node_type trimmed;
    if (observed(track.last_observation)) {
        const auto earlier = oldest_in_window(observations, track.age, track.delta_t);
        const Eigen::Vector4f prev = earlier != observations.end() ? box_of(earlier->second) : box_of(track.last_observation);
        // Direction before trimming: the trimmed entry may be the one just found.
        const Eigen::Vector2f direction = speed_direction(prev[0], prev[1], prev[2], prev[3], o[0], o[1], o[2], o[3]);
        track.velocity.resize(2);
        track.velocity << direction[0], direction[1];
        if (observations.size() > KalmanBoxTracker::kObservationsLimit)
            trimmed = observations.extract(observations.begin());
    }

    track.last_observation = o.transpose();
    store_observation(observations, track.age, o, std::move(trimmed), spares);
    std::vector<Eigen::VectorXf>& log = track.observation_log;
    append(log, o, spares != nullptr ? &spares->observations : nullptr);
    if (log.size() > KalmanBoxTracker::kObservationLogLimit) {
        const auto keep_from = log.end() - KalmanBoxTracker::kObservationLogKeep;
        if (spares != nullptr) keep_vectors(spares->observations, kSpareObservationLimit, log.begin(), keep_from);
        log.erase(log.begin(), keep_from);
    }
    track.time_since_update = 0;
    if (spares != nullptr) keep_vectors(spares->boxes, kSpareBoxLimit, track.history.begin(), track.history.end());
    track.history.clear();
    count_up(track.hits);
    count_up(track.hit_streak);

    const Eigen::Vector4f z = bbox_to_z(o[0], o[1], o[2], o[3]);
    // Filter log entries have the size of history boxes: the two share their spares.
    if (spares != nullptr) make_room(spares->boxes, kSpareBoxLimit);
    update_measured(*track.kf, z, spares != nullptr ? &spares->boxes : nullptr, kSpareBoxLimit);
}

}  // namespace internal

Eigen::VectorXf KalmanBoxTracker::get_state() {
    KalmanFilterNew& f = *kf;
    if (f.x.size() != 7) internal::restore_shapes(f);
    return internal::x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);
}

}  // namespace ocsort
