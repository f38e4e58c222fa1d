#include "csv_detections.h"

#include "class_names.h"
#include "text_fields.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <vector>

std::map<int, cv::Scalar> class_colors = {
    {0, cv::Scalar(0, 0, 255)},   {1, cv::Scalar(0, 255, 0)},   {2, cv::Scalar(255, 0, 0)},
    {3, cv::Scalar(0, 255, 255)}, {5, cv::Scalar(255, 0, 255)}, {7, cv::Scalar(255, 255, 0)},
};

// Defined after class_colors, so built after it.
std::map<int, std::string> class_names = [] {
    std::map<int, std::string> names;
    for (const auto& entry : class_colors) names[entry.first] = tavrin::class_name(entry.first);
    return names;
}();

namespace {

using DetectionRow = std::array<float, 6>;

// Leading white space skipped, longest numeric prefix taken; false when no number starts
// the field or it is out of range.
bool parse_float(const std::string& field, float& value) {
    try {
        value = std::stof(field);
        return true;
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

// Converts the comma-separated fields of one line into row; a comma at the very end adds no
// field. Every field that does not convert is reported. True when the line is a detection:
// exactly six fields, all numbers.
bool parse_row(std::string_view line, const std::string& path, DetectionRow& row) {
    std::size_t count = 0;
    bool all_numbers = true;
    std::string field;
    for (tavrin::text::Fields fields(line); fields.more(); ++count) {
        field = fields.next_raw();
        float v = 0.0f;
        if (!parse_float(field, v)) {
            std::cerr << "Error parsing field: '" << field << "' in file: " << path << "\n";
            all_numbers = false;
        } else if (count < row.size()) {
            row[count] = v;
        }
    }
    return all_numbers && count == row.size();
}

// The frame number a file name's stem gives, as the programs write it: plain decimal without
// leading zeros, 1 up to the largest int. 0 for any other stem.
int frame_number(const std::string& stem) {
    if (stem.empty() || stem.size() > 10 || stem[0] == '0') {
        return 0;
    }
    long long n = 0;
    for (const char c : stem) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n <= INT_MAX ? static_cast<int>(n) : 0;
}

}  // namespace

int count_csv_files(const std::string& folder) {
    int count = 0;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().extension() == ".csv") {
                ++count;
            }
        }
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "Filesystem error: " << e.what() << std::endl;
    }
    return count;
}

int last_csv_frame(const std::string& folder) {
    int last = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (it->path().extension() == ".csv" && it->is_regular_file(status_ec)) {
            last = std::max(last, frame_number(it->path().stem().string()));
        }
    }
    return last;
}

Eigen::Matrix<float, -1, 6> read_csv_to_eigen(const std::string& path) {
    // A folder, pipe or device under a frame's name would read as nothing, block or never
    // end, so only regular files (or links to one) are opened.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    std::ifstream file;
    if (type == std::filesystem::file_type::regular) {
        file.open(path);
    }
    if (!file.is_open()) {
        std::cerr << "Warning: Failed to open file: " << path << std::endl;
        return Eigen::Matrix<float, -1, 6>(0, 6);
    }

    std::string text;
    tavrin::text::read_rest(file, text);
    std::vector<DetectionRow> rows;
    tavrin::text::Lines lines(text);
    std::string_view line;
    long number = 0;
    DetectionRow row{};
    while (lines.next(line, number)) {
        if (!line.empty() && parse_row(line, path, row)) {
            rows.push_back(row);
        }
    }

    Eigen::Matrix<float, -1, 6> detections(static_cast<Eigen::Index>(rows.size()), 6);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int c = 0; c < 6; ++c) {
            detections(static_cast<Eigen::Index>(i), c) = rows[i][c];
        }
    }
    return detections;
}

std::string get_class_name(int class_id) {
    const auto it = class_names.find(class_id);
    return it != class_names.end() ? it->second : std::string("unknown");
}

cv::Scalar get_class_color(int class_id) {
    const auto it = class_colors.find(class_id);
    return it != class_colors.end() ? it->second : cv::Scalar(128, 128, 128);
}
