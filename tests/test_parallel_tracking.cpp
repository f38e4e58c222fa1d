// Trackers with their own id counters run side by side in different threads and give, each,
// exactly the rows and ids of the same run alone. Built with TAVRIN_TSAN, ThreadSanitizer
// also reports any state the trackers still share.
#include <tavrin/OCsort.h>
#include <tavrin/sequence/detections.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything a run returned, ids from reported_ids() beside the float rows.
struct TrackerRun {
    std::vector<Eigen::RowVectorXf> rows;
    std::vector<std::int64_t> ids;
};

TrackerRun track(const std::vector<tavrin::DetectionFrame>& frames, float score_threshold) {
    ocsort::OCSort tracker(score_threshold, 30, 3, 0.3f, 3, "giou", 0.2f, true, ocsort::OCSort::IdCounter::Own);
    tracker.setTraceOutput(nullptr);
    TrackerRun run;
    for (const tavrin::DetectionFrame& frame : frames) {
        for (const Eigen::RowVectorXf& row : tracker.update(frame.dets)) run.rows.push_back(row);
        run.ids.insert(run.ids.end(), tracker.reported_ids().begin(), tracker.reported_ids().end());
    }
    return run;
}

TEST(ParallelTracking, TrackersInThreadsMatchTheSameRunsOneAfterTheOther) {
    const std::string data = TAVRIN_SEQUENCE_DATA;
    struct Job {
        std::string file;
        float score_threshold;
    };
    // The same sequence twice as well: two trackers on equal input must not meet either.
    const std::vector<Job> jobs = {
        {"PETS09-S2L1-det.txt", 0.5f}, {"MOT20-01-det.txt", 0.6f}, {"MOT20-01-det.txt", 0.6f},
        {"MOT17-04-det.txt", 0.4f},    {"PETS09-S2L1-det.txt", 0.0f},
    };
    std::vector<std::vector<tavrin::DetectionFrame> > inputs;
    for (const Job& job : jobs) inputs.push_back(tavrin::read_mot_detections(data + "/" + job.file).frames);

    std::vector<TrackerRun> alone;
    for (std::size_t i = 0; i < jobs.size(); ++i) alone.push_back(track(inputs[i], jobs[i].score_threshold));

    std::vector<TrackerRun> together(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { together[i] = track(inputs[i], jobs[i].score_threshold); });
    for (std::thread& t : threads) t.join();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].file);
        EXPECT_EQ(together[i].ids, alone[i].ids);
        ASSERT_EQ(together[i].rows.size(), alone[i].rows.size());
        for (std::size_t r = 0; r < alone[i].rows.size(); ++r) ASSERT_EQ(together[i].rows[r], alone[i].rows[r]) << r;
        // Ids start from 1 in every tracker.
        ASSERT_FALSE(alone[i].ids.empty());
        EXPECT_EQ(*std::min_element(alone[i].ids.begin(), alone[i].ids.end()), 1);
    }
}

}  // namespace
