#pragma once

#include "effects/quillhaven/OnePole.h"
#include "effects/quillhaven/Simd.h"

#include <cmath>

namespace quillhaven
{

/*  The transcendental functions of the sound, in two interchangeable forms with one interface, so
    each piece of DSP is written once and instantiated twice:

    PlainMaths calls the C library lane by lane: it is the plain per-sample form that the tests
    keep as the reference. FastMaths evaluates polynomials on all lanes at once and lands within
    a few float ulps of the C library (tests/effects/quillhaven/MathsTest.cpp holds it to that).

    The polynomials are near-minimax fits (least squares reweighted towards the worst points)
    over the reduced ranges named below; their own error is far under float rounding, so what
    remains is the rounding of Horner's scheme in single precision. xsimd's functions hold the
    sound as closely, but its sine and 2^x take 1.6 to 1.8 times as long, its 2^x overflows at
    127, and on aarch64 its tangent strays 3 ulp (it fuses multiply-adds there). */

struct PlainMaths
{
    static float sin (float x) noexcept { return std::sin (x); }
    static float sinCycles (float t) noexcept { return std::sin (kTwoPi * t); }
    static float exp2 (float x) noexcept { return std::exp2 (x); }
    static float tan (float x) noexcept { return std::tan (x); }
    static float tanh (float x) noexcept { return std::tanh (x); }

    static simd::Float4 sin (simd::Float4 x) noexcept { return perLane (x, radiansSinOf); }
    static simd::Float4 sinCycles (simd::Float4 t) noexcept { return perLane (t, sinOf); }
    static simd::Float4 exp2 (simd::Float4 x) noexcept { return perLane (x, exp2Of); }
    static simd::Float4 tan (simd::Float4 x) noexcept { return perLane (x, tanOf); }
    static simd::Float4 tanh (simd::Float4 x) noexcept { return perLane (x, tanhOf); }

private:
    static float radiansSinOf (float x) noexcept { return sin (x); }
    static float sinOf (float t) noexcept { return sinCycles (t); }
    static float exp2Of (float x) noexcept { return exp2 (x); }
    static float tanOf (float x) noexcept { return tan (x); }
    static float tanhOf (float x) noexcept { return tanh (x); }

    static simd::Float4 perLane (simd::Float4 x, float (*f) (float) noexcept) noexcept
    {
        alignas (16) float lanes[4];
        x.store (lanes);
        for (auto& lane : lanes)
            lane = f (lane);
        return simd::Float4::load (lanes);
    }
};

struct FastMaths
{
    /** sin x for |x| < 8192 radians; within about 1 ulp of the library's sine of the same float
        argument (absolute error under 1e-7). */
    template <class Arch> static simd::Floats<Arch> sin (simd::Floats<Arch> x) noexcept
    {
        using namespace simd;
        using Lanes = Floats<Arch>;
        using IntLanes = Ints<Arch>;
        // x = q pi/2 + r, |r| <= pi/4. pi/2 in three parts whose products with q are exact, so r
        // keeps its relative accuracy even where x is near a multiple of pi.
        const IntLanes q = roundToInt (x * 0.63661977f);
        const Lanes whole = toFloat (q);
        const Lanes r = ((x - whole * 1.5703125f) - whole * 0.0004837512969970703f)
                        - whole * 7.549790126404332e-08f;
        const Lanes r2 = r * r;
        const Lanes value =
            select ((q & IntLanes (1)) == IntLanes (1), cosOfReduced (r2), sinOfReduced (r, r2));
        // Quadrants 2 and 3 are the negatives of 0 and 1.
        return asFloat (asInt (value) ^ shiftLeft<30> (q & IntLanes (2)));
    }

    /** sin (2 pi t), the argument formed as the library form forms it. */
    template <class Arch> static simd::Floats<Arch> sinCycles (simd::Floats<Arch> t) noexcept
    {
        return sin (kTwoPi * t);
    }

