#pragma once

namespace quillhaven
{

/** Four-point Catmull-Rom read from a circular line, `delaySamples` behind `writeIndex`.
    writeIndex lies in 0..length-1 and delaySamples in 1..length-4: callers clamp first (see
    clampSafe), which also keeps every neighbour index inside the line. */
inline float readCubic (const float* line, int length, int writeIndex, float delaySamples) noexcept
{
    // Splitting the delay instead of forming writeIndex - delay in float keeps the fraction as
    // fine as the delay itself, however long the line.
    const int whole = (int) delaySamples; // delay >= 1, so truncation is floor
    const float frac = delaySamples - (float) whole;

    int j = writeIndex - whole;
    float t = 0.0f;

    if (frac > 0.0f)
    {
        --j;
        t = 1.0f - frac;
    }

    if (j < 0)
        j += length;

    const int jm1 = j == 0 ? length - 1 : j - 1;
    const int j1 = j + 1 == length ? 0 : j + 1;
    const int j2 = j1 + 1 == length ? 0 : j1 + 1;

    const float ym1 = line[jm1], y0 = line[j], y1 = line[j1], y2 = line[j2];
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return y0 + t * (c1 + t * (c2 + t * c3));
}

} // namespace quillhaven
