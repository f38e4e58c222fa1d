#include <tavrin/lapjv.h>
#include "lapjv_internal.h"
#include "lapjv_reference.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<float> >;

constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every entry of `from` is -1 or an index of `to` whose entry names it back.
void expect_points_back(const std::vector<int>& from, const std::vector<int>& to, const std::string& where) {
    for (std::size_t a = 0; a < from.size(); ++a) {
        const int b = from[a];
        ASSERT_GE(b, -1) << where;
        ASSERT_LT(b, static_cast<int>(to.size())) << where;
        if (b >= 0) {
            EXPECT_EQ(to[b], static_cast<int>(a)) << where << " at " << a;
        }
    }
}

// Row i names column j exactly when column j names row i, and nothing points outside.
void expect_one_to_one(const std::vector<int>& rows, const std::vector<int>& cols, const std::string& where) {
    expect_points_back(rows, cols, where + " (rows)");
    expect_points_back(cols, rows, where + " (columns)");
}

// Runs body once at every SIMD target the machine has and the solver was built for; the
// normal choice is restored afterwards.
template <typename Body>
void at_every_target(Body body) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

struct SolveCase {
    const char* name;
    Matrix cost;
    bool extend_cost;
    float cost_cap;
    bool sum_costs;
    std::vector<int> rows;
    std::vector<int> cols;
    float total;
};

