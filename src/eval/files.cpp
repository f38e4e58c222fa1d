#include <tavrin/eval/files.h>

#include "text_fields.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tavrin::eval {

using text::location;

namespace {

std::string read_text(const std::filesystem::path& file) {
    try {
        return text::read_file(file);
    } catch (const text::ReadError& e) {
        throw InputError(file.string() + (e.folder() ? ": is a folder, not a file" : ": cannot be read"));
    }
}

// A whole field as a finite number, or InputError naming file, line and field.
double parse_number(std::string_view field, const std::string& source, int line, int column) {
    text::FieldProblem problem = text::FieldProblem::None;
    const std::optional<double> value = text::to_double(field, &problem);
    if (!value) {
        throw InputError(location(source, line) + "field " + std::to_string(column) +
                         (problem == text::FieldProblem::OutOfRange ? " is out of range: \"" : " is not a number: \"") +
                         std::string(field) + "\"");
    }
    return *value;
}

// parse_number for a box field: beyond text::kLargestValue the readers of the tools refuse it.
double parse_box_number(std::string_view field, const std::string& source, int line, int column) {
    const double value = parse_number(field, source, line, column);
    if (std::fabs(value) > text::kLargestValue) {
        throw InputError(location(source, line) + "field " + std::to_string(column) + " " + text::kOutOfRange +
                         ": \"" + std::string(field) + "\"");
    }
    return value;
}

// parse_number for a field that must hold a whole number ("7" or "7.0").
std::int64_t parse_integer(std::string_view field, const std::string& source, int line, int column) {
    const double value = parse_number(field, source, line, column);
    if (value != std::floor(value)) {
        throw InputError(location(source, line) + "field " + std::to_string(column) + " is not a whole number: \"" +
                         std::string(field) + "\"");
    }
    // Beyond 2^53 a double no longer tells neighbouring integers apart.
    if (std::fabs(value) > 9007199254740992.0) {
        throw InputError(location(source, line) + "field " + std::to_string(column) + " is out of range: \"" +
                         std::string(field) + "\"");
    }
    return static_cast<std::int64_t>(value);
}

// Fields every MOT row starts with: frame, id and the box.
struct RowStart {
    int frame;
    std::int64_t id;
    Box box;
};

void require_fields(const std::vector<std::string_view>& fields, std::size_t count, const std::string& source,
                    int line) {
    if (fields.size() < count) {
        throw InputError(location(source, line) + "expected at least " + std::to_string(count) +
                         " comma-separated fields, found " + std::to_string(fields.size()));
    }
}

RowStart parse_row_start(const std::vector<std::string_view>& fields, const std::string& source, int line) {
    const std::int64_t frame = parse_integer(fields[0], source, line, 1);
    if (frame < 1 || frame > std::numeric_limits<int>::max()) {
        throw InputError(location(source, line) + "field 1 (frame) " + text::kFrameOutOfRange + ": \"" +
                         std::string(fields[0]) + "\"");
    }
    RowStart row{static_cast<int>(frame), parse_integer(fields[1], source, line, 2), {}};
    row.box.left = parse_box_number(fields[2], source, line, 3);
    row.box.top = parse_box_number(fields[3], source, line, 4);
    row.box.width = parse_box_number(fields[4], source, line, 5);
    row.box.height = parse_box_number(fields[5], source, line, 6);
    return row;
}

// Calls on_row(fields, line) for every non-blank line of a MOT text file; a first line equal to
// `header` (when given) is skipped, and the result says whether there was one.
template <typename OnRow>
bool for_each_row(const std::filesystem::path& file, OnRow on_row, std::string_view header = {}) {
    const std::string contents = read_text(file);
    text::Lines lines(contents);
    std::vector<std::string_view> fields;
    std::string_view line;
    long number = 0;
    bool first = true, has_header = false;
    while (lines.next(line, number)) {
        if (text::trim(line).empty()) continue;
        if (std::exchange(first, false) && !header.empty() && text::trim(line) == header) {
            has_header = true;
            continue;
        }
        text::split_fields(line, fields);
        on_row(fields, static_cast<int>(number));
    }
    return has_header;
}

}  // namespace