    /** 2^x for -126 <= x <= 127 (held there: NaN and anything below give 2^-126); within about
        1 ulp. */
    template <class Arch> static simd::Floats<Arch> exp2 (simd::Floats<Arch> x) noexcept
    {
        using namespace simd;
        using Lanes = Floats<Arch>;
        using IntLanes = Ints<Arch>;
        x = min (max (x, -126.0f), 127.0f);
        const IntLanes whole = roundToInt (x);
        const Lanes f = x - toFloat (whole); // -0.5..0.5, exact
        // 1 plus a correction, so only the last addition rounds at the result's scale.
        Lanes p = 1.5195935097170726e-05f;
        p = p * f + 0.00015466773089878945f;
        p = p * f + 0.0013333936088917038f;
        p = p * f + 0.009618038069328098f;
        p = p * f + 0.055504103645793654f;
        p = p * f + 0.2402265106710763f;
        p = p * f + 0.6931471807050328f;
        return (1.0f + f * p) * asFloat (shiftLeft<23> (whole + IntLanes (127)));
    }

    /** tan x for |x| < pi/2; within about 1 ulp. Past pi/4 it is 1 / tan of the complement,
        taken with a two-part pi/2 so the complement keeps its relative accuracy. */
    template <class Arch> static simd::Floats<Arch> tan (simd::Floats<Arch> x) noexcept
    {
        using namespace simd;
        using Lanes = Floats<Arch>;
        using MaskLanes = Masks<Arch>;
        const Lanes a = abs (x);
        const MaskLanes isSteep = a > 0.785398163397448f;
        const Lanes complement = (1.57079637050628662109375f - a) - 4.37113900018624283e-8f;
        const Lanes z = select (isSteep, complement, a);
        const Lanes z2 = z * z;
        Lanes p = 0.004373998511558813f;
        p = p * z2 + 9.444355831716637e-05f;
        p = p * z2 + 0.010831661769112691f;
        p = p * z2 + 0.021283923553456836f;
        p = p * z2 + 0.05405954659497332f;
        p = p * z2 + 0.13332667004763804f;
        p = p * z2 + 0.3333334963124751f;
        const Lanes t = z + z * z2 * p;
        const Lanes magnitude = select (isSteep, 1.0f / t, t);
        return orSignOf (magnitude, x);
    }

    /** tanh x; within about 2 ulp. An odd polynomial below 0.55, where 1 - 2 / (e^2x + 1) would
        cancel, the exponential form above. NaN stays NaN. */
    template <class Arch> static simd::Floats<Arch> tanh (simd::Floats<Arch> x) noexcept
    {
        using namespace simd;
        using Lanes = Floats<Arch>;
        const Lanes a = abs (x);
        const Lanes x2 = x * x;
        Lanes p = 0.0023960076718826315f;
        p = p * x2 - 0.008414129588935048f;
        p = p * x2 + 0.021782885855089116f;
        p = p * x2 - 0.05395965991993387f;
        p = p * x2 + 0.13333293766106663f;
        p = p * x2 - 0.33333332723474834f;
        const Lanes small = x + x * x2 * p;

        const Lanes e = exp2 (a * 2.88539008177792681f); // e^(2|x|), log2 (e) * 2
        const Lanes large = orSignOf (1.0f - 2.0f / (e + 1.0f), x);
        const Lanes y = select (a < 0.55f, small, large);
        return select (x == x, y, x);
    }

    static float sin (float x) noexcept { return sin (simd::Float4 (x)).lane0(); }
    static float sinCycles (float t) noexcept { return sinCycles (simd::Float4 (t)).lane0(); }
    static float exp2 (float x) noexcept { return exp2 (simd::Float4 (x)).lane0(); }
    static float tan (float x) noexcept { return tan (simd::Float4 (x)).lane0(); }
    static float tanh (float x) noexcept { return tanh (simd::Float4 (x)).lane0(); }

private:
    /** sin r for |r| <= pi/4: r plus a small correction, so r's own accuracy carries through. */
    template <class Arch>
    static simd::Floats<Arch> sinOfReduced (simd::Floats<Arch> r, simd::Floats<Arch> r2) noexcept
    {
        simd::Floats<Arch> p = 2.718131416485449e-06f;
        p = p * r2 - 0.00019839313471597595f;
        p = p * r2 + 0.00833332930936644f;
        p = p * r2 - 0.16666666640846844f;
        return r + r * r2 * p;
    }

    /** cos r for |r| <= pi/4, from r^2. */
    template <class Arch> static simd::Floats<Arch> cosOfReduced (simd::Floats<Arch> r2) noexcept
    {
        simd::Floats<Arch> p = 2.438366951978621e-05f;
        p = p * r2 - 0.001388668291932936f;
        p = p * r2 + 0.04166662040581746f;
        p = p * r2 - 0.49999999695025765f;
        return 1.0f + r2 * p;
    }
};

} // namespace quillhaven
