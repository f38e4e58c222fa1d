#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>

#include "text_fields.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCsvHeader = "frame,id,x1,y1,x2,y2,conf,class";

// Appends a number in its shortest form that reads back to the same value.
template <typename Number>
void append(std::string& out, Number value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends the values separated by commas, and the line's end.
template <typename... Numbers>
void append_line(std::string& out, std::string_view tail, Numbers... values) {
    bool first = true;
    ((out += first ? "" : ",", append(out, values), first = false), ...);
    out += tail;
}

void append_row(std::string& out, const ResultRow& row, ResultFormat format) {
    if (format == ResultFormat::Mot) {
        // MOTChallenge keeps three unused world-coordinate columns.
        append_line(out, ",-1,-1,-1\n", row.frame, row.id, row.x1, row.y1, row.x2 - row.x1, row.y2 - row.y1, row.conf);
    } else {
        append_line(out, "\n", row.frame, row.id, row.x1, row.y1, row.x2, row.y2, row.conf, row.cls);
    }
}

[[noreturn]] void fail_write(const fs::path& path, const std::string& why) {
    throw InputError(located_message(path.string(), 0, "cannot write: " + why));
}

// A name beside `path` that no other writer of this process or another picks.
fs::path temporary_beside(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

}  // namespace

ResultFormat parse_result_format(const std::string& name) {
    if (name == "mot") return ResultFormat::Mot;
    if (name == "csv") return ResultFormat::Csv;
    throw std::invalid_argument("unknown result format '" + name + "' (mot or csv)");
}

std::string format_results(const std::vector<ResultRow>& rows, ResultFormat format) {
    std::string out;
    out.reserve(rows.size() * 48 + kCsvHeader.size() + 1);
    if (format == ResultFormat::Csv) {
        out += kCsvHeader;
        out += '\n';
    }
    for (const ResultRow& row : rows) append_row(out, row, format);
    return out;
}

void write_results(const fs::path& path, const std::vector<ResultRow>& rows, ResultFormat format) {
    const std::string text = format_results(rows, format);
    const fs::path temporary = temporary_beside(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) fail_write(path, std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !closed) {
        fs::remove(temporary, ec);
        fail_write(path, std::strerror(written ? errno : write_errno));
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail_write(path, ec.message());
    }
}

std::vector<ResultRow> parse_results(const std::string& text, const std::string& source) {
    std::vector<ResultRow> rows;
    text::Lines lines(text);
    std::string_view line;
    long number = 0;
    bool csv = false, first = true;
    while (lines.next(line, number)) {
        if (text::trim(line).empty()) continue;
        if (first) {
            first = false;
            if (text::trim(line) == kCsvHeader) {
                csv = true;
                continue;
            }
        }
        std::string_view fields[8];
        const std::size_t count = text::split_fields(line, fields, 8);
        const std::size_t needed = csv ? 8 : 7;
        if (count < needed)
            throw InputError(located_message(source, number, "expected at least " + std::to_string(needed) +
                                                                 " fields, found " + std::to_string(count)));
        const std::optional<long long> frame = text::to_integer(fields[0]), id = text::to_integer(fields[1]);
        float values[5];
        bool numbers = frame && id && *frame >= -2147483647LL && *frame <= 2147483647LL;
        for (int i = 0; i < 5 && numbers; ++i) {
            const std::optional<float> value = text::to_float(fields[2 + i]);
            numbers = value.has_value();
            if (numbers) values[i] = *value;
        }
        std::optional<long long> cls = csv ? text::to_integer(fields[7]) : std::optional<long long>(0);
        if (!numbers || !cls || *cls < -2147483647LL || *cls > 2147483647LL)
            throw InputError(located_message(source, number, "not a results line: " + std::string(line.substr(0, 200))));
        ResultRow row;
        row.frame = static_cast<int>(*frame);
        row.id = *id;
        row.x1 = values[0];
        row.y1 = values[1];
        row.x2 = csv ? values[2] : values[0] + values[2];
        row.y2 = csv ? values[3] : values[1] + values[3];
        row.conf = values[4];
        row.cls = static_cast<int>(*cls);
        rows.push_back(row);
    }
    return rows;
}

std::vector<ResultRow> read_results(const std::string& path) { return parse_results(text::read_file(path), path); }

}  // namespace tavrin
