#include "video_file_writer.h"

#include "quiet_opencv_log.h"

#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace render {

namespace fs = std::filesystem;

namespace {

struct Codec {
    const char* fourcc;
    const char* name;
};

// In order of preference: H.264 is several times smaller at the same quality, but Debian's
// FFmpeg may be built without an encoder for it; MPEG-4 Part 2 is always there.
constexpr Codec kCodecs[] = {{"avc1", "H.264 (avc1)"}, {"mp4v", "MPEG-4 Part 2 (mp4v)"}};

}  // namespace

VideoFileWriter::VideoFileWriter(const fs::path& path, double fps, cv::Size size) : path_(path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw std::runtime_error(path.string() + ": no such folder: " + folder.string());
    }
    if (fs::is_directory(path, ec)) throw std::runtime_error(path.string() + ": is a folder, not a file name");
    // Hidden, named after the target and this process; the extension stays, because FFmpeg
    // picks the container by it.
    temp_ = folder / ("." + path.stem().string() + ".partial-" + std::to_string(::getpid()) +
                      path.extension().string());
    {
        QuietOpenCvLog quiet;
        for (const Codec& codec : kCodecs) {
            const int fourcc = cv::VideoWriter::fourcc(codec.fourcc[0], codec.fourcc[1], codec.fourcc[2],
                                                       codec.fourcc[3]);
            if (writer_.open(temp_.string(), cv::CAP_FFMPEG, fourcc, fps, size, true)) {
                codec_ = codec.name;
                return;
            }
        }
    }
    fs::remove(temp_, ec);
    throw std::runtime_error(path.string() + ": cannot write an MP4 video there (no H.264 or MPEG-4 encoder " +
                             "opened; is the folder writable?)");
}

VideoFileWriter::~VideoFileWriter() {
    if (committed_) return;
    writer_.release();
    std::error_code ec;
    fs::remove(temp_, ec);
}

void VideoFileWriter::commit() {
    writer_.release();
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) throw std::runtime_error(path_.string() + ": cannot move the finished video there: " + ec.message());
    committed_ = true;
}

}  // namespace render
