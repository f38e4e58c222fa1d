#ifndef TAVRIN_APPS_TAVRIN_QUIET_OPENCV_LOG_H
#define TAVRIN_APPS_TAVRIN_QUIET_OPENCV_LOG_H

#include <opencv2/core/utils/logger.hpp>

namespace render {

// Silences OpenCV's own log while it lives. Opening a file tries back-ends and codecs one
// after another, each failure logged; the command reports the one outcome that matters.
class QuietOpenCvLog {
public:
    QuietOpenCvLog() : level_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~QuietOpenCvLog() { cv::utils::logging::setLogLevel(level_); }
    QuietOpenCvLog(const QuietOpenCvLog&) = delete;
    QuietOpenCvLog& operator=(const QuietOpenCvLog&) = delete;

private:
    cv::utils::logging::LogLevel level_;
};

}  // namespace render

#endif
