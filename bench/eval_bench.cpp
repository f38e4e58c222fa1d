// Speed of tavrin eval's scoring on a benchmark split the size of MOT17 train: 7 sequences,
// 5316 frames, about 112k pedestrian boxes (plus distractor and ignored rows) and a results
// set that finds most of them. MOT17's ground truth is not in the repository, so the split is
// generated, the same on every run: people walking across the image, some standing still or
// in vehicles, and a tracker that misses, jitters, switches ids and adds false boxes.
//
//   BM_ScoreInMemory   evaluate_sequence on every sequence and combine (the metrics alone);
//                      also on a split the size of MOT20 train
//   BM_ScoreFolders    evaluate_folders on MOT17 train: reading the gt, seqinfo and result
//                      files as well

#include <tavrin/eval/evaluate.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace ev = tavrin::eval;

// MOT17 train: frames and pedestrian boxes to score per sequence.
struct SequenceSize {
    const char* name;
    int frames;
    int targets;
};
constexpr SequenceSize kMot17Train[] = {
    {"MOT17-02", 600, 18581}, {"MOT17-04", 1050, 47557}, {"MOT17-05", 837, 6917}, {"MOT17-09", 525, 5325},
    {"MOT17-10", 654, 12839}, {"MOT17-11", 900, 9436},   {"MOT17-13", 750, 11642},
};

// MOT20 train, ten times the boxes and four times as crowded: where the matchings' groups grow.
constexpr SequenceSize kMot20Train[] = {
    {"MOT20-01", 429, 19870}, {"MOT20-02", 2782, 154742}, {"MOT20-03", 2405, 313658}, {"MOT20-05", 3315, 646344}};

// A person (or distractor) moving at constant speed with some wobble, present in [first, last].
struct Walker {
    int first, last;
    double x, y, vx, vy, w, h;
    int cls;
    double consider;
};

ev::SequenceData generate(const SequenceSize& size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> jitter(0, 2.0);
    ev::SequenceData seq;
    seq.name = size.name;
    seq.length = size.frames;

    // Walkers with lifetimes of 50..300 frames until the pedestrian boxes reach the target count;
    // one row in seven more for distractors and people not to be considered.
    std::vector<Walker> walkers;
    long pedestrian_boxes = 0;
    while (pedestrian_boxes < size.targets) {
        Walker w;
        const int span = std::min(size.frames, 50 + static_cast<int>(unit(rng) * 250));
        w.first = 1 + static_cast<int>(unit(rng) * (size.frames - span + 1));
        w.last = std::min(size.frames, w.first + span - 1);
        w.h = 60 + unit(rng) * 200;
        w.w = w.h * (0.35 + 0.1 * unit(rng));
        w.x = unit(rng) * (1920 - w.w);
        w.y = 200 + unit(rng) * (1080 - 200 - w.h);
        w.vx = (unit(rng) - 0.5) * 6;
        w.vy = (unit(rng) - 0.5) * 1;
        const double kind = unit(rng);
        w.cls = kind < 0.88 ? 1 : kind < 0.94 ? 7 : kind < 0.97 ? 2 : 8;
        w.consider = w.cls == 1 ? 1 : 0;
        if (w.cls == 7) w.vx = w.vy = 0;
        if (w.cls == 1) pedestrian_boxes += w.last - w.first + 1;
        walkers.push_back(w);
    }

    int next_tracker_id = 1;
    std::vector<int> tracker_id(walkers.size());
    for (int& id : tracker_id) id = next_tracker_id++;
    for (int frame = 1; frame <= size.frames; ++frame) {
        for (std::size_t i = 0; i < walkers.size(); ++i) {
            const Walker& w = walkers[i];
            if (frame < w.first || frame > w.last) continue;
            const double t = frame - w.first;
            const ev::Box truth{w.x + w.vx * t, w.y + w.vy * t + 3 * std::sin(t / 10), w.w, w.h};
            seq.gt.push_back({frame, static_cast<std::int64_t>(i + 1), truth, w.consider, w.cls, 0});
            // The tracker finds 85% of the boxes, a few pixels off, and switches ids now and then.
            if (unit(rng) < 0.003) tracker_id[i] = next_tracker_id++;
            if (unit(rng) < 0.85) {
                const ev::Box found{truth.left + jitter(rng), truth.top + jitter(rng),
                                    std::max(1.0, truth.width + jitter(rng)), std::max(1.0, truth.height + jitter(rng))};
                seq.tracker.push_back({frame, tracker_id[i], found, 0});
            }
        }
        // About one false box for every ten true ones.
        const int false_boxes = static_cast<int>(unit(rng) * 0.2 * size.targets / size.frames);
        for (int k = 0; k < false_boxes; ++k) {
            const double h = 60 + unit(rng) * 200;
            seq.tracker.push_back(
                {frame, next_tracker_id++, ev::Box{unit(rng) * 1800, 200 + unit(rng) * 600, h * 0.4, h}, 0});
        }
    }
    return seq;
}

