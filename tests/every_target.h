#ifndef TAVRIN_TESTS_EVERY_TARGET_H
#define TAVRIN_TESTS_EVERY_TARGET_H

// Runs a test body at every Highway target that this processor runs and the library was
// built for, with the library's vector kernels dispatched there.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

template <class Body>
void at_every_target(Body body) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);  // back to the best target
}

#endif
