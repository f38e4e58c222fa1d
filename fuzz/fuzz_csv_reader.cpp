// read_csv_to_eigen on any bytes written to a per-frame CSV file. Checks the matrix and the
// field reports against a line-by-line reading with std::stof: every field that does not
// convert is reported once, and exactly the lines of six fields that are all numbers become
// rows, in order.

#include "fuzz_input.h"

#include "csv_detections.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::stringbuf error_buffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(&error_buffer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& path = fuzz::scratch_file(data, size);
    fuzz::take_text(error_buffer);

    std::vector<std::vector<float> > rows;
    std::string expected_errors;
    for (const std::string& line : fuzz::reader_lines(text)) {

        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        if (from < line.size()) fields.push_back(line.substr(from));

        std::vector<float> values;
        for (const std::string& field : fields) {
            try {
                values.push_back(std::stof(field));
            } catch (const std::logic_error&) {
                expected_errors += "Error parsing field: '" + field + "' in file: " + path + "\n";
            }
        }
        if (fields.size() == 6 && values.size() == 6) rows.push_back(values);
    }

    const Eigen::Matrix<float, -1, 6> m = read_csv_to_eigen(path);
    FUZZ_CHECK(fuzz::take_text(error_buffer) == expected_errors);
    FUZZ_CHECK(m.rows() == static_cast<Eigen::Index>(rows.size()));
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (int c = 0; c < 6; ++c) FUZZ_CHECK(fuzz::same_bits(m(r, c), rows[r][c]));
    return 0;
}