TEST(ExecLapjv, SolvesTheReferenceCases) {
    const SolveCase cases[] = {
        {"negative single cell", {{-0.5f}}, true, 0.01f, true, {0}, {0}, -0.5f},
        {"single cell above the cap", {{0.02f}}, true, 0.01f, true, {-1}, {-1}, 0.0f},
        {"single cell at the cap", {{0.01f}}, true, 0.01f, true, {0}, {0}, 0.01f},
        {"tied row keeps the highest column", {{-0.3f, -0.3f, -0.3f}}, true, 0.01f, true, {2}, {-1, -1, 0}, -0.3f},
        {"tied column keeps the lowest row", {{-0.3f}, {-0.3f}, {-0.3f}}, true, 0.01f, true, {0, -1, -1}, {0},
         -0.3f},
        {"all equal 2x2", {{-0.5f, -0.5f}, {-0.5f, -0.5f}}, true, 0.01f, true, {1, 0}, {1, 0}, -1.0f},
        {"greedy would be wrong", {{-0.9f, -0.1f}, {-0.8f, -0.85f}}, true, 0.01f, true, {0, 1}, {0, 1}, -1.75f},
        {"square without extension", {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, false, kMaxFloat, true, {2, 1, 0}, {2, 1, 0},
         10.0f},
        {"extended without a cap fills with max + 1", {{5, 1}, {2, 7}}, true, kMaxFloat, true, {1, 0}, {1, 0}, 3.0f},
        {"no sum asked", {{-0.9f, -0.1f}, {-0.8f, -0.85f}}, true, 0.01f, false, {0, 1}, {0, 1}, 0.0f},
        {"a row of nothing but pairs over the cap", {{-0.5f, 0.3f}, {0.4f, 0.2f}}, true, 0.01f, true, {0, -1}, {0, -1},
         -0.5f},
    };
    for (const SolveCase& c : cases) {
        std::vector<int> rows{7, 7, 7, 7};
        std::vector<int> cols{7};
        const float total = execLapjv(c.cost, rows, cols, c.extend_cost, c.cost_cap, c.sum_costs);
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(cols, c.cols) << c.name;
        EXPECT_FLOAT_EQ(total, c.total) << c.name;
    }
}

TEST(ExecLapjv, RectangularWithoutExtensionThrowsAfterSizingTheOutputs) {
    const Matrix cost{{1, 2, 3}, {4, 5, 6}};
    std::vector<int> rows;
    std::vector<int> cols;
    try {
        execLapjv(cost, rows, cols, false, 0.01f, true);
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The `extend_cost` variable should set True");
    }
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(cols.size(), 3u);
}

TEST(ExecLapjv, RowsOfUnequalLengthAreRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        Matrix cost;
        const char* message;
    } cases[] = {
        {"shorter second row", {{-0.5f, -0.6f, -0.7f}, {-0.9f}}, "execLapjv: cost row 1 has 1 entries, row 0 has 3"},
        {"longer last row", {{-0.5f}, {-0.6f}, {-0.7f, -0.8f}}, "execLapjv: cost row 2 has 2 entries, row 0 has 1"},
        {"empty row among full ones", {{-0.5f, -0.6f}, {}, {-0.7f, -0.8f}},
         "execLapjv: cost row 1 has 0 entries, row 0 has 2"},
        {"empty first row", {{}, {-0.5f}}, "execLapjv: cost row 1 has 1 entries, row 0 has 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool extend_cost : {true, false}) {
            std::vector<int> rows{7, 7};
            std::vector<int> cols{7};
            try {
                execLapjv(c.cost, rows, cols, extend_cost, 0.01f, true);
                ADD_FAILURE() << "expected std::invalid_argument";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            EXPECT_EQ(rows, (std::vector<int>{7, 7}));
            EXPECT_EQ(cols, (std::vector<int>{7}));
        }
    }
}

TEST(ExecLapjv, NoRowsGivesNothing) {
    std::vector<int> rows{1, 2};
    std::vector<int> cols{3};
    EXPECT_EQ(execLapjv({}, rows, cols, true, 0.01f, true), 0.0f);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(cols.empty());
    // Rows without columns are left unassigned.
    EXPECT_EQ(execLapjv(Matrix(3), rows, cols, true, 0.01f, true), 0.0f);
    EXPECT_EQ(rows, std::vector<int>(3, -1));
    EXPECT_TRUE(cols.empty());
}

TEST(ExecLapjv, MissingScratchMemoryThrows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
#else
    // 100000 rows without columns make a 100000 x 100000 working matrix (40 GB); an address
    // space limit makes the allocation fail the same way on every machine.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t{8} << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const Matrix cost(100000);
    std::vector<int> rows;
    std::vector<int> cols;
    std::string message;
    try {
        execLapjv(cost, rows, cols, true, 0.01f, true);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(message, "The result of lapjv_internal() is invalid.");
#endif
}

// Least total over all partial (capped) or perfect (uncapped, square) assignments, by dynamic
// programming over the set of used columns. Cells without a usable cost are never paired.
float brute_force_minimum(const Matrix& cost, bool capped, float cap) {
    const std::size_t rows = cost.size();
    const std::size_t cols = cost[0].size();
    const float unreachable = kInf;
    std::vector<float> best(std::size_t{1} << cols, unreachable);
    best[0] = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<float> next(best.size(), unreachable);
        for (std::size_t mask = 0; mask < best.size(); ++mask) {
            if (best[mask] == unreachable) continue;
            if (capped && best[mask] < next[mask]) next[mask] = best[mask];
            for (std::size_t j = 0; j < cols; ++j) {
                if ((mask & (std::size_t{1} << j)) || !(cost[i][j] < 1000000.0f)) continue;
                // A capped pair pays its cost minus the two dummy fills it saves.
                const float c = capped ? cost[i][j] - cap : cost[i][j];
                if (capped && c > 0) continue;
                const std::size_t to = mask | (std::size_t{1} << j);
                if (best[mask] + c < next[to]) next[to] = best[mask] + c;
            }
        }
        best.swap(next);
    }
    float least = unreachable;
    for (float b : best) least = std::min(least, b);
    return least;
}

TEST(ExecLapjv, MatchesBruteForceOnRandomMatrices) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> size(1, 7);
    std::uniform_real_distribution<float> uniform(-1.0f, 0.1f);
    std::uniform_int_distribution<int> level(-8, 1);
    const float unusable[] = {kNaN, kInf, 1000000.0f, 1e30f};
    std::uniform_int_distribution<int> sprinkle(0, 5 * static_cast<int>(std::size(unusable)) - 1);
    for (int trial = 0; trial < 3000; ++trial) {
        const bool square_uncapped = trial % 4 == 3;
        const std::size_t n_rows = static_cast<std::size_t>(size(rng));
        const std::size_t n_cols = square_uncapped ? n_rows : static_cast<std::size_t>(size(rng));
        // Every other matrix takes its costs from a few levels, so ties are frequent; some
        // capped ones have cells without a usable cost, which must not spoil the rest.
        const bool coarse = trial % 2 == 0;
        const bool spoiled = trial % 4 == 1 || trial % 8 == 2;
        Matrix cost(n_rows, std::vector<float>(n_cols));
        for (auto& row : cost) {
            for (float& c : row) {
                c = coarse ? static_cast<float>(level(rng)) * 0.125f : uniform(rng);
                const int k = sprinkle(rng);
                if (spoiled && k < static_cast<int>(std::size(unusable))) c = unusable[k];
            }
        }
        const float cap = square_uncapped ? kMaxFloat : 0.01f;
        std::vector<int> rows;
        std::vector<int> cols;
        const float total = execLapjv(cost, rows, cols, !square_uncapped, cap, true);
        const std::string where = "trial " + std::to_string(trial);
        ASSERT_EQ(rows.size(), n_rows) << where;
        ASSERT_EQ(cols.size(), n_cols) << where;
        expect_one_to_one(rows, cols, where);

        float sum = 0.0f;
        int pairs = 0;
        for (std::size_t i = 0; i < n_rows; ++i) {
            if (rows[i] < 0) {
                EXPECT_FALSE(square_uncapped) << where;
                continue;
            }
            sum += cost[i][rows[i]];
            ++pairs;
            if (!square_uncapped) {
                EXPECT_LE(cost[i][rows[i]], cap) << where;
            }
        }
        EXPECT_NEAR(total, sum, 1e-4f) << where;
        const float achieved = square_uncapped ? total : total - cap * static_cast<float>(pairs);
        EXPECT_NEAR(achieved, brute_force_minimum(cost, !square_uncapped, cap), 1e-4f) << where;
    }
}

