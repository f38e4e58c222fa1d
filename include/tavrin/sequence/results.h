#ifndef TAVRIN_SEQUENCE_RESULTS_H
#define TAVRIN_SEQUENCE_RESULTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

// One reported track in one frame.
struct ResultRow {
    int frame = 0;
    std::int64_t id = 0;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float conf = 0;
    int cls = 0;
};

enum class ResultFormat {
    Mot,  // frame,id,left,top,width,height,conf,-1,-1,-1 (MOTChallenge results)
    Csv,  // header line, then frame,id,x1,y1,x2,y2,conf,class
};

// "mot" or "csv"; throws std::invalid_argument for anything else.
ResultFormat parse_result_format(const std::string& name);

// The rows as the format's text. Numbers are written in a short form that reads back to
// exactly the same value.
std::string format_results(const std::vector<ResultRow>& rows, ResultFormat format);

// Writes the rows so that the file is either complete or absent: a temporary file beside it,
// renamed over it at the end. Throws InputError when it cannot be written, or, writing
// nothing, when a row has a frame or id below 1, NaN or an infinity.
void write_results(const std::filesystem::path& path, const std::vector<ResultRow>& rows, ResultFormat format);

// Reads a results file of either format (CSV when it starts with the CSV header). A line
// that does not parse (a frame or id below 1 and numbers beyond 1e18 among the reasons)
// fails the read: throws InputError naming the file and line.
std::vector<ResultRow> read_results(const std::string& path);
std::vector<ResultRow> parse_results(const std::string& text, const std::string& source);

}  // namespace tavrin

#endif
