/*
 * Checks the CSV detection reader, the folder scans for CSV frames and the class name and colour
 * tables against files made in a fresh temporary folder per test. Each reader test writes a file,
 * captures stderr around one call, then compares the exact messages with field_errors and the rows
 * with expect_rows. The folder tests build regular files, folders, symlinks and a named pipe to
 * show which entries count. Stderr is always checked too, so an unexpected warning fails a test as
 * surely as a wrong value.
 */
#include "csv_detections.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Row = std::array<float, 6>;

// A fresh, empty folder per test, removed afterwards.
class TempFolder {
public:
    // The process id in the name keeps test processes running at once apart; remove_all first
    // clears anything a run with the same name left behind.
    explicit TempFolder(const std::string& name)
        : path_(fs::path(testing::TempDir()) / ("tavrin_csv_" + std::to_string(getpid()) + "_" + name)) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps cleanup from throwing out of a destructor, which would
        // terminate the test binary.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& content) const {
        const fs::path p = path_ / name;
        // Binary mode writes "\r\n" and byte-order-mark bytes unchanged; the temporary stream is
        // flushed and closed at the end of the statement, so the file is complete before its path
        // is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ASSERT_EQ in a void helper returns from the helper only, so a row-count mismatch stops before
// indexing past the matrix; EXPECT_FLOAT_EQ allows a few ULPs, so 0.87f matches the parsed text.
void expect_rows(const Eigen::Matrix<float, -1, 6>& m, const std::vector<Row>& rows) {
    ASSERT_EQ(m.rows(), static_cast<Eigen::Index>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 6; ++c) {
            EXPECT_FLOAT_EQ(m(static_cast<Eigen::Index>(r), c), rows[r][c]) << "row " << r << " column " << c;
        }
    }
}

struct LineCase {
    const char* name;
    std::string content;          // whole file
    std::vector<Row> rows;        // retained rows, in order
    std::vector<std::string> bad; // fields reported as unparsable, in order
};

// Builds the exact expected stderr, one line per bad field in order; an empty list gives an empty
// string, so cases without bad fields demand silence.
std::string field_errors(const std::vector<std::string>& bad, const std::string& path) {
    std::string out;
    for (const auto& f : bad) {
        out += "Error parsing field: '" + f + "' in file: " + path + "\n";
    }
    return out;
}

}  // namespace