struct BadCase {
    const char* name;
    Matrix cost;
};

// Pairs whose cost cannot be ordered (NaN, +inf, 1e6 and above) are never assigned.
void expect_sound(const Matrix& cost, const std::vector<int>& rows, const std::vector<int>& cols,
                  const std::string& where) {
    ASSERT_EQ(rows.size(), cost.size()) << where;
    ASSERT_EQ(cols.size(), cost.empty() ? 0u : cost[0].size()) << where;
    expect_one_to_one(rows, cols, where);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0) continue;
        ASSERT_LT(static_cast<std::size_t>(rows[i]), cost[i].size()) << where;
        EXPECT_TRUE(cost[i][rows[i]] < 1000000.0f) << where << " row " << i;
    }
}

TEST(ExecLapjv, UnorderableCostsStaySafe) {
    const BadCase cases[] = {
        {"all NaN", {{kNaN, kNaN}, {kNaN, kNaN}}},
        {"all +inf", {{kInf, kInf, kInf}, {kInf, kInf, kInf}}},
        {"all -inf", {{-kInf, -kInf}, {-kInf, -kInf}}},
        {"NaN among usable costs", {{-0.9f, kNaN}, {kNaN, -0.8f}}},
        {"one NaN row", {{kNaN, kNaN, kNaN}, {-0.5f, -0.4f, -0.3f}, {-0.2f, -0.6f, -0.1f}}},
        {"huge and infinite", {{1e30f, -kInf}, {kInf, 1000000.0f}}},
        {"largest floats", {{kMaxFloat, -kMaxFloat}, {-kMaxFloat, kMaxFloat}}},
        {"lowest floats everywhere", {{-kMaxFloat, -kMaxFloat}, {-kMaxFloat, -kMaxFloat}}},
        {"exactly one million", {{1000000.0f}}},
    };
    const struct {
        bool extend_cost;
        float cost_cap;
    } modes[] = {{true, 0.01f}, {true, kMaxFloat}, {false, kMaxFloat}, {true, -kInf}, {true, kNaN}, {true, kInf}};
    for (const BadCase& c : cases) {
        for (const auto& mode : modes) {
            const bool square = c.cost.size() == c.cost[0].size();
            const std::string where = std::string(c.name) + ", cap " + std::to_string(mode.cost_cap) +
                                      (mode.extend_cost ? ", extended" : "");
            std::vector<int> rows;
            std::vector<int> cols;
            if (!square && !mode.extend_cost) {
                EXPECT_THROW(execLapjv(c.cost, rows, cols, mode.extend_cost, mode.cost_cap, true), std::runtime_error);
                continue;
            }
            execLapjv(c.cost, rows, cols, mode.extend_cost, mode.cost_cap, true);
            expect_sound(c.cost, rows, cols, where);
        }
    }
}

