// Results-do-not-change guard: runs the tracker over real and generated sequences and
// compares everything it returns and traces with recorded transcripts
// (tests/data/transcripts). Small sequences are stored whole (<case>.txt); the large ones
// as one FNV-1a digest per frame (<case>.fnv), so a mismatch still names its frame.
//
// To re-record after a deliberate change of results (never for a speed-up):
//   TAVRIN_RECORD_TRANSCRIPTS=1 build-<tag>/test_transcript
// and review the diff. bench/transcript.h lists the cases and the transcript format;
// build-<tag>/tavrin_transcript prints any case's full transcript for a closer look.

#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tavrin_fixtures {

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

}  // namespace tavrin_fixtures

namespace {

using tavrin_fixtures::TranscriptCase;

const std::string kFixtureDir = std::string(TAVRIN_TEST_DATA) + "/transcripts/";

bool recording() {
    const char* env = std::getenv("TAVRIN_RECORD_TRANSCRIPTS");
    return env != nullptr && std::string(env) == "1";
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hex64(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

class TranscriptTest : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptTest, MatchesRecording) {
    const TranscriptCase& c = GetParam();
    std::vector<tavrin_fixtures::Frame> frames;
    try {
        frames = tavrin_fixtures::load_sequence(c.sequence);
    } catch (const std::exception& e) {
        FAIL() << e.what() << " (set TAVRIN_DATA_DIR to the folder of the MOT detection files)";
    }
    ASSERT_FALSE(frames.empty()) << c.sequence;

    // Frame number -> that frame's transcript, in frame order.
    std::map<int, std::string> actual;
    tavrin_fixtures::run_transcript(c.params, frames, [&](int frame, const std::string& text) { actual[frame] = text; });

    const std::string path = kFixtureDir + c.name + (c.digest_only ? ".fnv" : ".txt");
    if (recording()) {
        std::ofstream out(path, std::ios::binary);
        if (c.digest_only) {
            out << "# frame, FNV-1a 64 of the frame's transcript (" << c.sequence << ")\n";
            for (const auto& [frame, text] : actual) out << frame << ' ' << hex64(tavrin_fixtures::fnv1a(text)) << '\n';
        } else {
            for (const auto& [frame, text] : actual) out << text;
        }
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        GTEST_SKIP() << "recorded " << path;
    }

    const std::string recorded = read_file(path);
    ASSERT_FALSE(recorded.empty()) << "missing fixture " << path;

    if (c.digest_only) {
        std::map<int, std::string> expected;
        for (const std::string& line : split_lines(recorded)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            int frame = 0;
            std::string digest;
            in >> frame >> digest;
            expected[frame] = digest;
        }
        ASSERT_EQ(expected.size(), actual.size()) << "number of tracked frames differs";
        for (const auto& [frame, text] : actual) {
            const auto it = expected.find(frame);
            ASSERT_NE(it, expected.end()) << "frame " << frame << " was not recorded";
            ASSERT_EQ(it->second, hex64(tavrin_fixtures::fnv1a(text)))
                << "first differing frame: " << frame << "; it now reads:\n"
                << text.substr(0, 4000);
        }
        return;
    }

    std::string all;
    for (const auto& entry : actual) all += entry.second;
    const std::vector<std::string> want = split_lines(recorded);
    const std::vector<std::string> got = split_lines(all);
    std::string frame_header = "(before the first frame)";
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        if (want[i].rfind("frame ", 0) == 0) frame_header = want[i];
        ASSERT_EQ(want[i], got[i]) << "first difference at line " << i + 1 << ", in " << frame_header;
    }
    ASSERT_EQ(want.size(), got.size()) << "same lines up to the shorter transcript, then one of them ends";
}

INSTANTIATE_TEST_SUITE_P(Sequences, TranscriptTest, ::testing::ValuesIn(tavrin_fixtures::transcript_cases()),
                         [](const ::testing::TestParamInfo<TranscriptCase>& info) { return std::string(info.param.name); });

}  // namespace
