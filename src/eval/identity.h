#ifndef TAVRIN_EVAL_IDENTITY_H
#define TAVRIN_EVAL_IDENTITY_H

#include <tavrin/eval/metrics.h>

#include "frames.h"

namespace tavrin::eval::detail {

// Identity counts at IoU 0.5: each gt id is paired with at most one tracker id, so that the
// frames in which the paired boxes overlap enough are as many as possible.
IdentityCounts identity_counts(const ScoringSequence& sequence);

}  // namespace tavrin::eval::detail

#endif
