#ifndef TAVRIN_EVAL_METRIC_COUNTS_H
#define TAVRIN_EVAL_METRIC_COUNTS_H

// The three metric families, each counted over one prepared sequence (clear.cpp,
// identity.cpp, hota.cpp); evaluate.cpp turns the counts into figures.

#include <tavrin/eval/metrics.h>

#include "frames.h"

namespace tavrin::eval::detail {

// CLEAR MOT at IoU 0.5: per frame the matching that keeps last frame's pairs wherever it can,
// then the most total IoU; switches, fragmentations and track coverage follow from it.
ClearCounts clear_counts(const ScoringSequence& sequence);

// Identity counts at IoU 0.5: each gt id is paired with at most one tracker id, so that the
// frames in which the paired boxes overlap enough are as many as possible.
IdentityCounts identity_counts(const ScoringSequence& sequence);

// HOTA at each threshold: boxes are matched per frame by IoU weighted with how well their
// ids align over the whole sequence, then counted and associated per threshold.
HotaCounts hota_counts(const ScoringSequence& sequence);

}  // namespace tavrin::eval::detail

#endif
