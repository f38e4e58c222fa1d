#ifndef TAVRIN_TESTS_SEQUENCES_H
#define TAVRIN_TESTS_SEQUENCES_H

// Detection sequences for the benchmarks, the memory tool and the transcript guard: a
// small MOT text loader and deterministic generators. Header-only so that the test
// executable can use it without the benchmark library.

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin_fixtures {

// One call of the tracker: the frame number and its detection matrix (x1, y1, x2, y2,
// score, class).
struct Frame {
    int number = 0;
    Eigen::MatrixXf dets;
};

// Folder of the real detection files: $TAVRIN_DATA_DIR when set, else the folder the
// build was configured with.
inline std::string data_dir() {
    if (const char* env = std::getenv("TAVRIN_DATA_DIR"); env != nullptr && *env != '\0') return env;
#ifdef TAVRIN_SEQUENCE_DATA
    return TAVRIN_SEQUENCE_DATA;
#else
    return "data";
#endif
}

namespace detail {

// Splits at commas and parses the first n fields as floats; false when one is missing or
// not a number.
inline bool parse_fields(const std::string& line, float* out, int n) {
    const char* p = line.c_str();
    for (int i = 0; i < n; ++i) {
        char* end = nullptr;
        out[i] = std::strtof(p, &end);
        if (end == p) return false;
        p = end;
        while (*p == ' ' || *p == '\t') ++p;
        if (i + 1 < n) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return true;
}

}  // namespace detail

// Reads a MOT detection file (frame,id,left,top,width,height,score,class,...) into one
// Frame per frame number that has detections, ascending, rows in file order; as the runner
// program does, frames without detections are not listed. Class -1 becomes 0. Lines that
// do not parse are skipped. Throws std::runtime_error when the file cannot be opened.
inline std::vector<Frame> load_mot(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    struct Row {
        int frame;
        float v[6];
    };
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        float f[8];
        if (!detail::parse_fields(line, f, 8)) continue;
        const float left = f[2], top = f[3];
        Row r{static_cast<int>(f[0]), {left, top, left + f[4], top + f[5], f[6], f[7] == -1.0f ? 0.0f : f[7]}};
        rows.push_back(r);
    }
    // Stable by frame: keeps file order within a frame even if frames are scattered.
    std::vector<int> frames;
    for (const Row& r : rows) frames.push_back(r.frame);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::vector<Frame> out(frames.size());
    std::vector<int> count(frames.size(), 0);
    auto index_of = [&](int frame) {
        return static_cast<std::size_t>(std::lower_bound(frames.begin(), frames.end(), frame) - frames.begin());
    };
    for (const Row& r : rows) ++count[index_of(r.frame)];
    for (std::size_t i = 0; i < frames.size(); ++i) {
        out[i].number = frames[i];
        out[i].dets.resize(count[i], 6);
        count[i] = 0;
    }
    for (const Row& r : rows) {
        const std::size_t i = index_of(r.frame);
        for (int c = 0; c < 6; ++c) out[i].dets(count[i], c) = r.v[c];
        ++count[i];
    }
    return out;
}

// splitmix64: the same numbers on every platform and standard library, unlike the
// std:: distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 24 bits, exact in float.
    float unit() { return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f); }
    float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(float p) { return unit() < p; }

private:
    std::uint64_t state_;
};

// What a scene generator varies. Objects move at constant velocity with jitter on every
// box edge; each frame an object may drop out (single missed frame) or start an
// occlusion (several missed frames); an object that leaves the field is replaced by a
// new one, so identities churn.
struct SceneOptions {
    int objects = 200;          // objects alive at any time
    int frames = 300;
    std::uint64_t seed = 1;
    float width = 1920.0f, height = 1080.0f;
    float min_size = 20.0f, max_size = 90.0f;  // box height range; width is 0.3..0.6 of it
    float max_speed = 6.0f;                    // pixels per frame, each axis
    float jitter = 1.5f;                       // per-edge noise, pixels
    float dropout = 0.03f;                     // chance of a missed frame
    float occlusion = 0.005f;                  // chance of starting an occlusion
    int max_occlusion = 20;                    // frames
    int classes = 3;
    float low_score_share = 0.15f;  // share of objects detected at 0.1..0.5
    int clutter = 2;                // false detections per frame, scored 0.05..0.4
    int max_life = 0;               // > 0: objects also retire after a random 1..max_life frames
    bool bounce = false;            // objects turn back at the edges and so live for ever
};

namespace detail {

struct Mover {
    float cx, cy, vx, vy, w, h, score;
    int cls, hidden, life;
};

inline Mover spawn(Rng& rng, const SceneOptions& o) {
    Mover m;
    m.h = rng.range(o.min_size, o.max_size);
    m.w = m.h * rng.range(0.3f, 0.6f);
    m.cx = rng.range(0.0f, o.width);
    m.cy = rng.range(0.0f, o.height);
    m.vx = rng.range(-o.max_speed, o.max_speed);
    m.vy = rng.range(-o.max_speed, o.max_speed) * 0.5f;
    m.cls = rng.below(o.classes);
    m.score = rng.chance(o.low_score_share) ? rng.range(0.1f, 0.5f) : rng.range(0.5f, 0.98f);
    m.hidden = 0;
    m.life = o.max_life > 0 ? 1 + rng.below(o.max_life) : -1;
    return m;
}

}  // namespace detail

