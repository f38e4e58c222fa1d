#ifndef TAVRIN_EVAL_CLEAR_H
#define TAVRIN_EVAL_CLEAR_H

#include <tavrin/eval/metrics.h>

#include "frames.h"

namespace tavrin::eval::detail {

// CLEAR MOT at IoU 0.5: per frame the matching that keeps last frame's pairs wherever it can,
// then the most total IoU; switches, fragmentations and track coverage follow from it.
ClearCounts clear_counts(const ScoringSequence& sequence);

}  // namespace tavrin::eval::detail

#endif
