/*
 * On x86-64 builds with GCC or Clang, AVX support is checked once per process and vzeroupper is
 * issued only when it is present; other builds make clearUpperVectorState do nothing.
 */
#include "base/Cpu.h"

namespace riapertura::cpu {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

__attribute__((target("avx"))) void zeroUpper() {
    __builtin_ia32_vzeroupper();
}

} // namespace

void clearUpperVectorState() noexcept {
    static const bool hasAvx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    if (hasAvx)
        zeroUpper();
}

#else

void clearUpperVectorState() noexcept {}

#endif

} // namespace riapertura::cpu