// Each case gets its own file named after the case, so the path inside the expected messages
// differs per case.
TEST(ReadCsvToEigen, LinesAreKeptOnlyWithExactlySixNumbers) {
    const std::vector<LineCase> cases = {
        {"plain_row", "100,50,180,210,0.87,0\n", {{100, 50, 180, 210, 0.87f, 0}}, {}},
        {"no_final_newline", "1,2,3,4,5,6", {{1, 2, 3, 4, 5, 6}}, {}},
        {"header_line", "x1,y1,x2,y2,score,class\n", {}, {"x1", "y1", "x2", "y2", "score", "class"}},
        // A field that is not a number drops its line: the others would take shifted columns.
        {"empty_field_between_commas", "1,2,,3,4,5,6\n", {}, {""}},
        {"empty_first_field", ",1,2,3,4,5,6\n", {}, {""}},
        {"five_fields", "1,2,3,4,5\n", {}, {}},
        {"seven_fields", "1,2,3,4,5,6,7\n", {}, {}},
        {"seven_fields_one_bad", "1,2,3,4,abc,5,6\n", {}, {"abc"}},
        {"six_fields_one_bad_among_good_lines", "1,2,3,4,5,6\n1,2,3,x,5,6\n7,8,9,10,11,12\n",
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {"x"}},
        {"millions_of_numbers_then_a_bad_field",
         [] {
             // About four million bytes on one line: only "x" may be reported and the next line
             // must still give its row, so an overlong line neither reports its good fields nor
             // stops the reading.
             std::string content;
             for (int i = 0; i < 2000000; ++i) content += "7,";
             return content + "x\n1,2,3,4,5,6\n";
         }(),
         {{1, 2, 3, 4, 5, 6}}, {"x"}},
        {"leading_space", "1, 0.5,3,4,5,6\n", {{1, 0.5f, 3, 4, 5, 6}}, {}},
        {"carriage_return", "1,2,3,4,5,6\r\n", {{1, 2, 3, 4, 5, 6}}, {}},
        {"trailing_comma", "1,2,3,4,5,6,\n", {{1, 2, 3, 4, 5, 6}}, {}},
        {"two_trailing_commas", "1,2,3,4,5,6,,\n", {}, {""}},
        {"numeric_prefix", "12.7abc,2,3,4,5,6\n", {{12.7f, 2, 3, 4, 5, 6}}, {}},
        {"out_of_range", "1e40,2,3,4,5,6\n", {}, {"1e40"}},
        {"empty_lines_skipped", "\n\n1,2,3,4,5,6\n\n", {{1, 2, 3, 4, 5, 6}}, {}},
        // Windows line ends and a UTF-8 byte-order mark are not part of the fields.
        {"lone_carriage_return", "\r\n", {}, {}},
        {"carriage_return_not_in_the_report", "1,2,3,4,5,x\r\n", {}, {"x"}},
        {"byte_order_mark", "\xEF\xBB\xBF" "1,2,3,4,5,6\r\n7,8,9,10,11,12\r\n",
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {}},
        {"byte_order_mark_only_at_the_start", "1,2,3,4,5,6\n\xEF\xBB\xBF" "7,8,9,10,11,12\n",
         {{1, 2, 3, 4, 5, 6}}, {"\xEF\xBB\xBF" "7"}},
        {"decimal_comma_splits", "1,2,3,4,0,5,0\n", {}, {}},
        {"rows_in_file_order", "1,1,1,1,1,1\n2,2,2,2,2,2\n3,3,3,3,3,3\n",
         {{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3}}, {}},
    };
    TempFolder folder("lines");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".csv", c.content);
        // Capture starts and ends around each call, so each comparison sees only that call's
        // output.
        testing::internal::CaptureStderr();
        const auto m = read_csv_to_eigen(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), field_errors(c.bad, path));
        expect_rows(m, c.rows);
    }
}

TEST(ReadCsvToEigen, NanAndInfinityAreNumbers) {
    TempFolder folder("special");
    // NaN is tested with isnan because NaN never compares equal, even to itself.
    const auto m = read_csv_to_eigen(folder.file("1.csv", "nan,inf,-inf,4,0.5,2\n"));
    ASSERT_EQ(m.rows(), 1);
    EXPECT_TRUE(std::isnan(m(0, 0)));
    EXPECT_EQ(m(0, 1), std::numeric_limits<float>::infinity());
    EXPECT_EQ(m(0, 2), -std::numeric_limits<float>::infinity());
}

TEST(ReadCsvToEigen, MixedFileKeepsUsableRowsInOrder) {
    // The data file is found through the TAVRIN_TEST_DATA macro; its header line is the only
    // reported line and three rows survive in order.
    const std::string path = std::string(TAVRIN_TEST_DATA) + "/csv_header_blank_and_crlf_lines.csv";
    testing::internal::CaptureStderr();
    const auto m = read_csv_to_eigen(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              field_errors({"x1", "y1", "x2", "y2", "score", "class"}, path));
    expect_rows(m, {{100, 50, 180, 210, 0.87f, 0}, {200, 60, 260, 140, 0.5f, 2}, {10, 20, 30, 40, 0.25f, 7}});
}

TEST(ReadCsvToEigen, UnreadablePathsGiveEmptyMatrixAndWarning) {
    TempFolder folder("unreadable");
    fs::create_directory(folder.path() / "dir.csv");
    // Asserted because the fifo case below depends on the pipe existing.
    ASSERT_EQ(mkfifo((folder.path() / "fifo.csv").c_str(), 0600), 0);
    folder.file("empty.csv", "");
    struct Case {
        const char* name;
        bool warns;
    };
    // A pipe must not block the reader and a folder must not pass for an empty file.
    const Case cases[] = {{"missing.csv", true}, {"dir.csv", true}, {"fifo.csv", true}, {"empty.csv", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path() / c.name).string();
        testing::internal::CaptureStderr();
        const auto m = read_csv_to_eigen(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.warns ? "Warning: Failed to open file: " + path + "\n" : std::string());
        EXPECT_EQ(m.rows(), 0);
        EXPECT_EQ(m.cols(), 6);
    }
}