// Generates a scene frame by frame; next() gives the detections of the next frame. Used
// directly by long streams that must not hold every frame in memory.
class Scene {
public:
    explicit Scene(const SceneOptions& o) : o_(o), rng_(o.seed) {
        for (int i = 0; i < o_.objects; ++i) movers_.push_back(detail::spawn(rng_, o_));
    }

    // Fills dets (resized in place, so a reused matrix stops allocating once large enough).
    void next(Eigen::MatrixXf& dets) {
        rows_.clear();
        for (detail::Mover& m : movers_) {
            m.cx += m.vx;
            m.cy += m.vy;
            if (o_.bounce) {
                if (m.cx < 0.0f || m.cx > o_.width) m.vx = -m.vx;
                if (m.cy < 0.0f || m.cy > o_.height) m.vy = -m.vy;
            }
            const bool gone = m.cx < -m.w || m.cx > o_.width + m.w || m.cy < -m.h || m.cy > o_.height + m.h ||
                              (m.life >= 0 && --m.life < 0);
            if (gone) {
                m = detail::spawn(rng_, o_);
                continue;
            }
            if (m.hidden > 0) {
                --m.hidden;
                continue;
            }
            if (rng_.chance(o_.occlusion)) {
                m.hidden = 1 + rng_.below(o_.max_occlusion);
                continue;
            }
            if (rng_.chance(o_.dropout)) continue;
            const float hw = m.w * 0.5f, hh = m.h * 0.5f;
            const float score = std::min(0.99f, std::max(0.11f, m.score + rng_.range(-0.05f, 0.05f)));
            rows_.push_back({m.cx - hw + rng_.range(-o_.jitter, o_.jitter), m.cy - hh + rng_.range(-o_.jitter, o_.jitter),
                             m.cx + hw + rng_.range(-o_.jitter, o_.jitter), m.cy + hh + rng_.range(-o_.jitter, o_.jitter),
                             score, static_cast<float>(m.cls)});
        }
        for (int k = 0; k < o_.clutter; ++k) {
            const float h = rng_.range(o_.min_size, o_.max_size), w = h * 0.5f;
            const float x = rng_.range(0.0f, o_.width - w), y = rng_.range(0.0f, o_.height - h);
            rows_.push_back({x, y, x + w, y + h, rng_.range(0.05f, 0.4f), static_cast<float>(rng_.below(o_.classes))});
        }
        dets.resize(static_cast<Eigen::Index>(rows_.size()), 6);
        for (std::size_t i = 0; i < rows_.size(); ++i)
            for (int c = 0; c < 6; ++c) dets(static_cast<Eigen::Index>(i), c) = rows_[i][c];
    }

private:
    SceneOptions o_;
    Rng rng_;
    std::vector<detail::Mover> movers_;
    std::vector<std::array<float, 6> > rows_;
};

// The whole scene in memory, frames numbered from 1. A frame may have no rows: callers
// that mimic the programs skip those.
inline std::vector<Frame> generate(const SceneOptions& o) {
    Scene scene(o);
    std::vector<Frame> out(static_cast<std::size_t>(o.frames));
    for (int f = 0; f < o.frames; ++f) {
        out[f].number = f + 1;
        scene.next(out[f].dets);
    }
    return out;
}

// Pairs of objects of one class walking towards each other along the same lines, so
// their boxes overlap and pass through each other; some drop out while they cross.
inline std::vector<Frame> crossing(int pairs = 4, int frames = 160) {
    Rng rng(77);
    std::vector<Frame> out(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        std::vector<std::array<float, 6> > rows;
        for (int p = 0; p < pairs; ++p) {
            const float y = 100.0f + 120.0f * static_cast<float>(p);
            const float speed = 3.0f + static_cast<float>(p);
            const float t = static_cast<float>(f);
            for (int side = 0; side < 2; ++side) {
                const float x = side == 0 ? 50.0f + speed * t : 850.0f - speed * t;
                const float dy = side == 0 ? 0.0f : 12.0f;  // slightly offset so IoU stays below 1
                if (t > 60.0f && t < 110.0f && rng.chance(0.25f)) continue;
                rows.push_back({x + rng.range(-1.0f, 1.0f), y + dy, x + 40.0f + rng.range(-1.0f, 1.0f),
                                y + dy + 90.0f, rng.range(0.6f, 0.95f), 0.0f});
            }
        }
        out[f].number = f + 1;
        out[f].dets.resize(static_cast<Eigen::Index>(rows.size()), 6);
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (int c = 0; c < 6; ++c) out[f].dets(static_cast<Eigen::Index>(i), c) = rows[i][c];
    }
    return out;
}

// Crowded benchmark scene: about 200 objects per frame over 300 frames.
inline std::vector<Frame> crowded(int objects = 200, int frames = 300) {
    SceneOptions o;
    o.objects = objects;
    o.frames = frames;
    o.seed = 20240611;
    return generate(o);
}

}  // namespace tavrin_fixtures

#endif
