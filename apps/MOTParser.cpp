/*
 * Reads a MOT detection text file into a map from frame number to that frame's accepted
 * detections, and hands each frame back as an N x 6 matrix for the tracker. Loading runs from
 * load_from_file to load_from_stream, which reads the whole text and splits it into lines. Each
 * non-empty line goes through parse_line to the shared lenient reader, and accepted lines are
 * appended to detections_by_frame, which later loads keep adding to. get_frame_ids and
 * get_frame_detections read that map in ascending frame order, and print_statistics summarises it.
 */
#include "MOTParser.h"

#include "text_fields.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>

std::vector<float> MOTParser::Detection::to_ocsort_format() const {
    const std::array<float, 6> row = tracker_row();
    return {row.begin(), row.end()};
}

bool MOTParser::load_from_file(const std::string& filename) {
    std::ifstream file;
    // A directory "opens" as a stream on Linux; refuse it here rather than read nothing.
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked gives false instead of throwing,
    // so open is still tried and fails the usual way.
    if (!std::filesystem::is_directory(filename, ec)) {
        file.open(filename);
    }
    if (!file.is_open()) {
        std::cerr << "Failed to open file: " << filename << std::endl;
        return false;
    }
    return load_from_stream(file, filename);
}

bool MOTParser::load_from_stream(std::istream& in, const std::string& filename) {
    std::string text;
    // The lines are parsed and stored even when the read failed part-way, so what came before the
    // failure is kept before false is returned.
    const bool whole = tavrin::text::read_rest(in, text);
    tavrin::text::Lines lines(text);
    std::string_view line;
    long number = 0;
    // One Detection is reused for every line, and only the lines parse_line accepts are copied
    // into the map.
    Detection det{};
    while (lines.next(line, number)) {
        if (!line.empty() && parse_line(std::string(line), det)) {
            detections_by_frame[det.frame].push_back(det);
        }
    }
    if (!whole) {
        std::cerr << "Read error in file: " << filename << " at line " << number + 1 << std::endl;
        return false;
    }

    std::cout << "Loaded " << detections_by_frame.size() << " frames with detections" << std::endl;
    return true;
}

bool MOTParser::parse_line(const std::string& line, Detection& det) {
    const std::optional<std::string> problem =
        tavrin::text::read_detection_line(line, tavrin::text::DetectionRules::Lenient, 0, det);
    // An engaged optional always rejects the line, but only a non-empty reason is printed, so an
    // empty one skips the line without a message.
    if (problem && !problem->empty()) {
        std::cerr << "Error parsing line: " << line << " - " << *problem << std::endl;
    }
    return !problem;
}

Eigen::Matrix<float, -1, 6> MOTParser::get_frame_detections(int frame_id) const {
    auto it = detections_by_frame.find(frame_id);
    if (it == detections_by_frame.end()) {
        return Eigen::Matrix<float, -1, 6>(0, 6);
    }
    const std::vector<Detection>& dets = it->second;
    // Rows follow the frame's vector, so file order is kept, and each row is x1, y1, x2, y2,
    // score, class as to_ocsort_format builds it.
    Eigen::Matrix<float, -1, 6> mat(static_cast<Eigen::Index>(dets.size()), 6);
    for (size_t i = 0; i < dets.size(); ++i) {
        const std::vector<float> row = dets[i].to_ocsort_format();
        for (int c = 0; c < 6; ++c) {
            mat(static_cast<Eigen::Index>(i), c) = row[c];
        }
    }
    return mat;
}

std::vector<int> MOTParser::get_frame_ids() const {
    std::vector<int> ids;
    ids.reserve(detections_by_frame.size());
    for (const auto& entry : detections_by_frame) {
        ids.push_back(entry.first);
    }
    return ids;
}

void MOTParser::print_statistics() const {
    int total = 0;
    std::map<int, int> per_class;
    for (const auto& entry : detections_by_frame) {
        for (const Detection& det : entry.second) {
            ++total;
            ++per_class[det.class_id];
        }
    }
    const size_t frames = detections_by_frame.size();
    // Nothing loaded: report 0 rather than 0 / 0.
    const float average = frames > 0 ? static_cast<float>(total) / static_cast<float>(frames) : 0.0f;

    std::cout << "\n=== Dataset Statistics ===" << std::endl;
    std::cout << "Total frames: " << frames << std::endl;
    std::cout << "Total detections: " << total << std::endl;
    std::cout << "Average detections per frame: " << average << std::endl;
    std::cout << "Class distribution:" << std::endl;
    for (const auto& entry : per_class) {
        // total is positive here, because per_class gets an entry only for a detection that was
        // also counted in total.
        const float percentage = 100.0f * static_cast<float>(entry.second) / static_cast<float>(total);
        std::cout << "  Class " << entry.first << ": " << entry.second << " detections (" << percentage
                  << "%)" << std::endl;
    }
}
