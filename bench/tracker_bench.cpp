// Speed of the whole tracker over real and generated sequences, of the assignment solver
// and of the batch similarities. The tracker cases report per_frame: the time of one
// update call averaged over the sequence (the us/frame figure of the README).

#include "sequences.h"
#include "transcript.h"

#include <tavrin/association.h>
#include "track_internal.h"
#include <tavrin/kalmanfilter.h>
#include <tavrin/lapjv.h>
#include "lapjv_internal.h"
#include "pair_kernels.h"
#include <tavrin/Utilities.h>

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <limits>
#include <map>
#include <optional>

namespace {

using tavrin_fixtures::Frame;

// Loaded or generated once per process, shared by all repetitions.
const std::vector<Frame>& sequence(const std::string& name) {
    static std::map<std::string, std::vector<Frame> > cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, tavrin_fixtures::load_sequence(name)).first;
    return it->second;
}

// One iteration tracks the whole sequence with a fresh tracker and the trace off. The
// per-frame copies that update takes by value are made before the clock runs and moved in.
void BM_Track(benchmark::State& state, const std::string& name, tavrin_fixtures::TrackerParams params) {
    std::vector<Frame> frames;
    try {
        frames = sequence(name);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Frame& f) { return f.dets.rows() == 0; }),
                 frames.end());
    std::size_t rows_out = 0;
    std::vector<Eigen::MatrixXf> input(frames.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < frames.size(); ++i) input[i] = frames[i].dets;
        std::optional<ocsort::OCSort> tracker(params.make());
        tracker->setTraceOutput(nullptr);
        state.ResumeTiming();
        for (Eigen::MatrixXf& dets : input) {
            const std::vector<Eigen::RowVectorXf> rows = tracker->update(std::move(dets));
            rows_out += rows.size();
        }
        // Tearing the tracker down is not part of a frame's update.
        state.PauseTiming();
        tracker.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(rows_out);
    state.SetLabel(hwy::TargetName(ocsort::internal::dispatched_target()));
    const double n = static_cast<double>(frames.size());
    state.counters["frames"] = n;
    state.counters["per_frame"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same run on four lanes (SSE4), which CPUs without AVX2 take; both give the same bits.
void BM_TrackFourLanes(benchmark::State& state, const std::string& name, tavrin_fixtures::TrackerParams params) {
    hwy::SetSupportedTargetsForTest(HWY_SSE4);
    BM_Track(state, name, params);
    hwy::SetSupportedTargetsForTest(0);
}

BENCHMARK_CAPTURE(BM_Track, MOT17_04, std::string("MOT17-04"), tavrin_fixtures::kMotParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrackFourLanes, MOT17_04, std::string("MOT17-04"), tavrin_fixtures::kMotParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Track, MOT17_04_split, std::string("MOT17-04"), tavrin_fixtures::kMotSplitParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Track, MOT17_04_video, std::string("MOT17-04"), tavrin_fixtures::kVideoParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Track, MOT20_01, std::string("MOT20-01"), tavrin_fixtures::kMotParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Track, PETS09_S2L1, std::string("PETS09-S2L1"), tavrin_fixtures::kMotParams)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Track, crowded_200, std::string("crowded_200"), tavrin_fixtures::kMotParams)
    ->Unit(benchmark::kMillisecond);

using Cost = std::vector<std::vector<float> >;

// Uniform costs in [-1, 0): every real pair is worth taking.
Cost random_dense(int rows, int cols, std::uint64_t seed) {
    tavrin_fixtures::Rng rng(seed);
    Cost c(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols)));
    for (auto& row : c)
        for (float& v : row) v = -rng.unit();
    return c;
}

// What the tracker's passes feed the solver: -similarity, mostly 0, each row with one
// strong partner (a shuffled diagonal) and a couple of weak overlaps with other columns.
Cost iou_like(int rows, int cols, std::uint64_t seed) {
    tavrin_fixtures::Rng rng(seed);
    Cost c(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols), 0.0f));
    std::vector<int> perm(static_cast<std::size_t>(std::max(rows, cols)));
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = static_cast<int>(i);
    for (std::size_t i = perm.size(); i > 1; --i) std::swap(perm[i - 1], perm[static_cast<std::size_t>(rng.below(static_cast<int>(i)))]);
    for (int r = 0; r < rows; ++r) {
        if (perm[r] < cols) c[r][perm[r]] = -rng.range(0.4f, 0.95f);
        for (int k = rng.below(3); k > 0; --k) c[r][rng.below(cols)] = -rng.range(0.01f, 0.3f);
    }
    return c;
}