TEST(ExecLapjv, UnorderableCostsLeaveTheOthersOptimal) {
    // The NaN row is left out, and the other two rows still get their best columns.
    const Matrix cost{{kNaN, kNaN, kNaN}, {-0.5f, -0.4f, -0.3f}, {-0.2f, -0.6f, -0.1f}};
    std::vector<int> rows;
    std::vector<int> cols;
    EXPECT_FLOAT_EQ(execLapjv(cost, rows, cols, true, 0.01f, true), -1.1f);
    EXPECT_EQ(rows, (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(cols, (std::vector<int>{1, 2, -1}));

    // A forced square assignment reports the NaN pair as no pair on both sides.
    const float total = execLapjv(cost, rows, cols, false, kMaxFloat, true);
    EXPECT_EQ(rows[0], -1);
    EXPECT_EQ(cols[2], -1);
    EXPECT_EQ(rows[1], 0);
    EXPECT_EQ(rows[2], 1);
    EXPECT_FLOAT_EQ(total, -1.1f);
}

TEST(ExecLapjv, RandomMixesOfUnorderableCostsStaySafe) {
    const float specials[] = {kNaN, kInf, -kInf, 1000000.0f, 1e30f, -1e30f, kMaxFloat, -kMaxFloat, 0.0f};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1, 12);
    std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(specials)) - 1);
    std::uniform_real_distribution<float> usable(-1.0f, 0.05f);
    for (int trial = 0; trial < 4000; ++trial) {
        const std::size_t n_rows = static_cast<std::size_t>(size(rng));
        const bool square = trial % 3 == 0;
        const std::size_t n_cols = square ? n_rows : static_cast<std::size_t>(size(rng));
        Matrix cost(n_rows, std::vector<float>(n_cols));
        for (auto& row : cost) {
            for (float& c : row) {
                const int k = pick(rng);
                c = k < static_cast<int>(std::size(specials)) ? specials[k] : usable(rng);
            }
        }
        std::vector<int> rows;
        std::vector<int> cols;
        const std::string where = "trial " + std::to_string(trial);
        if (square) {
            execLapjv(cost, rows, cols, false, kMaxFloat, true);
        } else {
            execLapjv(cost, rows, cols, true, trial % 2 ? 0.01f : kMaxFloat, true);
        }
        expect_sound(cost, rows, cols, where);
    }
}

TEST(FindPathDense, StopsWhenNoColumnIsFree) {
    // Every column already has a row, so no augmenting path can end anywhere.
    std::vector<float> cells{0, 1, 2, 1, 0, 1, 2, 1, 0};
    float* rows[] = {cells.data(), cells.data() + 3, cells.data() + 6};
    std::vector<int> col_assignment{0, 1, 2};
    std::vector<float> v(3, 0.0f);
    std::vector<int> pred(3, -1);
    EXPECT_EQ(find_path_dense(3, rows, 0, col_assignment.data(), v.data(), pred.data()), -1);
}

}  // namespace

