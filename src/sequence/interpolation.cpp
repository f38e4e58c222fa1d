#include <tavrin/sequence/track_sequence.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace tavrin {

namespace {

float between(float a, float b, float t) { return a + (b - a) * t; }

bool earlier(const ResultRow& a, const ResultRow& b) { return a.frame < b.frame; }

// Appends the rows of the frames that `track` (one id's rows, ascending frame) skips by at most
// max_gap.
void fill_gaps(const std::vector<ResultRow>& rows, const std::vector<std::size_t>& track, int max_gap,
               std::vector<ResultRow>& filled) {
    for (std::size_t k = 1; k < track.size(); ++k) {
        const ResultRow& a = rows[track[k - 1]];
        const ResultRow& b = rows[track[k]];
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

std::vector<ResultRow> interpolate_tracks(std::vector<ResultRow> rows, int max_gap) {
    // The tracker's rows come in frame order already; others are put in it (stably).
    if (!std::is_sorted(rows.begin(), rows.end(), earlier)) std::stable_sort(rows.begin(), rows.end(), earlier);
    if (max_gap <= 0) return rows;

    // Each track's rows, in frame order, gathered in one pass (no sort by id: a sequence has far
    // fewer tracks than rows, and the order of the tracks does not matter here). The tracker's
    // ids are 1..N, so a table indexed by id does; other ids go through a hash map.
    std::vector<std::vector<std::size_t> > tracks;
    std::vector<std::size_t> by_small_id;
    std::unordered_map<std::int64_t, std::size_t> by_other_id;
    const auto small = static_cast<std::int64_t>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int64_t id = rows[i].id;
        std::size_t* slot = nullptr;
        if (id >= 0 && id <= small) {
            if (by_small_id.empty()) by_small_id.assign(rows.size() + 1, SIZE_MAX);
            slot = &by_small_id[static_cast<std::size_t>(id)];
        } else {
            slot = &by_other_id.try_emplace(id, SIZE_MAX).first->second;
        }
        if (*slot == SIZE_MAX) {
            *slot = tracks.size();
            tracks.emplace_back();
        }
        tracks[*slot].push_back(i);
    }
    std::vector<ResultRow> filled;
    for (const std::vector<std::size_t>& track : tracks) fill_gaps(rows, track, max_gap, filled);
    if (filled.empty()) return rows;

    // A frame's filled rows follow its own rows, by id.
    std::sort(filled.begin(), filled.end(),
              [](const ResultRow& a, const ResultRow& b) { return a.frame != b.frame ? a.frame < b.frame : a.id < b.id; });
    std::vector<ResultRow> out;
    out.reserve(rows.size() + filled.size());
    std::merge(rows.begin(), rows.end(), filled.begin(), filled.end(), std::back_inserter(out), earlier);
    return out;
}

}  // namespace tavrin
