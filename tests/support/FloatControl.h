#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

/*  The processor's floating-point control word, for tests and benchmarks that have to run with
    denormals flushed or explicitly without: MXCSR's FTZ and DAZ bits on x86-64, FPCR's FZ bit on
    aarch64 (which flushes inputs and results alike). */

namespace support
{

#if defined(__x86_64__) || defined(__i386__)
using FloatControl = unsigned int;
inline constexpr FloatControl kFlushBits = 0x8040; // FTZ 0x8000, DAZ 0x0040

inline FloatControl readFloatControl() noexcept
{
    return _mm_getcsr();
}
inline void writeFloatControl (FloatControl value) noexcept
{
    _mm_setcsr (value);
}
#elif defined(__aarch64__)
using FloatControl = std::uint64_t;
inline constexpr FloatControl kFlushBits = FloatControl (1) << 24; // FZ

inline FloatControl readFloatControl() noexcept
{
    FloatControl value;
    asm volatile ("mrs %0, fpcr" : "=r"(value));
    return value;
}
inline void writeFloatControl (FloatControl value) noexcept
{
    asm volatile ("msr fpcr, %0" : : "r"(value));
}
#endif

} // namespace support