// The tests above and below cover every target through Highway's test switch, which the
// solver's dispatch must follow.
TEST(ExecLapjv, RunsAtEveryTargetTheTestsSelect) {
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_STREQ(ocsort::internal::simd_target(), hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
}

// The optimised solver skips work on the padding rows, shares them, caches their first
// gathering step and finds the cost range in vector lanes; each shortcut must leave every
// assignment exactly as the straightforward solver makes it, ties included.
TEST(ExecLapjv, AgreesWithReferenceSolver) {
    at_every_target([&] {
    // kNaNOnly: NaN is the only unusable value, so no infinity gives the range check away.
    // kHuge: finite costs at and beyond the solver's range, and the lowest float, which the
    // range check must catch without any NaN or infinity among them.
    enum Kind { kUniform, kFewValues, kEqualRows, kIouLike, kWithUnusable, kNaNOnly, kHuge, kKinds };
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> few(0, 3);
    for (int trial = 0; trial < 3000; ++trial) {
        const Kind kind = static_cast<Kind>(trial % kKinds);
        const int max_side = trial % 7 == 0 ? 60 : 14;
        const int n_rows = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_side));
        const int n_cols = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_side));
        Matrix cost(static_cast<std::size_t>(n_rows), std::vector<float>(static_cast<std::size_t>(n_cols)));
        for (auto& row : cost) {
            for (float& c : row) {
                switch (kind) {
                    case kUniform: c = unit(rng) * 10.0f - 5.0f; break;
                    case kFewValues: c = static_cast<float>(few(rng)) * 0.5f - 0.5f; break;
                    case kEqualRows: c = static_cast<float>(few(rng)); break;
                    case kIouLike: c = unit(rng) < 0.8f ? 0.0f : -unit(rng); break;
                    case kWithUnusable: {
                        const int pick = few(rng);
                        c = pick == 0 ? kNaN : pick == 1 ? (unit(rng) < 0.5f ? kInf : -kInf) : -unit(rng);
                        break;
                    }
                    case kNaNOnly: c = unit(rng) < 0.1f ? kNaN : unit(rng) * 2.0f - 1.0f; break;
                    case kHuge: {
                        const float huge[] = {1000000.0f, 3.0e7f, -kMaxFloat, kMaxFloat};
                        c = unit(rng) < 0.05f ? huge[rng() % 4] : unit(rng) * 2.0f - 1.0f;
                        break;
                    }
                    case kKinds: break;
                }
            }
        }
        if (kind == kEqualRows) {
            for (int i = 1; i < n_rows; i += 2) cost[static_cast<std::size_t>(i)] = cost[0];
        }
        const float caps[] = {0.01f, 0.5f, kMaxFloat};
        const float cap = caps[trial % 3];
        const bool extend = n_rows != n_cols || trial % 2 == 0;
        std::vector<int> rows, cols, want_rows, want_cols;
        const float total = execLapjv(cost, rows, cols, extend, cap, true);
        const float want_total = lapjv_reference::execLapjv(cost, want_rows, want_cols, extend, cap, true);
        const std::string where = "trial " + std::to_string(trial);
        ASSERT_EQ(rows, want_rows) << where;
        ASSERT_EQ(cols, want_cols) << where;
        if (std::isnan(want_total)) {
            EXPECT_TRUE(std::isnan(total)) << where;
        } else {
            EXPECT_EQ(total, want_total) << where;
        }
    }
    });
}

// A row whose first column lies more than the solver's large bound (1e6) above that
// column's least cost starts its search for the two least reduced costs with the first above
// the second; the first column found below the bound then raises the second to the first
// column's cost, and the columns after it in the same block of lanes must be compared with
// that raised bound, not the starting one.
TEST(ExecLapjv, RowReductionWithTheFirstColumnBeyondTheLargeBound) {
    // Rows that are mostly unusable (NaN: the first nine ragged rows of a fuzzer's input, padded
    // to the width of the first, and 27 empty ones) and a cap that makes the dummy columns'
    // costs far larger than any real one: after the column reduction a padding row meets
    // exactly that case. Found by fuzzing.
    Matrix cost = {
        {0x1p+0f, -0x1.8p-1f, -0x1.d8p+2f, -0x1.1p+1f, -0x1.ap+1f, -0x1.2p+1f, -0x1.7p+1f, -0x1.08p+2f, -0x1.bp+1f},
        {-0x1.cp-1f, -0x1.8p+0f, -0x1.08p+2f, -0x1.ap+0f},
        {-0x1.fp+1f, -0x1.4p+1f, -0x1.dp+1f, -0x1.08p+2f, -0x1.08p+2f, -0x1.24p+3f, -0x1.3cp+3f},
        {-0x1.4p+0f},
        {-0x1.ep+1f, -0x1.fp+1f, -0x1p+0f, -0x1.dp+1f, -0x1p+0f, -0x1.08p+2f, -0x1.08p+2f, -0x1.4p+3f, -0x1.3cp+3f},
        {-0x1p+4f, 0x1.fcp+3f, -0x1.9p+2f},
        {0x1.fcp+3f, 0x1.fcp+3f, 0x1.fcp+3f},
        {0x1.fcp+3f, 0x1.fcp+3f, 0x1.c4p+3f},
        {0x1p-1f, -0x1p+0f},
    };
    cost.resize(36);
    for (std::vector<float>& row : cost) row.resize(cost[0].size(), kNaN);
    const float cap = 0x1.fd105p+121f;
    std::vector<int> want_rows, want_cols;
    const float want_total = lapjv_reference::execLapjv(cost, want_rows, want_cols, true, cap, true);
    at_every_target([&] {
        std::vector<int> rows, cols;
        const float total = execLapjv(cost, rows, cols, true, cap, true);
        EXPECT_EQ(rows, want_rows);
        EXPECT_EQ(cols, want_cols);
        EXPECT_EQ(total, want_total);
    });
}

