// Smallest real use of the installed package: two frames of one object.
#include <tavrin/OCsort.h>

#include <iostream>

int main() {
    ocsort::OCSort tracker(0.0f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
    tracker.setTraceOutput(nullptr);
    Eigen::MatrixXf dets(1, 6);
    dets << 10, 20, 50, 80, 0.9f, 0;
    tracker.update(dets);
    dets << 12, 21, 52, 81, 0.9f, 0;
    auto rows = tracker.update(dets);
    if (rows.size() != 1 || rows[0](4) != 1.0f) {
        std::cerr << "unexpected tracker output\n";
        return 1;
    }
    std::cout << "consumer ok\n";
    return 0;
}
