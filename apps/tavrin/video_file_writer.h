#ifndef TAVRIN_APPS_TAVRIN_VIDEO_FILE_WRITER_H
#define TAVRIN_APPS_TAVRIN_VIDEO_FILE_WRITER_H

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <string>

namespace render {

// An MP4 video file that appears at its path whole or not at all: frames go to a hidden
// file beside it (same folder, so the final rename cannot cross file systems), which
// commit() renames over the path and which is removed if the writer goes away uncommitted.
// Encodes H.264 when the installed OpenCV/FFmpeg can, else MPEG-4 Part 2.
// Throws std::runtime_error when the folder cannot take the file or no codec opens.
class VideoFileWriter {
public:
    VideoFileWriter(const std::filesystem::path& path, double fps, cv::Size size);
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // The codec in use, for people: "H.264 (avc1)" or "MPEG-4 Part 2 (mp4v)".
    const std::string& codec() const { return codec_; }

    // Appends one frame of the size given at construction.
    void write(const cv::Mat& frame) { writer_.write(frame); }

    // Finishes the file and moves it to its path, replacing any file there.
    void commit();

private:
    std::filesystem::path path_;
    std::filesystem::path temp_;
    cv::VideoWriter writer_;
    std::string codec_;
    bool committed_ = false;
};

}  // namespace render

#endif
