#pragma once

namespace orvane
{

/*  The oscillator increments are 2^x summed into the phases sample after sample, so they must be
    the C library's exp2f to the bit, or the oscillators would walk away from the plain render.
    glibc (2.28 on) computes exp2f in double precision from a 32-entry table and a cubic, and on
    a processor with FMA and AVX2 it takes its build with fused multiply-adds. exp2Fused is that
    same sequence of operations, four doubles at a time, so it lands on the same bits; it is used
    only where isExp2Fused says so: the processor has FMA and AVX2 (which is when glibc takes that
    build), and the C library's exp2f gave the same bits as exp2Fused on a few thousand arguments
    when the library was loaded. Another algorithm would differ on many of them. glibc's build
    without FMA differs from the fused one too rarely for such a check to see, which is why the
    processor's FMA decides, as it does inside glibc. */

/** True when exp2Fused gives exactly what std::exp2 (float) gives here. */
bool isExp2Fused() noexcept;

/** y[k] = std::exp2 (x[k]) for n values (a multiple of 4), each |x[k]| < 128; only where
    isExp2Fused. */
void exp2Fused (const float* x, float* y, int n) noexcept;

/** exp2Fused eight at a time with AVX-512 (n a multiple of 8), to the same bits; only where
    isExp2Fused and the processor has AVX-512F. */
void exp2FusedWide (const float* x, float* y, int n) noexcept;

} // namespace orvane
