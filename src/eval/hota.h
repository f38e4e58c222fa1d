#ifndef TAVRIN_EVAL_HOTA_H
#define TAVRIN_EVAL_HOTA_H

#include <tavrin/eval/metrics.h>

#include "frames.h"

namespace tavrin::eval::detail {

// HOTA at each threshold: boxes are matched per frame by IoU weighted with how well their
// ids align over the whole sequence, then counted and associated per threshold.
HotaCounts hota_counts(const ScoringSequence& sequence);

}  // namespace tavrin::eval::detail

#endif
