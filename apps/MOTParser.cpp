#include "MOTParser.h"

#include "text_lines.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

std::vector<float> MOTParser::Detection::to_ocsort_format() const {
    return {bb_left, bb_top, bb_left + bb_width, bb_top + bb_height, confidence,
            static_cast<float>(class_id)};
}

bool MOTParser::load_from_file(const std::string& filename) {
    std::ifstream file;
    // A directory "opens" as a stream on Linux; refuse it here rather than read nothing.
    std::error_code ec;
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
    TextLines lines(in);
    std::string line;
    Detection det{};
    while (lines.next(line)) {
        if (line.empty()) {
            continue;
        }
        if (parse_line(line, det)) {
            detections_by_frame[det.frame].push_back(det);
        }
    }
    // A read error ends getline like end of file does; only badbit tells them apart.
    if (in.bad()) {
        std::cerr << "Read error in file: " << filename << " at line " << lines.number() + 1 << std::endl;
        return false;
    }

    std::cout << "Loaded " << detections_by_frame.size() << " frames with detections" << std::endl;
    return true;
}

bool MOTParser::parse_line(const std::string& line, Detection& det) {
    // Only the first nine fields are read, so splitting stops there: a line of millions of
    // fields costs no more than the line itself.
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < line.size() && tokens.size() < 9) {
        std::size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            comma = line.size();
        }
        tokens.emplace_back(line, start, comma - start);
        start = comma + 1;
    }
    if (tokens.size() < 7) {
        return false;
    }

    try {
        det.frame = std::stoi(tokens[0]);
        det.object_id = std::stoi(tokens[1]);
        det.bb_left = std::stof(tokens[2]);
        det.bb_top = std::stof(tokens[3]);
        det.bb_width = std::stof(tokens[4]);
        det.bb_height = std::stof(tokens[5]);
        det.confidence = std::stof(tokens[6]);
        det.class_id = (tokens.size() >= 8 && !tokens[7].empty()) ? std::stoi(tokens[7]) : 0;
        det.visibility = (tokens.size() >= 9 && !tokens[8].empty()) ? std::stof(tokens[8]) : 1.0f;
    } catch (const std::logic_error& e) {
        // stoi/stof raise invalid_argument (no number) or out_of_range.
        std::cerr << "Error parsing line: " << line << " - " << e.what() << std::endl;
        return false;
    }
    return true;
}

Eigen::Matrix<float, -1, 6> MOTParser::get_frame_detections(int frame_id) const {
    auto it = detections_by_frame.find(frame_id);
    if (it == detections_by_frame.end()) {
        return Eigen::Matrix<float, -1, 6>(0, 6);
    }
    const std::vector<Detection>& dets = it->second;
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
        const float percentage = 100.0f * static_cast<float>(entry.second) / static_cast<float>(total);
        std::cout << "  Class " << entry.first << ": " << entry.second << " detections (" << percentage
                  << "%)" << std::endl;
    }
}
