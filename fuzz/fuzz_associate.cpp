// ocsort::associate on any boxes, directions, look-back observations, threshold and
// weight, with a wrong shape now and then. Checks that every detection and every track ends
// up exactly once in the result, that no match falls below the threshold, and that every
// Highway target gives the same result.

#include "fuzz_input.h"

#include <tavrin/association.h>

#include <hwy/targets.h>

#include <stdexcept>
#include <vector>

namespace {

Eigen::MatrixXf matrix(FuzzedDataProvider& in, Eigen::Index rows, Eigen::Index cols, float step) {
    Eigen::MatrixXf m(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i)
        for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = fuzz::any_float(in, step);
    return m;
}

// Usually the expected width; one time in eight any width up to eight.
Eigen::Index width(FuzzedDataProvider& in, Eigen::Index expected) {
    // One byte picks the width: values 0 to 223 (224 of 256, seven in eight) return the expected
    // width, and 224 to 255 give pick % 9, so 230 gives 5. A drawn width can still equal the
    // expected one by chance.
    const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
    return pick < 224 ? expected : pick % 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Eigen::Index nd = in.ConsumeIntegralInRange<Eigen::Index>(0, 24);
    const Eigen::Index nt = in.ConsumeIntegralInRange<Eigen::Index>(0, 24);
    const Eigen::Index det_cols = width(in, 6);
    const Eigen::Index trk_cols = width(in, 5);
    const Eigen::Index vel_cols = width(in, 2);
    const Eigen::Index prev_cols = width(in, 5);
    // width with expected 8 serves as a coin here. It comes out 8 for any byte below 224, or for
    // one such as 233 where 233 % 9 is 8, and then the row count follows the track count;
    // otherwise any count from 0 to 24 is read, which may still equal nt.
    const Eigen::Index vel_rows = width(in, 8) == 8 ? nt : in.ConsumeIntegralInRange<Eigen::Index>(0, 24);
    const Eigen::Index prev_rows = width(in, 8) == 8 ? nt : in.ConsumeIntegralInRange<Eigen::Index>(0, 24);
    const float match_threshold = fuzz::any_float(in, 1.0f / 256);
    const float direction_weight = fuzz::any_float(in, 1.0f / 256);

    const Eigen::MatrixXf detections = matrix(in, nd, det_cols, 1.0f / 64);
    const Eigen::MatrixXf tracks = matrix(in, nt, trk_cols, 1.0f / 64);
    const Eigen::MatrixXf velocities = matrix(in, vel_rows, vel_cols, 1.0f / 16384);
    const Eigen::MatrixXf previous = matrix(in, prev_rows, prev_cols, 1.0f / 64);

    // With no tracks, any shapes must be accepted. Otherwise, detections that are not empty need
    // four columns, tracks need four, velocities need nt rows and two columns, and previous needs
    // nt rows and five columns. The two checks below hold associate to throwing invalid_argument
    // exactly when this is false.
    const bool shapes_ok = nt == 0 || ((nd == 0 || det_cols >= 4) && trk_cols >= 4 && vel_rows == nt &&
                                       vel_cols >= 2 && prev_rows == nt && prev_cols >= 5);

    std::vector<Eigen::Matrix<int, 1, 2> > matches;
    std::vector<int> unmatched_dets;
    std::vector<int> unmatched_trks;
    try {
        std::tie(matches, unmatched_dets, unmatched_trks) =
            ocsort::associate(detections, tracks, match_threshold, velocities, previous, direction_weight);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!shapes_ok);
        return 0;
    }
    FUZZ_CHECK(shapes_ok);

    // Each target must give back the first result bit for bit: the same matches in the same order
    // and the same unmatched lists.
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const auto again =
            ocsort::associate(detections, tracks, match_threshold, velocities, previous, direction_weight);
        const auto& again_matches = std::get<0>(again);
        FUZZ_CHECK(again_matches.size() == matches.size());
        for (std::size_t k = 0; k < matches.size(); ++k) FUZZ_CHECK(again_matches[k] == matches[k]);
        FUZZ_CHECK(std::get<1>(again) == unmatched_dets);
        FUZZ_CHECK(std::get<2>(again) == unmatched_trks);
    }
    // Setting 0 undoes the forced target, so the next input starts from the normal dispatch.
    hwy::SetSupportedTargetsForTest(0);

    std::vector<int> det_seen(static_cast<std::size_t>(nd), 0);
    std::vector<int> trk_seen(static_cast<std::size_t>(nt), 0);
    // With nt == 0 any match fails the index check above before iou is read, so the empty matrix
    // is never indexed.
    const Eigen::MatrixXf iou = nt > 0 ? ocsort::iou_batch(detections, tracks) : Eigen::MatrixXf();
    int previous_det = -1;
    for (const auto& m : matches) {
        FUZZ_CHECK(m(0) >= 0 && m(0) < nd && m(1) >= 0 && m(1) < nt);
        ++det_seen[m(0)];
        ++trk_seen[m(1)];
        // Written as "not below" and not as ">=", so a NaN IoU or a NaN threshold passes.
        FUZZ_CHECK(!(iou(m(0), m(1)) < match_threshold));
        // Matches come out in ascending detection order.
        FUZZ_CHECK(m(0) > previous_det);
        previous_det = m(0);
    }
    for (int d : unmatched_dets) {
        FUZZ_CHECK(d >= 0 && d < nd);
        ++det_seen[d];
    }
    for (int t : unmatched_trks) {
        FUZZ_CHECK(t >= 0 && t < nt);
        ++trk_seen[t];
    }
    // A count of 0 means an index was dropped; 2 means it was both matched and listed as
    // unmatched, or listed twice.
    for (int seen : det_seen) FUZZ_CHECK(seen == 1);
    for (int seen : trk_seen) FUZZ_CHECK(seen == 1);
    return 0;
}
