// Runs the tracker over a MOT detection text file and reports per frame and per class.
#include "MOTParser.h"
#include "class_names.h"
#include <tavrin/OCsort.h>
#include <tavrin/Utilities.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

// Class names of this program's detection files; ids not listed show as "unknown".
std::map<int, std::string> get_class_names() {
    // Ids 0 up to kNamedClasses - 1 get names from the shared table, and no other id is added.
    std::map<int, std::string> names;
    for (int id = 0; id < tavrin::kNamedClasses; ++id) names[id] = tavrin::kClassNames[id];
    return names;
}

namespace {

// For each class the tracker reported, prints its track rows, its distinct track ids and their
// ratio: 120 rows over 4 ids gives 30 frames per id on average.
void print_class_statistics(const std::map<int, int>& instances_per_class,
                            const std::map<int, std::set<int> >& ids_per_class) {
    std::cout << "\n=== Per-Class Tracking Statistics ===" << std::endl;
    const std::map<int, std::string> names = get_class_names();
    for (const auto& entry : instances_per_class) {
        const int cls = entry.first;
        const int instances = entry.second;
        const auto name = names.find(cls);
        // Every counted row also put its id into the set, so unique is at least 1.
        const size_t unique = ids_per_class.at(cls).size();
        std::cout << "Class " << cls << " (" << (name != names.end() ? name->second : "unknown") << "):"
                  << std::endl;
        std::cout << "  Total tracking instances: " << instances << std::endl;
        std::cout << "  Unique track IDs: " << unique << std::endl;
        std::cout << "  Average tracks per appearance: "
                  << static_cast<float>(instances) / static_cast<float>(unique) << std::endl;
    }
}

}  // namespace

int main() {
    std::cout << "Please enter the MOT data path (.txt file): ";
    std::string path;
    // Reads a single whitespace-delimited word, so a path containing a space is cut at that space.
    std::cin >> path;

    MOTParser parser;
    if (!parser.load_from_file(path)) {
        std::cerr << "Failed to load MOT data from: " << path << std::endl;
        return -1;
    }
    parser.print_statistics();

    const std::vector<int> frame_ids = parser.get_frame_ids();
    const size_t frame_count = frame_ids.size();
    std::cout << "\nProcessing " << frame_count << " frames..." << std::endl;

    // One tracker serves every frame, so track state carries over from frame to frame.
    ocsort::OCSort tracker(0.0f, 50, 1, 0.22136877f, 1, "giou", 0.39417371f, true);
    std::cout << "\n=== Starting Multi-class Tracking ===" << std::endl;

    float total_time_ms = 0.0f;
    std::map<int, int> instances_per_class;
    std::map<int, std::set<int> > ids_per_class;
    int total_tracked = 0;

    // Only frame numbers that have at least one stored detection are in the list, so frames
    // missing from the file are never passed to the tracker and numbering gaps are invisible to
    // it.
    for (size_t i = 0; i < frame_count; ++i) {
        const int frame = frame_ids[i];
        const Eigen::Matrix<float, -1, 6> dets = parser.get_frame_detections(frame);

        std::set<int> classes;
        // Distinct class ids of this frame's detections, printed in ascending order.
        for (Eigen::Index r = 0; r < dets.rows(); ++r) {
            classes.insert(ocsort::trunc_to_int(dets(r, 5)));
        }
        std::cout << "Frame " << frame << " (" << i + 1 << "/" << frame_count << "): " << dets.rows()
                  << " detections, Classes: ";
        for (int cls : classes) {
            std::cout << cls << " ";
        }
        std::cout << std::endl;

        // The timed span is the copy into the tracker's matrix type and the update itself.
        const auto start = std::chrono::steady_clock::now();
        // Each returned row has the track id in column 4 and the class in column 6, as read below.
        const std::vector<Eigen::RowVectorXf> tracks = tracker.update(Eigen::MatrixXf(dets));
        const auto stop = std::chrono::steady_clock::now();
        const float elapsed_ms = std::chrono::duration<float, std::milli>(stop - start).count();
        total_time_ms += elapsed_ms;

        total_tracked += static_cast<int>(tracks.size());
        std::map<int, int> frame_classes;
        for (const Eigen::RowVectorXf& row : tracks) {
            const int cls = ocsort::trunc_to_int(row(6));
            ++instances_per_class[cls];
            ids_per_class[cls].insert(ocsort::trunc_to_int(row(4)));
            ++frame_classes[cls];
        }
        std::cout << "  -> Tracked: " << tracks.size() << " objects, " << "Time: " << elapsed_ms << " ms"
                  << std::endl;

        // The first frames and every 50th show which classes the tracker reported.
        if (i < 5 || i % 50 == 0) {
            std::cout << "    Class breakdown: ";
            for (const auto& entry : frame_classes) {
                std::cout << "Class " << entry.first << ": " << entry.second << " ";
            }
            std::cout << std::endl;
        }
    }

    // An empty frame list reports 0 rather than 0 / 0.
    const float average_ms = frame_count > 0 ? total_time_ms / static_cast<float>(frame_count) : 0.0f;
    // Whole frames per second, truncated: an average of 3.7 ms gives 1000 / 3.7 = 270.27, shown as
    // 270.
    const int fps = average_ms > 0.0f ? ocsort::trunc_to_int(1000.0f / average_ms) : 0;
    std::cout << "\n=== Multi-class Tracking Results ===" << std::endl;
    std::cout << "Processed frames: " << frame_count << std::endl;
    // Time is summed in float milliseconds and shown in seconds.
    std::cout << "Total time: " << total_time_ms / 1000.0 << " seconds" << std::endl;
    std::cout << "Average time per frame: " << average_ms << " ms" << std::endl;
    std::cout << "Average FPS: " << fps << std::endl;
    std::cout << "Total tracked objects: " << total_tracked << std::endl;

    print_class_statistics(instances_per_class, ids_per_class);
    return 0;
}
