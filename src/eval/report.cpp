/*
 * Lays out evaluation results as an aligned text table and as CSV. A single list of columns drives
 * the CSV, the public score_columns and score_values pair, and, through a picked subset, the
 * table. Each column pairs a CSV name with a reader over a sequence's scores and figures. The rows
 * are every sequence in order, then the combined row, and each row's figures are recomputed from
 * its counts. Ratios appear in the table as percentages with two decimals and in the CSV unscaled
 * at full precision; counts appear with no decimals.
 */
#include <tavrin/eval/report.h>

#include "whole_file.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string_view>

namespace tavrin::eval {

namespace {

// One column of the table and the CSV: how it reads from a sequence's scores.
struct Column {
    const char* name;
    bool ratio;  // a fraction (shown in percent), else a count
    // Takes both the counts and the derived figures, so count columns and figure columns share one
    // signature.
    std::function<double(const SequenceScores&, const Figures&)> value;
};

// The CSV keeps the benchmark's own column names, so its files compare side by side.
const std::vector<Column>& csv_columns() {
    using S = const SequenceScores&;
    using F = const Figures&;
    // Built once, on the first call; the entries then stay in place, which the pointers handed out
    // by table_columns rely on.
    static const std::vector<Column> columns = {
        {"HOTA", true, [](S, F f) { return f.hota; }},
        {"DetA", true, [](S, F f) { return f.det_a; }},
        {"AssA", true, [](S, F f) { return f.ass_a; }},
        {"DetRe", true, [](S, F f) { return f.det_re; }},
        {"DetPr", true, [](S, F f) { return f.det_pr; }},
        {"AssRe", true, [](S, F f) { return f.ass_re; }},
        {"AssPr", true, [](S, F f) { return f.ass_pr; }},
        {"LocA", true, [](S, F f) { return f.loc_a; }},
        {"HOTA(0)", true, [](S, F f) { return f.hota0; }},
        {"MOTA", true, [](S, F f) { return f.mota; }},
        {"MOTP", true, [](S, F f) { return f.motp; }},
        {"MODA", true, [](S, F f) { return f.moda; }},
        {"CLR_TP", false, [](S s, F) { return double(s.clear.tp); }},
        {"CLR_FN", false, [](S s, F) { return double(s.clear.fn); }},
        {"CLR_FP", false, [](S s, F) { return double(s.clear.fp); }},
        {"IDSW", false, [](S s, F) { return double(s.clear.idsw); }},
        {"MT", false, [](S s, F) { return double(s.clear.mostly_tracked); }},
        {"PT", false, [](S s, F) { return double(s.clear.partly_tracked); }},
        {"ML", false, [](S s, F) { return double(s.clear.mostly_lost); }},
        {"Frag", false, [](S s, F) { return double(s.clear.frag); }},
        {"IDF1", true, [](S, F f) { return f.idf1; }},
        {"IDR", true, [](S, F f) { return f.idr; }},
        {"IDP", true, [](S, F f) { return f.idp; }},
        {"IDTP", false, [](S s, F) { return double(s.identity.idtp); }},
        {"IDFN", false, [](S s, F) { return double(s.identity.idfn); }},
        {"IDFP", false, [](S s, F) { return double(s.identity.idfp); }},
        {"Dets", false, [](S s, F) { return double(s.tracker_dets); }},
        {"GT_Dets", false, [](S s, F) { return double(s.gt_dets); }},
        {"IDs", false, [](S s, F) { return double(s.tracker_ids); }},
        {"GT_IDs", false, [](S s, F) { return double(s.gt_ids); }},
        {"sMOTA", true, [](S, F f) { return f.smota; }},
    };
    return columns;
}

// The table's columns, by their CSV names.
std::vector<const Column*> table_columns() {
    // This order sets the table's column order; a name with no matching CSV column is dropped
    // without notice.
    static const char* const names[] = {"HOTA", "DetA", "AssA", "DetRe", "DetPr", "AssRe", "AssPr",
                                        "LocA", "MOTA", "MOTP", "IDF1", "IDP",   "IDR",   "IDSW",
                                        "Frag", "MT",   "PT",   "ML",   "CLR_FP", "CLR_FN", "CLR_TP"};
    std::vector<const Column*> picked;
    for (const char* name : names) {
        for (const Column& c : csv_columns()) {
            if (std::string_view(c.name) == name) picked.push_back(&c);
        }
    }
    return picked;
}

// What the table heads a column with.
std::string_view table_heading(const Column& c) {
    const std::string_view name = c.name;
    // "CLR_TP" is headed "TP"; names without the prefix, including ones shorter than four
    // characters, stay whole.
    return name.substr(0, 4) == "CLR_" ? name.substr(4) : name;
}

std::vector<const SequenceScores*> rows_of(const Evaluation& evaluation) {
    std::vector<const SequenceScores*> rows;
    for (const SequenceScores& s : evaluation.sequences) rows.push_back(&s);
    // The combined row always comes after the per-sequence rows.
    rows.push_back(&evaluation.combined);
    return rows;
}

// Shortest text that reads back as the same double.
std::string full_precision(double value) {
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // 32 characters hold the shortest form of any double; an error result prints "nan" instead.
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

std::string fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    // The precision comes from the argument, so fixed(v, 0) rounds to a whole number and fixed(v,
    // 2) keeps two decimals.
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    return buffer.data();
}

}  // namespace

std::vector<ScoreColumn> score_columns() {
    std::vector<ScoreColumn> out;
    for (const Column& c : csv_columns()) out.push_back({c.name, c.ratio});
    return out;
}

std::vector<double> score_values(const SequenceScores& scores) {
    const Figures f = figures(scores);
    std::vector<double> out;
    for (const Column& c : csv_columns()) out.push_back(c.value(scores, f));
    return out;
}

void print_table(std::ostream& out, const Evaluation& evaluation) {
    const auto& columns = table_columns();
    const auto rows = rows_of(evaluation);
    // Cells first, so every column can be as wide as its widest entry.
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> header{"Sequence"};
    for (const Column* c : columns) header.emplace_back(table_heading(*c));
    cells.push_back(header);
    for (const SequenceScores* s : rows) {
        const Figures f = figures(*s);
        std::vector<std::string> line{s->name};
        for (const Column* c : columns) {
            // A ratio of 0.61234 shows as "61.23"; a count of 12 shows as "12".
            line.push_back(c->ratio ? fixed(100 * c->value(*s, f), 2) : fixed(c->value(*s, f), 0));
        }
        cells.push_back(line);
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& line : cells) {
        // The header row is measured too, so a heading wider than its values sets the column's
        // width.
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    }
    for (const auto& line : cells) {
        // The name column is padded on the right (left-aligned); every other column is padded on
        // the left (right-aligned) after two spaces.
        std::string text = line[0] + std::string(widths[0] - line[0].size(), ' ');
        for (std::size_t i = 1; i < line.size(); ++i) {
            text += "  " + std::string(widths[i] - line[i].size(), ' ') + line[i];
        }
        out << text << '\n';
    }
}

void write_csv(std::ostream& out, const Evaluation& evaluation) {
    const auto& columns = csv_columns();
    // Columns are separated by bare commas with no quoting, so names and values are written as
    // they are.
    out << "sequence";
    for (const Column& c : columns) out << ',' << c.name;
    out << '\n';
    for (const SequenceScores* s : rows_of(evaluation)) {
        const Figures f = figures(*s);
        out << s->name;
        for (const Column& c : columns) {
            const double v = c.value(*s, f);
            // Ratios stay unscaled and at round-trip precision, so reading the CSV back gives the
            // same doubles.
            out << ',' << (c.ratio ? full_precision(v) : fixed(v, 0));
        }
        out << '\n';
    }
}

void write_csv_file(const std::filesystem::path& file, const Evaluation& evaluation) {
    std::ostringstream csv;
    write_csv(csv, evaluation);
    // The whole CSV is built in memory before anything is written, so write_whole receives the
    // complete text.
    const std::string contents = std::move(csv).str();
    try {
        text::write_whole(file, [&contents](std::FILE* out) {
            // The callback reports success only when every byte was written.
            return std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
        });
    } catch (const text::WriteError& e) {
        // Write failures surface as InputError naming the file, like read failures do.
        throw InputError(file.string() + ": cannot be written: " + e.what());
    }
}

}  // namespace tavrin::eval
