// The evaluation against the benchmark's official figures on the development set: every
// ratio within 0.001, every count exact, per sequence and combined.
#include <tavrin/eval/evaluate.h>
#include <tavrin/eval/report.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace ev = tavrin::eval;

// sequence -> column -> value, read from a CSV with a header line.
using ScoreTable = std::map<std::string, std::map<std::string, double>>;

// Trailing "\r" and "\n" are cut first; on an empty line find_last_not_of gives npos and npos + 1
// wraps to 0, giving an empty string. getline drops a trailing empty field, so "a,b," yields two
// fields.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line.substr(0, line.find_last_not_of("\r\n") + 1));
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

// The first line is the header; each later line is keyed by its first field, and field i goes
// under header[i]. Fields beyond the header are ignored, a repeated sequence name overwrites
// earlier values, and stod throws on text that is not a number, failing the test.
ScoreTable parse_scores(std::istream& in) {
    ScoreTable table;
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line);
        for (std::size_t i = 1; i < fields.size() && i < header.size(); ++i) {
            table[fields[0]][header[i]] = std::stod(fields[i]);
        }
    }
    return table;
}

// The official columns that are counts; the rest are ratios.
const std::set<std::string> kCounts = {"CLR_TP", "CLR_FN", "CLR_FP", "IDSW", "MT",      "PT",  "ML",    "Frag",
                                       "IDTP",   "IDFN",   "IDFP",   "Dets", "GT_Dets", "IDs", "GT_IDs"};

struct DevRun {
    const char* split;    // folder under data/dev
    const char* tracker;  // folder under data/dev/reference/<split>
    ev::Benchmark benchmark;
};

class DevSet : public testing::TestWithParam<DevRun> {};

TEST_P(DevSet, EqualsTheOfficialFigures) {
    const DevRun run = GetParam();
    const std::string dev = TAVRIN_DEV_DATA;
    const std::string reference = dev + "/reference/" + run.split + "/" + run.tracker;
    const ev::Evaluation evaluation = ev::evaluate_folders(dev + "/" + run.split, reference, run.benchmark,
                                                           dev + "/seqmaps/" + run.split + ".txt");
    // Our figures go through write_csv and the same parser as the official file, so both sides are
    // compared after identical splitting and conversion.
    std::stringstream ours_csv;
    ev::write_csv(ours_csv, evaluation);
    const ScoreTable ours = parse_scores(ours_csv);
    std::ifstream official_csv(reference + ".scores.csv");
    ASSERT_TRUE(official_csv) << reference << ".scores.csv";
    const ScoreTable official = parse_scores(official_csv);
    // The extra row is the combined one.
    ASSERT_EQ(official.size(), evaluation.sequences.size() + 1);

    // Printed whether or not the test passes, so the margin left under the 0.001 tolerance stays
    // visible.
    std::map<std::string, double> largest;  // per column, the largest difference seen
    for (const auto& [sequence, columns] : official) {
        ASSERT_EQ(ours.count(sequence), 1u) << sequence;
        for (const auto& [column, expected] : columns) {
            ASSERT_EQ(ours.at(sequence).count(column), 1u) << column;
            const double got = ours.at(sequence).at(column);
            largest[column] = std::max(largest[column], std::fabs(got - expected));
            // Counts must match exactly; every other column is a ratio compared within 0.001.
            if (kCounts.count(column)) {
                EXPECT_EQ(got, expected) << sequence << " " << column;
            } else {
                EXPECT_NEAR(got, expected, 0.001) << sequence << " " << column;
            }
        }
    }
    std::cout << run.split << "/" << run.tracker << " largest difference per column:";
    for (const auto& [column, difference] : largest) std::cout << ' ' << column << '=' << difference;
    std::cout << '\n';
}

INSTANTIATE_TEST_SUITE_P(Reference, DevSet,
                         testing::Values(DevRun{"MOT15-train", "sort_frcnn", ev::Benchmark::MOT15},
                                         DevRun{"MOT15-train", "tavrin_std", ev::Benchmark::MOT15},
                                         DevRun{"MOT20-train", "tavrin_std", ev::Benchmark::MOT20}),
                         [](const testing::TestParamInfo<DevRun>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "MOT15-train" with "sort_frcnn" becomes "MOT15_train_sort_frcnn".
                             std::string name = std::string(info.param.split) + "_" + info.param.tracker;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
