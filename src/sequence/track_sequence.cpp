#include <tavrin/sequence/track_sequence.h>

namespace tavrin {

std::vector<ResultRow> track_sequence(const std::vector<DetectionFrame>& frames, const TrackerConfig& config,
                                      const FrameProgress& progress) {
    ocsort::OCSort tracker = make_tracker(config);
    std::vector<ResultRow> rows;
    std::size_t done = 0;
    for (const DetectionFrame& frame : frames) {
        const std::vector<Eigen::RowVectorXf> reported = tracker.update(frame.dets);
        // Ids come from reported_ids(): the row's float copy is exact only up to 2^24.
        const std::vector<std::int64_t>& ids = tracker.reported_ids();
        for (std::size_t i = 0; i < reported.size(); ++i) {
            const Eigen::RowVectorXf& r = reported[i];
            rows.push_back({frame.number, ids[i], r(0), r(1), r(2), r(3), r(5), static_cast<int>(r(6))});
        }
        if (progress) progress(++done);
    }
    return rows;
}

}  // namespace tavrin
