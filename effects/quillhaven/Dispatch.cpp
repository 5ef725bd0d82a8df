#include "effects/quillhaven/Dispatch.h"

#include <atomic>

namespace quillhaven::simd
{

namespace
{
#if defined(__x86_64__) || defined(__i386__)
constexpr bool isX86 = true;
#else
constexpr bool isX86 = false;
#endif

Path fastest() noexcept
{
    // Sixteen lanes only where they pay: measured on the spring's all-pass chains (bench/), where
    // the AVX-512 path beats AVX2 on the processors we have.
    for (const Path path : { Path::avx512, Path::avx2 })
        if (canRun (path))
            return path;
    return Path::base;
}

/** Read once per kernel call on the audio thread; written only by usePath. Set while the library
    loads, so the audio thread never meets a first-use guard. */
std::atomic<Path> chosenPath { fastest() };
} // namespace

const char* name (Path path) noexcept
{
    switch (path)
    {
    case Path::avx2:
        return "avx2";
    case Path::avx512:
        return "avx512";
    case Path::base:
        break;
    }
    return isX86 ? "sse2" : "neon";
}

bool canRun (Path path) noexcept
{
    switch (path)
    {
    case Path::base:
        return true;
    case Path::avx2:
#if defined(__x86_64__) || defined(__i386__)
        // libgcc's check covers the operating system's support for the wide registers as well.
        // It may run before libgcc's own initialiser (from chosenPath's), hence the init.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
#else
        return false;
#endif
    case Path::avx512:
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f");
#else
        return false;
#endif
    }
    return false;
}

Path activePath() noexcept
{
    return chosenPath.load (std::memory_order_relaxed);
}

bool usePath (Path path) noexcept
{
    if (! canRun (path))
        return false;
    chosenPath.store (path, std::memory_order_relaxed);
    return true;
}

} // namespace quillhaven::simd
