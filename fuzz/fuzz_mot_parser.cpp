// The MOT detection reader on any bytes: MOTParser::parse_line on every line of the input,
// and MOTParser::load_from_file on the input written to a file. Checks that loading stores
// exactly what the line parser accepts, in order, reports each rejected line once, and that
// the frame matrices match the stored detections.

#include "fuzz_input.h"

#include "MOTParser.h"

#include <iostream>
#include <sstream>

namespace {

fuzz::NullBuffer null_buffer;
std::stringbuf error_buffer;

// Fields the reader sees in a line: every comma cuts, a comma at the very end adds none.
std::size_t field_count(const std::string& line) {
    if (line.empty()) return 0;
    std::size_t n = 1;
    for (char c : line) n += c == ',';
    return line.back() == ',' ? n - 1 : n;
}

bool same(const MOTParser::Detection& a, const MOTParser::Detection& b) {
    return a.frame == b.frame && a.object_id == b.object_id && fuzz::same_bits(a.bb_left, b.bb_left) &&
           fuzz::same_bits(a.bb_top, b.bb_top) && fuzz::same_bits(a.bb_width, b.bb_width) &&
           fuzz::same_bits(a.bb_height, b.bb_height) && fuzz::same_bits(a.confidence, b.confidence) &&
           a.class_id == b.class_id && fuzz::same_bits(a.visibility, b.visibility);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.rdbuf(&null_buffer);
    std::cerr.rdbuf(&error_buffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::take_text(error_buffer);

    // What loading should give, line by line as the reader takes them.
    MOTParser expected;
    std::string expected_errors;
    for (const std::string& line : fuzz::reader_lines(text)) {

        MOTParser::Detection det{};
        const bool accepted = expected.parse_line(line, det);
        const std::string errors = fuzz::take_text(error_buffer);
        if (field_count(line) < 7) {
            FUZZ_CHECK(!accepted);
            FUZZ_CHECK(errors.empty());
        } else if (accepted) {
            FUZZ_CHECK(errors.empty());
        } else {
            // One report naming the whole line, then the reason, on one line end.
            const std::string head = "Error parsing line: " + line + " - ";
            FUZZ_CHECK(errors.compare(0, head.size(), head) == 0);
            FUZZ_CHECK(errors.size() > head.size() && errors.back() == '\n');
            FUZZ_CHECK(errors.find('\n', head.size()) == errors.size() - 1);
        }
        if (accepted) expected.detections_by_frame[det.frame].push_back(det);
        expected_errors += errors;
    }

    MOTParser loaded;
    FUZZ_CHECK(loaded.load_from_file(fuzz::scratch_file(data, size)));
    FUZZ_CHECK(fuzz::take_text(error_buffer) == expected_errors);
    FUZZ_CHECK(loaded.detections_by_frame.size() == expected.detections_by_frame.size());
    for (const auto& [frame, dets] : expected.detections_by_frame) {
        const auto it = loaded.detections_by_frame.find(frame);
        FUZZ_CHECK(it != loaded.detections_by_frame.end());
        FUZZ_CHECK(it->second.size() == dets.size());
        for (std::size_t i = 0; i < dets.size(); ++i) FUZZ_CHECK(same(it->second[i], dets[i]));
    }

    const std::vector<int> ids = loaded.get_frame_ids();
    FUZZ_CHECK(ids.size() == loaded.detections_by_frame.size());
    for (std::size_t k = 1; k < ids.size(); ++k) FUZZ_CHECK(ids[k - 1] < ids[k]);
    for (int frame : ids) {
        const Eigen::Matrix<float, -1, 6> m = loaded.get_frame_detections(frame);
        const std::vector<MOTParser::Detection>& dets = loaded.detections_by_frame.at(frame);
        FUZZ_CHECK(m.rows() == static_cast<Eigen::Index>(dets.size()));
        for (Eigen::Index r = 0; r < m.rows(); ++r) {
            const std::vector<float> row = dets[r].to_ocsort_format();
            FUZZ_CHECK(row.size() == 6);
            for (int c = 0; c < 6; ++c) FUZZ_CHECK(fuzz::same_bits(m(r, c), row[c]));
        }
    }
    // A frame that holds nothing reads as an empty matrix.
    if (loaded.detections_by_frame.count(-7) == 0) FUZZ_CHECK(loaded.get_frame_detections(-7).rows() == 0);
    loaded.print_statistics();
    return 0;
}