template <std::size_t N>
std::vector<ev::SequenceData> generate_split(const SequenceSize (&sizes)[N], unsigned seed) {
    std::vector<ev::SequenceData> out;
    for (const SequenceSize& size : sizes) out.push_back(generate(size, seed++));
    return out;
}

const std::vector<ev::SequenceData>& mot17_train_sized() {
    static const std::vector<ev::SequenceData> split = generate_split(kMot17Train, 17);
    return split;
}

const std::vector<ev::SequenceData>& mot20_train_sized() {
    static const std::vector<ev::SequenceData> split = generate_split(kMot20Train, 20);
    return split;
}

void BM_ScoreInMemory(benchmark::State& state, const std::vector<ev::SequenceData>& (*sized_split)()) {
    const auto& split = sized_split();
    for (auto _ : state) {
        std::vector<ev::SequenceScores> scores;
        for (const ev::SequenceData& seq : split) scores.push_back(ev::evaluate_sequence(seq, ev::Benchmark::MOT17));
        benchmark::DoNotOptimize(ev::combine(scores));
    }
    std::int64_t gt = 0;
    for (const ev::SequenceData& seq : split) gt += static_cast<std::int64_t>(seq.gt.size());
    state.counters["gt_rows"] = static_cast<double>(gt);
}
BENCHMARK_CAPTURE(BM_ScoreInMemory, mot17_train, mot17_train_sized)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScoreInMemory, mot20_train, mot20_train_sized)->Unit(benchmark::kMillisecond);

// The split written once in the MOTChallenge layout under the temporary folder.
std::filesystem::path written_split() {
    static const std::filesystem::path root = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavrin_eval_bench_MOT17-train";
        for (const ev::SequenceData& seq : mot17_train_sized()) {
            std::filesystem::create_directories(dir / "gt" / seq.name / "gt");
            std::filesystem::create_directories(dir / "results");
            std::ofstream(dir / "gt" / seq.name / "seqinfo.ini") << "[Sequence]\nname=" << seq.name
                                                                  << "\nseqLength=" << seq.length << "\n";
            std::ofstream gt(dir / "gt" / seq.name / "gt" / "gt.txt");
            gt.precision(6);
            for (const ev::GroundTruthRow& r : seq.gt) {
                gt << r.frame << ',' << r.id << ',' << r.box.left << ',' << r.box.top << ',' << r.box.width << ','
                   << r.box.height << ',' << r.consider << ',' << r.cls << ",1\n";
            }
            std::ofstream res(dir / "results" / (seq.name + ".txt"));
            res.precision(6);
            for (const ev::TrackerRow& r : seq.tracker) {
                res << r.frame << ',' << r.id << ',' << r.box.left << ',' << r.box.top << ',' << r.box.width << ','
                    << r.box.height << ",1,-1,-1,-1\n";
            }
        }
        return dir;
    }();
    return root;
}

void BM_ScoreFolders(benchmark::State& state) {
    const std::filesystem::path dir = written_split();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ev::evaluate_folders(dir / "gt", dir / "results", ev::Benchmark::MOT17));
    }
}
BENCHMARK(BM_ScoreFolders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