std::vector<GroundTruthRow> read_ground_truth(const std::filesystem::path& file, Benchmark benchmark) {
    const std::string source = file.string();
    const std::size_t needed = benchmark == Benchmark::MOT15 ? 7 : 8;
    std::vector<GroundTruthRow> rows;
    for_each_row(file, [&](const std::vector<std::string_view>& fields, int line) {
        require_fields(fields, needed, source, line);
        const RowStart start = parse_row_start(fields, source, line);
        GroundTruthRow row;
        row.frame = start.frame;
        row.id = start.id;
        row.box = start.box;
        row.consider = parse_number(fields[6], source, line, 7);
        if (benchmark != Benchmark::MOT15) {
            const std::int64_t cls = parse_integer(fields[7], source, line, 8);
            // A class beyond int is no class any rule names.
            row.cls = cls < std::numeric_limits<int>::min() || cls > std::numeric_limits<int>::max()
                          ? -1
                          : static_cast<int>(cls);
        }
        row.line = line;
        rows.push_back(row);
    });
    return rows;
}

std::vector<TrackerRow> read_tracker_results(const std::filesystem::path& file) {
    const std::string source = file.string();
    std::vector<TrackerRow> rows;
    const bool csv = for_each_row(
        file,
        [&](const std::vector<std::string_view>& fields, int line) {
            require_fields(fields, 6, source, line);
            const RowStart start = parse_row_start(fields, source, line);
            rows.push_back(TrackerRow{start.frame, start.id, start.box, line});
        },
        text::kResultsCsvHeader);
    // The CSV form gives corners x1, y1, x2, y2 where the MOT form gives left, top, width, height.
    if (csv) {
        for (TrackerRow& row : rows) {
            row.box.width -= row.box.left;
            row.box.height -= row.box.top;
        }
    }
    return rows;
}

int read_sequence_length(const std::filesystem::path& seqinfo) {
    const std::string source = seqinfo.string();
    const std::string contents = read_text(seqinfo);
    text::Lines lines(contents);
    std::string_view line;
    long number = 0;
    while (lines.next(line, number)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::vector<std::string_view> key;
        text::split_fields(line.substr(0, eq), key);
        if (key.front() != "seqLength") continue;
        std::vector<std::string_view> value;
        text::split_fields(line.substr(eq + 1), value);
        const std::int64_t length = parse_integer(value.front(), source, static_cast<int>(number), 1);
        if (length < 1 || length > std::numeric_limits<int>::max()) {
            throw InputError(location(source, number) + "seqLength " + std::to_string(length) +
                             " is not a frame count");
        }
        return static_cast<int>(length);
    }
    throw InputError(source + ": no seqLength entry");
}

std::vector<std::string> read_seqmap(const std::filesystem::path& file) {
    const std::string contents = read_text(file);
    text::Lines lines(contents);
    std::vector<std::string> names;
    std::vector<std::string_view> fields;
    std::string_view line;
    long number = 0;
    while (lines.next(line, number)) {
        text::split_fields(line, fields);
        const std::string_view name = fields.front();
        if (name.empty() || (number == 1 && name == "name")) continue;
        names.emplace_back(name);
    }
    if (names.empty()) throw InputError(file.string() + ": names no sequence");
    return names;
}

SequenceData load_sequence(const std::filesystem::path& sequence_dir, const std::filesystem::path& results_file,
                           Benchmark benchmark) {
    SequenceData sequence;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(sequence_dir, ec);
    sequence.name = (ec ? sequence_dir : full).filename().string();
    if (!std::filesystem::exists(results_file, ec)) {
        throw InputError(results_file.string() + ": no result file for sequence " + sequence.name);
    }
    const std::filesystem::path gt_file = sequence_dir / "gt" / "gt.txt";
    sequence.length = read_sequence_length(sequence_dir / "seqinfo.ini");
    sequence.gt = read_ground_truth(gt_file, benchmark);
    sequence.gt_source = gt_file.string();
    sequence.tracker = read_tracker_results(results_file);
    sequence.tracker_source = results_file.string();
    return sequence;
}

}  // namespace tavrin::eval
