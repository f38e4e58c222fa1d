// Test helper for the window tests of the video programs.
//   video_fixture video OUT.avi FRAMES WIDTH HEIGHT
//       writes a plain MJPG video in the background colour, ten frames per second;
//   video_fixture probe SHOT.png WIDTH HEIGHT CHECK...
//       finds the shown video frame in a screenshot (the WIDTH x HEIGHT block of background
//       colour) and checks colours relative to its top-left corner:
//       at:X:Y:COLOUR, any:X1:Y1:X2:Y2:COLOUR (some pixel of the rectangle), none:X1:Y1:X2:Y2:COLOUR.
// Colours: background red green blue yellow magenta cyan grey white.
// Exit status 0 when everything holds, 1 otherwise (with the reasons on standard error).

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const cv::Vec3b kBackground(90, 60, 30);

const std::map<std::string, cv::Vec3b> kColours = {
    {"background", kBackground},   {"red", {0, 0, 255}},     {"green", {0, 255, 0}},
    {"blue", {255, 0, 0}},         {"yellow", {0, 255, 255}}, {"magenta", {255, 0, 255}},
    {"cyan", {255, 255, 0}},       {"grey", {128, 128, 128}}, {"white", {255, 255, 255}},
};

// MJPG blurs colours a little at edges; a pure colour stays well inside this distance.
bool near(const cv::Vec3b& a, const cv::Vec3b& b, int tolerance = 48) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string describe(const cv::Vec3b& p) {
    std::ostringstream os;
    os << "(b" << int(p[0]) << " g" << int(p[1]) << " r" << int(p[2]) << ")";
    return os.str();
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::istringstream is(s);
    for (std::string part; std::getline(is, part, sep);) {
        parts.push_back(part);
    }
    return parts;
}

int write_video(const std::string& path, int frames, int width, int height) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(width, height));
    if (!writer.isOpened()) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    const cv::Mat frame(height, width, CV_8UC3, cv::Scalar(kBackground[0], kBackground[1], kBackground[2]));
    for (int i = 0; i < frames; ++i) {
        writer.write(frame);
    }
    return 0;
}

int probe(const std::string& shot_path, int width, int height, const std::vector<std::string>& checks) {
    const cv::Mat shot = cv::imread(shot_path, cv::IMREAD_COLOR);
    if (shot.empty()) {
        std::cerr << "cannot read " << shot_path << "\n";
        return 1;
    }
    int left = shot.cols, top = shot.rows, right = -1, bottom = -1;
    for (int y = 0; y < shot.rows; ++y) {
        for (int x = 0; x < shot.cols; ++x) {
            if (near(shot.at<cv::Vec3b>(y, x), kBackground, 12)) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right - left + 1 != width || bottom - top + 1 != height) {
        std::cerr << "video frame not found: background spans " << left << "," << top << " to " << right << ","
                  << bottom << "\n";
        return 1;
    }
    std::cout << "frame at " << left << "," << top << "\n";

    int failures = 0;
    for (const auto& check : checks) {
        const std::vector<std::string> f = split(check, ':');
        const auto colour = kColours.find(f.empty() ? "" : f.back());
        const bool point = f.size() == 4 && f[0] == "at";
        const bool area = f.size() == 6 && (f[0] == "any" || f[0] == "none");
        if (colour == kColours.end() || (!point && !area)) {
            std::cerr << "bad check " << check << "\n";
            return 1;
        }
        const int x1 = std::stoi(f[1]), y1 = std::stoi(f[2]);
        const int x2 = point ? x1 : std::stoi(f[3]), y2 = point ? y1 : std::stoi(f[4]);
        int found = 0;
        cv::Vec3b seen;
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x) {
                seen = shot.at<cv::Vec3b>(top + y, left + x);
                found += near(seen, colour->second) ? 1 : 0;
            }
        }
        const bool ok = f[0] == "none" ? found == 0 : found > 0;
        if (!ok) {
            std::cerr << "failed " << check << (point ? " saw " + describe(seen) : "") << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "video") {
        return write_video(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
    }
    if (args.size() >= 4 && args[0] == "probe") {
        return probe(args[1], std::stoi(args[2]), std::stoi(args[3]),
                     std::vector<std::string>(args.begin() + 4, args.end()));
    }
    std::cerr << "usage: video_fixture video OUT FRAMES W H | probe SHOT W H CHECK...\n";
    return 2;
}
