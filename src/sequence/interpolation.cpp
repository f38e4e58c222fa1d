#include <tavrin/sequence/track_sequence.h>

#include <algorithm>
#include <numeric>

namespace tavrin {

namespace {

float between(float a, float b, float t) { return a + (b - a) * t; }

// The rows of the frames that `track` (one id's rows, ascending frame) skips by at most max_gap.
void fill_gaps(const std::vector<const ResultRow*>& track, int max_gap, std::vector<ResultRow>& filled) {
    for (std::size_t k = 1; k < track.size(); ++k) {
        const ResultRow& a = *track[k - 1];
        const ResultRow& b = *track[k];
        const long long missing = static_cast<long long>(b.frame) - a.frame - 1;
        if (missing < 1 || missing > max_gap) continue;
        const float span = static_cast<float>(missing + 1);
        for (int f = a.frame + 1; f < b.frame; ++f) {
            const float t = static_cast<float>(f - a.frame) / span;
            filled.push_back({f, a.id, between(a.x1, b.x1, t), between(a.y1, b.y1, t), between(a.x2, b.x2, t),
                              between(a.y2, b.y2, t), between(a.conf, b.conf, t), a.cls});
        }
    }
}

}  // namespace

std::vector<ResultRow> interpolate_tracks(const std::vector<ResultRow>& rows, int max_gap) {
    // Rows in order of frame first, so that each track's rows come out ascending below.
    std::vector<ResultRow> ordered = rows;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ResultRow& a, const ResultRow& b) { return a.frame < b.frame; });
    if (max_gap <= 0) return ordered;

    std::vector<const ResultRow*> by_track(ordered.size());
    std::transform(ordered.begin(), ordered.end(), by_track.begin(), [](const ResultRow& r) { return &r; });
    std::stable_sort(by_track.begin(), by_track.end(), [](const ResultRow* a, const ResultRow* b) { return a->id < b->id; });

    std::vector<ResultRow> filled;
    std::vector<const ResultRow*> track;
    for (std::size_t begin = 0; begin < by_track.size();) {
        std::size_t end = begin;
        while (end < by_track.size() && by_track[end]->id == by_track[begin]->id) ++end;
        track.assign(by_track.begin() + static_cast<std::ptrdiff_t>(begin), by_track.begin() + static_cast<std::ptrdiff_t>(end));
        fill_gaps(track, max_gap, filled);
        begin = end;
    }
    // Filled rows are in id order already; merging keeps them after a frame's own rows.
    std::stable_sort(filled.begin(), filled.end(), [](const ResultRow& a, const ResultRow& b) { return a.frame < b.frame; });
    std::vector<ResultRow> out;
    out.reserve(ordered.size() + filled.size());
    std::merge(ordered.begin(), ordered.end(), filled.begin(), filled.end(), std::back_inserter(out),
               [](const ResultRow& a, const ResultRow& b) { return a.frame < b.frame; });
    return out;
}

}  // namespace tavrin
