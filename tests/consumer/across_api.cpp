// Uses the library's objects through this program's own view of their layout and frees what
// the library allocated (and the other way round). Built with other compiler flags than the
// library, any disagreement about Eigen's alignment shows as a wrong value or a crash here.
#include <tavrin/OCsort.h>

#include <Eigen/Dense>

#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::cerr << "across_api: " << what << '\n';
    std::exit(1);
}

}  // namespace

int main() {
    ocsort::OCSort tracker(0.0f, 30, 1, 0.3f, 3, "giou", 0.2f, true, ocsort::OCSort::IdCounter::Own);
    tracker.setTraceOutput(nullptr);
    std::vector<Eigen::RowVectorXf> kept;
    for (int frame = 0; frame < 6; ++frame) {
        Eigen::MatrixXf dets(2, 6);
        dets << 10 + 3 * frame, 20, 50 + 3 * frame, 80, 0.9f, 0,  //
                300, 40, 360, 160, 0.8f, 1;
        std::vector<Eigen::RowVectorXf> rows = tracker.update(std::move(dets));
        check(rows.size() == 2, "two rows per frame");
        kept.push_back(std::move(rows.front()));
    }
    check(kept.back().size() == 7 && kept.back()(4) == 1.0f && kept.back()(0) == 25.0f, "row values");

    const ocsort::KalmanBoxTracker& track = tracker.class_tracks.at(0).at(0);
    check(track.hits == 5 && track.age == 5 && track.time_since_update == 0, "track counters");
    check(track.last_observation.size() == 5 && track.last_observation(4) == 0.9f, "last observation");
    const ocsort::KalmanFilterNew& filter = *track.kf;
    check(filter.F(0, 4) == 1.0f && filter.F(6, 6) == 1.0f, "transition matrix");
    check(filter.H(3, 3) == 1.0f && filter.H(3, 4) == 0.0f, "measurement matrix");
    check(filter.R(0, 0) == 1.0f && filter.R(2, 2) == 10.0f && filter.R(3, 3) == 10.0f, "measurement noise");

    // Objects built on this side and filled by the library.
    ocsort::KalmanBoxTracker own(Eigen::VectorXf::Constant(5, 1.0f), 3, 2, 41);
    own.predict();
    const Eigen::Matrix<float, 5, 1> obs(2, 2, 12, 22, 0.7f);
    own.update(&obs, 3);
    check(own.id == 41 && own.cls == 3 && own.hits == 1 && own.kf->R(2, 2) == 10.0f, "track built here");

    const ocsort::OCSort snapshot = tracker;
    check(snapshot.class_tracks.at(0).at(0).kf != track.kf, "copied tracker owns its filters");
    std::cout << "across_api ok\n";
    return 0;
}