namespace {

// Costs shaped like the tracker's first matching stage: most pairs barely overlap and carry
// only a small direction term, a few overlap well. `step` > 0 rounds every cost to a multiple
// of it, so costs tie with each other and with the dummy fill.
Matrix overlap_like(std::mt19937& rng, int n_rows, int n_cols, float overlap_share, float step) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Matrix cost(static_cast<std::size_t>(n_rows), std::vector<float>(static_cast<std::size_t>(n_cols)));
    for (auto& row : cost) {
        for (float& c : row) {
            const float iou = unit(rng) < overlap_share ? 0.3f + 0.7f * unit(rng) : 0.0f;
            const float direction = (unit(rng) - 0.5f) * 0.1f;
            c = -(iou + direction);
            if (step > 0.0f) c = std::round(c / step) * step;
        }
    }
    return cost;
}

struct PaddingScenario {
    const char* name;
    int min_rows, max_rows;
    int min_cols, max_cols;
    float overlap_share;
    float step;
    // Every other row repeats row 0 / every other column repeats column 0.
    bool equal_rows, equal_cols;
    int trials;
    // Share of real cells made NaN, +inf or -inf; the square matrix then holds them as they
    // are, which the front end would have replaced.
    float unusable_share;
};

}  // namespace

// Extended matrices have many identical padding rows and identical dummy columns, which the
// solver handles as groups (shared column minima, whole-block first gathering step, common
// price update, remembered least columns). Every assignment must still be the straightforward
// solver's, including the choice among tied columns.
TEST(ExecLapjv, AgreesWithReferenceSolverOnPaddedMatrices) {
    const PaddingScenario scenarios[] = {
        {"tracker-sized, more tracks", 30, 60, 40, 90, 0.03f, 0.0f, false, false, 60, 0.0f},
        {"tracker-sized, more detections", 40, 90, 20, 50, 0.03f, 0.0f, false, false, 60, 0.0f},
        {"small, dense overlaps", 2, 12, 2, 12, 0.4f, 0.0f, false, false, 800, 0.0f},
        {"ties on a coarse grid", 3, 30, 3, 30, 0.2f, 0.005f, false, false, 600, 0.0f},
        {"ties on a grid of tenths", 3, 30, 3, 30, 0.3f, 0.1f, false, false, 600, 0.0f},
        {"equal rows", 2, 25, 2, 25, 0.3f, 0.05f, true, false, 400, 0.0f},
        {"equal columns", 2, 25, 2, 25, 0.3f, 0.05f, false, true, 400, 0.0f},
        {"single row", 1, 1, 1, 60, 0.3f, 0.0f, false, false, 300, 0.0f},
        {"single column", 1, 60, 1, 1, 0.3f, 0.0f, false, false, 300, 0.0f},
        {"single row, tied", 1, 1, 1, 40, 0.5f, 0.1f, false, false, 300, 0.0f},
        {"single column, tied", 1, 40, 1, 1, 0.5f, 0.1f, false, false, 300, 0.0f},
        {"nothing overlaps", 1, 40, 1, 40, 0.0f, 0.0f, false, false, 200, 0.0f},
        {"nothing overlaps, all tied", 1, 40, 1, 40, 0.0f, 1.0f, false, false, 200, 0.0f},
        // Many columns of a block tied at once, in blocks of every fill, and lists of them
        // longer than a block.
        {"wide, coarse ties", 1, 12, 20, 70, 0.6f, 0.25f, false, false, 400, 0.0f},
        {"unusable costs", 2, 30, 2, 30, 0.3f, 0.0f, false, false, 400, 0.1f},
        {"unusable costs among ties", 2, 30, 2, 30, 0.3f, 0.1f, false, false, 400, 0.05f},
    };
    // Caps around zero change which cells are the column minima, including the dummy ones.
    const float caps[] = {0.01f, 0.0f, -0.02f, 0.5f, 2.0f};
    at_every_target([&] {
    std::mt19937 rng(424242);
    for (const PaddingScenario& sc : scenarios) {
        std::uniform_int_distribution<int> rows_of(sc.min_rows, sc.max_rows);
        std::uniform_int_distribution<int> cols_of(sc.min_cols, sc.max_cols);
        for (int trial = 0; trial < sc.trials; ++trial) {
            const int n_rows = rows_of(rng);
            const int n_cols = cols_of(rng);
            Matrix cost = overlap_like(rng, n_rows, n_cols, sc.overlap_share, sc.step);
            if (sc.unusable_share > 0.0f) {
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                const float unusable[] = {kNaN, kInf, -kInf};
                for (auto& row : cost) {
                    for (float& c : row) {
                        if (unit(rng) < sc.unusable_share) c = unusable[rng() % 3];
                    }
                }
            }
            if (sc.equal_rows) {
                for (int i = 2; i < n_rows; i += 2) cost[static_cast<std::size_t>(i)] = cost[0];
            }
            if (sc.equal_cols) {
                for (auto& row : cost) {
                    for (std::size_t j = 2; j < row.size(); j += 2) row[j] = row[0];
                }
            }
            const float cap = trial % 3 == 0 ? caps[static_cast<std::size_t>(trial / 3) % std::size(caps)] : 0.01f;
            std::vector<int> rows, cols, want_rows, want_cols;
            const float total = execLapjv(cost, rows, cols, true, cap, true);
            const float want_total = lapjv_reference::execLapjv(cost, want_rows, want_cols, true, cap, true);
            const std::string where = std::string(sc.name) + ", trial " + std::to_string(trial) + ", " +
                                      std::to_string(n_rows) + "x" + std::to_string(n_cols) + ", cap " +
                                      std::to_string(cap);
            ASSERT_EQ(rows, want_rows) << where;
            ASSERT_EQ(cols, want_cols) << where;
            EXPECT_EQ(total, want_total) << where;

            // Padding rows are interchangeable, so the reported pairs can hide a shortcut that
            // hands the padding a different set of columns; the whole square assignment
            // cannot. With finite costs the working matrix is built as the front end builds
            // it; unusable ones stay in it, where both solvers must still agree.
            const std::size_t n = static_cast<std::size_t>(n_rows + n_cols);
            const float fill = cap / 2;
            std::vector<float> cells(n * n, fill);
            std::vector<float*> work(n);
            for (std::size_t i = 0; i < n; ++i) {
                work[i] = cells.data() + i * n;
                for (std::size_t j = 0; j < n; ++j) {
                    const bool real_row = i < static_cast<std::size_t>(n_rows);
                    const bool real_col = j < static_cast<std::size_t>(n_cols);
                    if (real_row && real_col) work[i][j] = cost[i][j];
                    if (!real_row && !real_col) work[i][j] = 0.0f;
                }
            }
            std::vector<int> x(n), y(n), want_x(n), want_y(n);
            const int ret = ocsort::internal::solve_square(static_cast<unsigned int>(n), work.data(),
                                                       static_cast<unsigned int>(n_rows), x.data(), y.data());
            const int want_ret = lapjv_reference::lapjv_internal(static_cast<unsigned int>(n), work.data(),
                                                                 want_x.data(), want_y.data());
            ASSERT_EQ(ret, want_ret) << where << " (square)";
            if (sc.unusable_share == 0.0f) {
                ASSERT_EQ(ret, 0) << where << " (square)";
            }
            if (ret != 0) continue;
            ASSERT_EQ(x, want_x) << where << " (square)";
            ASSERT_EQ(y, want_y) << where << " (square)";
        }
    }
    });
}

