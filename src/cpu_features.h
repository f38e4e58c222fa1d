#ifndef TAVRIN_CPU_FEATURES_H
#define TAVRIN_CPU_FEATURES_H

// Library-internal; not installed. The one place that asks the processor which vector
// width the pair loops, the solver and the filter may use.

namespace ocsort {
namespace detail {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // lane choices are made by static initialisers, maybe before libgcc's
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

inline bool cpu_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

}  // namespace detail
}  // namespace ocsort

#endif