TEST(CountCsvFiles, CountsRegularCsvFilesDirectlyInside) {
    TempFolder folder("count");
    folder.file("1.csv", "1,2,3,4,5,6\n");
    folder.file("2.csv", "");
    folder.file("notes.txt", "");
    folder.file("3.CSV", "");
    folder.file(".csv", "");
    folder.file("archive.csv.bak", "");
    // Only the extension ".csv" in lower case counts, on a regular file or a link to one: "3.CSV",
    // ".csv", "archive.csv.bak", the x.csv folder, the file inside it, the dangling link and the
    // folder link are all left out.
    fs::create_directory(folder.path() / "x.csv");
    folder.file("x.csv/4.csv", "");
    fs::create_symlink(folder.path() / "1.csv", folder.path() / "link.csv");
    fs::create_symlink(folder.path() / "gone.txt", folder.path() / "dangling.csv");
    fs::create_directory_symlink(folder.path() / "x.csv", folder.path() / "dirlink.csv");

    testing::internal::CaptureStderr();
    EXPECT_EQ(count_csv_files(folder.path().string()), 3);  // 1.csv, 2.csv, link.csv
    // Even the dangling link must not produce a message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LastCsvFrame, HighestFrameNumberAmongTheFileNames) {
    TempFolder folder("last");
    // Only 1, 2, 5 and 0 are taken as frame numbers, so 5 wins: leading zeros, a fraction, a sign,
    // a suffix, upper case and a number past int range are all rejected.
    for (const char* name : {"1.csv", "2.csv", "5.csv", "007.csv", "0.csv", "3.5.csv", "12.CSV", "-20.csv",
                             "9x.csv", "99999999999.csv", "notes.txt"})
        folder.file(name, "");
    fs::create_directory(folder.path() / "30.csv");
    fs::create_symlink(folder.path() / "gone.txt", folder.path() / "40.csv");
    testing::internal::CaptureStderr();
    EXPECT_EQ(last_csv_frame(folder.path().string()), 5);
    // 2147483647 is INT_MAX and must be accepted exactly.
    folder.file("2147483647.csv", "");
    EXPECT_EQ(last_csv_frame(folder.path().string()), 2147483647);
    // A missing folder, or a path that is an empty folder, gives 0 without a message, unlike
    // count_csv_files.
    EXPECT_EQ(last_csv_frame((folder.path() / "missing").string()), 0);
    EXPECT_EQ(last_csv_frame((folder.path() / "30.csv").string()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CountCsvFiles, UnreadableFolderReportsAndCountsZero) {
    TempFolder folder("count_errors");
    const std::string file = folder.file("1.csv", "");
    // A missing folder, a regular file and an empty path must each give exactly one line starting
    // with "Filesystem error: ".
    const std::string cases[] = {(folder.path() / "missing").string(), file, ""};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(count_csv_files(path), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(err.rfind("Filesystem error: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

TEST(ClassTables, NamesAndColoursWithUnknownFallback) {
    struct Case {
        int id;
        const char* name;
        cv::Scalar color;
    };
    const cv::Scalar grey(128, 128, 128, 0);
    // Ids outside the six named ones, including the gaps 4 and 6, negatives and INT_MIN, fall back
    // to "unknown" and grey.
    const Case cases[] = {
        {0, "person", {0, 0, 255, 0}},    {1, "bicycle", {0, 255, 0, 0}},   {2, "car", {255, 0, 0, 0}},
        {3, "motorcycle", {0, 255, 255, 0}}, {5, "bus", {255, 0, 255, 0}}, {7, "truck", {255, 255, 0, 0}},
        {4, "unknown", grey},             {6, "unknown", grey},             {8, "unknown", grey},
        {-1, "unknown", grey},            {std::numeric_limits<int>::min(), "unknown", grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(get_class_name(c.id), c.name);
        EXPECT_EQ(get_class_color(c.id), c.color);
    }
    // Six entries match the six named ids, so the gaps are not stored as placeholder entries.
    EXPECT_EQ(class_names.size(), 6u);
    EXPECT_EQ(class_colors.size(), 6u);
}