// Arguments: rows, columns, kind (0 dense square unextended, 1 dense extended with the
// tracker's cap, 2 IoU-like with the tracker's cap).
void BM_Lapjv(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0)), cols = static_cast<int>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    const Cost cost = kind == 2 ? iou_like(rows, cols, 5) : random_dense(rows, cols, 3);
    const bool extend = kind != 0;
    const float cap = kind == 0 ? std::numeric_limits<float>::max() : 0.01f;
    std::vector<int> row_assignment, col_assignment;
    for (auto _ : state) {
        benchmark::DoNotOptimize(execLapjv(cost, row_assignment, col_assignment, extend, cap, true));
    }
    state.SetLabel(kind == 0 ? "dense" : kind == 1 ? "dense, cap" : "iou-like, cap");
}

BENCHMARK(BM_Lapjv)
    ->ArgNames({"rows", "cols", "kind"})
    ->Args({10, 10, 0})
    ->Args({50, 50, 0})
    ->Args({200, 200, 0})
    ->Args({500, 500, 0})
    ->Args({10, 7, 1})
    ->Args({50, 40, 1})
    ->Args({200, 150, 1})
    ->Args({500, 400, 1})
    ->Args({50, 50, 2})
    ->Args({200, 200, 2})
    ->Args({500, 500, 2})
    ->Args({200, 120, 2})
    ->Args({48, 70, 2})
    ->Args({70, 48, 2})
    ->Unit(benchmark::kMicrosecond);

// BM_Lapjv on tracker-sized blocks at one SIMD target of the solver (SSE4, AVX2, AVX3).
void BM_LapjvTarget(benchmark::State& state) {
    const std::int64_t target = state.range(3);
    if ((hwy::SupportedTargets() & target) == 0) {
        state.SkipWithError("the processor lacks this target");
        return;
    }
    hwy::SetSupportedTargetsForTest(target);
    BM_Lapjv(state);
    state.SetLabel(ocsort::internal::simd_target());
    hwy::SetSupportedTargetsForTest(0);
}

BENCHMARK(BM_LapjvTarget)
    ->ArgNames({"rows", "cols", "kind", "target"})
    ->ArgsProduct({{50}, {60}, {2}, {HWY_SSE4, HWY_AVX2, HWY_AVX3}})
    ->ArgsProduct({{120}, {100}, {2}, {HWY_SSE4, HWY_AVX2, HWY_AVX3}})
    ->Unit(benchmark::kMicrosecond);

// Boxes of a crowded frame, and the same boxes jittered as stand-ins for predictions.
std::pair<Eigen::MatrixXf, Eigen::MatrixXf> box_sets(int n) {
    tavrin_fixtures::SceneOptions o;
    o.objects = n + n / 4;
    o.clutter = 0;
    o.dropout = 0.0f;
    o.occlusion = 0.0f;
    o.seed = 9;
    tavrin_fixtures::Scene scene(o);
    Eigen::MatrixXf dets;
    scene.next(dets);
    Eigen::MatrixXf a = dets.topRows(std::min<Eigen::Index>(n, dets.rows()));
    Eigen::MatrixXf b = a.leftCols(5);
    tavrin_fixtures::Rng rng(10);
    for (Eigen::Index i = 0; i < b.rows(); ++i)
        for (int c = 0; c < 4; ++c) b(i, c) += rng.range(-4.0f, 4.0f);
    return {a, b};
}

