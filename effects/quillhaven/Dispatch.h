#pragma once

namespace quillhaven::simd
{

/*  The instruction sets a kernel may be built for, chosen once at run time. Path::base is the
    four-lane form every machine of the architecture runs (SSE2 on x86-64, NEON on aarch64); the
    wider paths exist on x86-64 only. Every path computes the same bits: only the speed differs. */

enum class Path
{
    base,   ///< SSE2 or NEON, four lanes
    avx2,   ///< eight lanes
    avx512, ///< sixteen lanes (AVX-512F)
};

inline constexpr Path allPaths[] = { Path::base, Path::avx2, Path::avx512 };

/** "sse2", "neon", "avx2" or "avx512". */
const char* name (Path path) noexcept;

/** True when this build holds the path and this processor (and its operating system) runs it. */
bool canRun (Path path) noexcept;

/** The path the kernels take: the fastest this machine runs, unless usePath chose another. */
Path activePath() noexcept;

/** Makes the kernels take `path` from their next call on; false (and no change) when the machine
    cannot run it. For tests and benchmarks that compare the paths. */
bool usePath (Path path) noexcept;

/** Chooses `path` for the scope, back to the previous one after it. */
class ScopedPath
{
public:
    explicit ScopedPath (Path path) noexcept : previous (activePath()), isSet (usePath (path)) {}
    ~ScopedPath() { usePath (previous); }
    ScopedPath (const ScopedPath&) = delete;
    ScopedPath& operator= (const ScopedPath&) = delete;

    /** False when the machine cannot run the path and nothing changed. */
    bool wasSet() const noexcept { return isSet; }

private:
    Path previous;
    bool isSet;
};

} // namespace quillhaven::simd
