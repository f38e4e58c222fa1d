#ifndef TAVRIN_CSV_DETECTIONS_H
#define TAVRIN_CSV_DETECTIONS_H

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include <map>
#include <string>

// Display name of each class id the video programs know: those they have a colour for.
extern std::map<int, std::string> class_names;
// Drawing colour (blue, green, red) of each class id the video programs know.
extern std::map<int, cv::Scalar> class_colors;

// Number of regular files (or links to one) directly in folder whose extension is ".csv".
// Filesystem errors are reported on standard error and the count reached so far is returned.
int count_csv_files(const std::string& folder);

// Highest frame number n among the files n.csv directly in folder (regular files or links to
// one, n in plain decimal as the programs build the names); 0 when there is none. Stops quietly
// at a filesystem error, which count_csv_files reports for the same folder.
int last_csv_frame(const std::string& folder);

// Detections of one per-frame CSV file, one row x1, y1, x2, y2, score, class per line of
// exactly six fields that are all numbers; each field that is not a number is reported on
// standard error. A UTF-8 byte-order mark and Windows line ends are not part of the lines.
// An unreadable file gives 0 rows, with a warning on standard error.
Eigen::Matrix<float, -1, 6> read_csv_to_eigen(const std::string& path);

// Name of a class id, "unknown" for ids without one.
std::string get_class_name(int class_id);

// Colour of a class id, grey for ids without one.
cv::Scalar get_class_color(int class_id);

#endif
