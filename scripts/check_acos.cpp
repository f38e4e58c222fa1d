// Compares ocsort::internal::acos_array, at every Highway target the processor runs,
// with the C library's acosf on every float in [-1, 1] (both zeros included), plus values
// outside the domain, bit for bit. Run through scripts/check_acos.sh; it takes some seconds
// per target, too long for the unit tests.
#include "pair_kernels.h"

#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::uint32_t bits_of(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float float_of(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Both NaN counts as equal: the caller only ever sees "not a number" there.
bool same(float a, float b) { return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b)); }

// Number of values that differ.
unsigned long long check() {
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<float> in(kBlock);
    std::vector<float> out(kBlock);
    unsigned long long checked = 0;
    unsigned long long wrong = 0;
    const auto run = [&](std::size_t n) {
        ocsort::internal::acos_array(in.data(), out.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const float want = std::acos(in[k]);
            if (!same(out[k], want)) {
                if (wrong < 10) std::printf("acos(%a): %a, library %a\n", in[k], out[k], want);
                ++wrong;
            }
        }
        checked += n;
    };
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        std::size_t n = 0;
        for (std::uint32_t m = 0; m <= 0x3f800000u; ++m) {
            in[n++] = float_of(m | (sign << 31));
            if (n == kBlock) {
                run(n);
                n = 0;
            }
        }
        run(n);
    }
    const float outside[] = {1.0000001f, -1.0000001f, 2.0f, -3.5f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             0.5f, -0.5f};
    std::size_t n = 0;
    for (float v : outside) in[n++] = v;
    run(n);
    std::printf("%s: %llu values, %llu differ\n", hwy::TargetName(ocsort::internal::dispatched_target()), checked,
                wrong);
    return wrong;
}

}  // namespace

int main() {
    unsigned long long wrong = 0;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        wrong += check();
    }
    hwy::SetSupportedTargetsForTest(0);
    return wrong == 0 ? 0 : 1;
}
