// The installed tool libraries, each linked on its own target: Tavrin::Sequence reads a
// config and detection text, tracks them and formats the rows; Tavrin::Eval scores tracks
// against themselves. Each half is built into its own program (TAVRIN_CONSUMER_SEQUENCE or
// TAVRIN_CONSUMER_EVAL), so a library missing a symbol or a dependency fails its own link.
#include <cstdlib>
#include <iostream>
#include <string>

#ifdef TAVRIN_CONSUMER_SEQUENCE
#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/track_sequence.h>
#include <tavrin/sequence/tracker_config.h>
#endif
#ifdef TAVRIN_CONSUMER_EVAL
#include <tavrin/eval/evaluate.h>
#endif

namespace {

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::cerr << "tools_api: " << what << '\n';
    std::exit(1);
}

}  // namespace

int main() {
#ifdef TAVRIN_CONSUMER_SEQUENCE
    const tavrin::TrackerConfig config = tavrin::parse_tracker_config("min_hits = 1\ninterpolate = 0\n", "inline");
    std::string text;
    for (int frame = 1; frame <= 4; ++frame)
        text += std::to_string(frame) + ",-1," + std::to_string(10 + 2 * frame) + ",20,40,80,0.9\n";
    const tavrin::DetectionSequence detections = tavrin::parse_mot_detections(text, "inline");
    const std::vector<tavrin::ResultRow> rows = tavrin::track_sequence(detections.frames, config);
    check(rows.size() == 4 && rows.back().id == 1 && rows.back().x1 == 18.0f, "tracked rows");
    check(tavrin::format_results({rows.front()}, tavrin::ResultFormat::Mot) == "1,1,12,20,40,80,0.9,-1,-1,-1\n",
          "formatted row: " + tavrin::format_results({rows.front()}, tavrin::ResultFormat::Mot));
    std::cout << "Tavrin::Sequence: 4 rows\n";
#endif
#ifdef TAVRIN_CONSUMER_EVAL
    namespace eval = tavrin::eval;
    eval::SequenceData sequence;
    sequence.name = "walk";
    sequence.length = 4;
    for (int frame = 1; frame <= 4; ++frame) {
        const eval::Box box{10.0 + 2 * frame, 20, 40, 80};
        sequence.gt.push_back({frame, 1, box, 1, 1, 0});
        sequence.tracker.push_back({frame, 1, box, 0});
    }
    const eval::Figures figures = eval::figures(eval::evaluate_sequence(sequence, eval::Benchmark::MOT17));
    check(figures.hota == 1.0 && figures.mota == 1.0 && figures.idf1 == 1.0, "perfect scores");
    std::cout << "Tavrin::Eval: HOTA 1\n";
#endif
}