// A matrix whose rows are all alike, handed over as all padding (no real row), has no dummy
// columns for the shortcuts; it must be solved in full, as the straightforward solver does.
TEST(SolveSquare, AllRowsPaddingIsSolvedInFull) {
    for (const unsigned int n : {1u, 2u, 5u, 9u}) {
        std::vector<float> row(n);
        for (unsigned int j = 0; j < n; ++j) row[j] = static_cast<float>((j * 7) % 3) - 0.5f;
        std::vector<std::vector<float> > cells(n, row);
        std::vector<float*> work(n);
        for (unsigned int i = 0; i < n; ++i) work[i] = cells[i].data();
        std::vector<int> x(n), y(n), want_x(n), want_y(n);
        ASSERT_EQ(ocsort::internal::solve_square(n, work.data(), 0, x.data(), y.data()), 0) << n;
        ASSERT_EQ(lapjv_reference::lapjv_internal(n, work.data(), want_x.data(), want_y.data()), 0) << n;
        EXPECT_EQ(x, want_x) << n;
        EXPECT_EQ(y, want_y) << n;
    }
}

// The front end builds the working matrix itself (real costs, a dummy fill of half the cap, or
// one above the largest cost without a cap, zero between padding rows and dummy columns) and
// finds the cost range in lanes across rows. Its complete square assignment, padding included,
// must be the straightforward solver's on that matrix.
TEST(ExecLapjv, SquareAssignmentMatchesTheReferenceOnTheWorkingMatrix) {
    struct Costs {
        const char* name;
        float low, high;
        // > 0: costs rounded to multiples of it, so that they tie.
        float step;
    };
    // All costs below zero make the largest one, and so the fill without a cap, hinge on the
    // range check seeing exactly the real cells.
    const Costs kinds[] = {{"negative", -1.0f, -0.05f, 0.0f},
                           {"negative, tied", -1.0f, -0.05f, 0.25f},
                           {"mixed signs", -2.0f, 2.0f, 0.0f},
                           {"below -1", -9.0f, -2.0f, 1.0f},
                           {"wide range", -1.0e30f, 1.0e5f, 0.0f}};
    struct Mode {
        bool extend_cost;
        float cost_cap;
    };
    const Mode modes[] = {{true, 0.01f}, {true, -0.5f}, {true, kMaxFloat}, {false, kMaxFloat}};
    at_every_target([&] {
    std::mt19937 rng(31337);
    for (const Costs& kind : kinds) {
        std::uniform_real_distribution<float> value(kind.low, kind.high);
        for (int trial = 0; trial < 240; ++trial) {
            const Mode mode = modes[static_cast<std::size_t>(trial) % std::size(modes)];
            const std::size_t n_rows = 1 + rng() % 40;
            const std::size_t n_cols = mode.extend_cost ? 1 + rng() % 40 : n_rows;
            std::vector<float> cost(n_rows * n_cols);
            float largest = -1.0f;
            for (float& c : cost) {
                c = value(rng);
                if (kind.step > 0.0f) c = std::round(c / kind.step) * kind.step;
                if (c > largest) largest = c;
            }
            const bool capped = mode.cost_cap < kMaxFloat;
            const std::size_t n = capped || mode.extend_cost ? n_rows + n_cols : n_rows;
            const float fill = capped ? mode.cost_cap / 2 : 1 + largest;
            std::vector<float> cells(n * n, fill);
            std::vector<float*> work(n);
            for (std::size_t i = 0; i < n; ++i) {
                work[i] = cells.data() + i * n;
                for (std::size_t j = 0; j < n; ++j) {
                    if (i < n_rows && j < n_cols) work[i][j] = cost[i * n_cols + j];
                    if (i >= n_rows && j >= n_cols) work[i][j] = 0.0f;
                }
            }
            std::vector<int> want_x(n), want_y(n), x, y;
            ASSERT_EQ(lapjv_reference::lapjv_internal(static_cast<unsigned int>(n), work.data(), want_x.data(),
                                                      want_y.data()),
                      0);
            ocsort::internal::square_assignment(cost.data(), n_rows, n_cols, mode.extend_cost, mode.cost_cap, x, y);
            const std::string where = std::string(kind.name) + ", trial " + std::to_string(trial) + ", " +
                                      std::to_string(n_rows) + "x" + std::to_string(n_cols);
            ASSERT_EQ(x, want_x) << where;
            ASSERT_EQ(y, want_y) << where;
        }
    }
    });
}