void BM_IouBatch(benchmark::State& state) {
    const auto [a, b] = box_sets(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ocsort::iou_batch(a, b));
}
BENCHMARK(BM_IouBatch)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_GiouBatch(benchmark::State& state) {
    const auto [a, b] = box_sets(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ocsort::giou_batch(a, b));
}
BENCHMARK(BM_GiouBatch)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// First-stage association on the same boxes: tracks moving right, detections slightly on.
void BM_Associate(benchmark::State& state) {
    const auto [dets, tracks] = box_sets(static_cast<int>(state.range(0)));
    const Eigen::Index n = tracks.rows();
    Eigen::MatrixXf velocities(n, 2);
    velocities.col(0).setZero();
    velocities.col(1).setOnes();
    Eigen::MatrixXf previous = tracks;
    previous.leftCols(4).array() -= 3.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(ocsort::associate(dets, tracks, 0.22136877f, velocities, previous, 0.39417371f));
}
BENCHMARK(BM_Associate)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// The pair kernels of first-stage matching alone, the IoU with its counts and then the solver
// cost, on n detections and their jittered boxes as tracks moving right, at one Highway target
// (AVX3 is AVX-512, 16 lanes; AVX2 8; SSE4 4).
void BM_PairKernels(benchmark::State& state) {
    namespace pk = ocsort::internal;
    const std::int64_t target = state.range(1);
    if ((hwy::SupportedTargets() & target) == 0) {
        state.SkipWithError("the processor lacks this target");
        return;
    }
    const auto [dets, tracks] = box_sets(static_cast<int>(state.range(0)));
    const Eigen::Index nd = dets.rows(), nt = tracks.rows();
    // Columns laid out as the library lays them out: padded with zeros.
    const std::size_t stride = static_cast<std::size_t>(nt) + pk::kTailRoom;
    std::vector<std::vector<float> > columns(10, std::vector<float>(stride, 0.0f));
    std::vector<float> det_cx(static_cast<std::size_t>(nd)), det_cy(static_cast<std::size_t>(nd));
    for (Eigen::Index t = 0; t < nt; ++t) {
        for (int k = 0; k < 4; ++k) columns[k][t] = tracks(t, k);
        columns[4][t] = (tracks(t, 2) - tracks(t, 0)) * (tracks(t, 3) - tracks(t, 1));
        columns[5][t] = (tracks(t, 0) + tracks(t, 2)) / 2.0f - 3.0f;
        columns[6][t] = (tracks(t, 1) + tracks(t, 3)) / 2.0f;
        columns[7][t] = 1.0f;
        columns[8][t] = 0.0f;
        columns[9][t] = 1.0f;
    }
    for (Eigen::Index d = 0; d < nd; ++d) {
        det_cx[d] = (dets(d, 0) + dets(d, 2)) / 2.0f;
        det_cy[d] = (dets(d, 1) + dets(d, 3)) / 2.0f;
    }
    const auto col = [&](int k) { return columns[k].data(); };
    const pk::BoxColumns det{dets.col(0).data(), dets.col(1).data(), dets.col(2).data(), dets.col(3).data()};
    const pk::PairColumns c{nd, nt, det, dets.col(dets.cols() - 2).data(), det_cx.data(), det_cy.data(),
                            {col(0), col(1), col(2), col(3)}, col(4), col(5), col(6), col(7), col(8), col(9)};
    const std::size_t room = static_cast<std::size_t>(nd * nt) + pk::kTailRoom;
    std::vector<float> iou(room), cost(room);
    std::vector<int> counts(static_cast<std::size_t>(2 * nd + nt));
    hwy::SetSupportedTargetsForTest(target);
    for (auto _ : state) {
        std::fill(counts.begin(), counts.end(), 0);
        pk::iou_rows(c, 0.22136877f, iou.data(), counts.data(), counts.data() + nd, counts.data() + 2 * nd);
        pk::cost_rows(c, 0.39417371f, iou.data(), cost.data());
        benchmark::DoNotOptimize(cost.data());
        benchmark::ClobberMemory();
    }
    hwy::SetSupportedTargetsForTest(0);
}
BENCHMARK(BM_PairKernels)
    ->ArgNames({"n", "target"})
    ->ArgsProduct({{50, 59, 200}, {HWY_SSE4, HWY_AVX2, HWY_AVX3}})
    ->Unit(benchmark::kMicrosecond);

// Filter alone and a whole track's step (prediction, then an update with a box moving a
// little each frame), over n tracks per frame as the tracker runs them: what the track side
// of one update call costs apart from matching.
std::vector<Eigen::Matrix<float, 5, 1> > drifting_boxes(int n) {
    tavrin_fixtures::Rng rng(12);
    std::vector<Eigen::Matrix<float, 5, 1> > boxes(static_cast<std::size_t>(n));
    for (auto& b : boxes) {
        const float x = rng.range(0.0f, 1800.0f), y = rng.range(0.0f, 1000.0f);
        b << x, y, x + rng.range(20.0f, 120.0f), y + rng.range(50.0f, 250.0f), rng.range(0.5f, 1.0f);
    }
    return boxes;
}

void BM_FilterStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Eigen::Matrix<float, 5, 1> > boxes = drifting_boxes(n);
    std::vector<ocsort::KalmanBoxTracker> tracks;
    for (const auto& b : boxes) tracks.emplace_back(Eigen::VectorXf(b), 0, 3);
    std::vector<Eigen::VectorXf> spare;
    spare.reserve(1024);
    int frame = 0;
    for (auto _ : state) {
        const float step = static_cast<float>(++frame % 7) * 0.5f;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            ocsort::KalmanFilterNew& f = *tracks[i].kf;
            f.predict();
            const Eigen::Vector4f z = ocsort::internal::bbox_to_z(boxes[i][0] + step, boxes[i][1], boxes[i][2] + step, boxes[i][3]);
            ocsort::internal::update_measured(f, z, &spare, 1024);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FilterStep)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_TrackStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Eigen::Matrix<float, 5, 1> > boxes = drifting_boxes(n);
    std::vector<ocsort::KalmanBoxTracker> tracks;
    for (const auto& b : boxes) tracks.emplace_back(Eigen::VectorXf(b), 0, 3);
    ocsort::internal::Spares spares;
    int frame = 0;
    for (auto _ : state) {
        const float step = static_cast<float>(++frame % 7) * 0.5f;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            benchmark::DoNotOptimize(ocsort::internal::predict_box(tracks[i], &spares));
            Eigen::Matrix<float, 5, 1> obs = boxes[i];
            obs[0] += step;
            obs[2] += step;
            ocsort::internal::update_box(tracks[i], &obs, 0, &spares);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TrackStep)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
