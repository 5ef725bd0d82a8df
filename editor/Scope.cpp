#include "Scope.h"

#include "Palette.h"

#include <cmath>

namespace
{
// No samples for this many ticks (about 100 ms) means nothing plays through the device: the
// trace then sinks by this factor per tick, to flat within half a second.
constexpr int quietTicksBeforeSinking = 3;
constexpr float sinkFactor = 0.5f;
constexpr float flatLevel = 1.0e-4f;
} // namespace

Scope::Scope (orvane::ScopeBuffer& bufferToRead) : buffer (bufferToRead)
{
    setInterceptsMouseClicks (false, false);
    // Whatever played while no editor was open is not this editor's picture.
    buffer.discard();
}

void Scope::update()
{
    int received = 0;
    for (int n; (n = buffer.pull (pulledLeft.data(), pulledRight.data(), (int) pulledLeft.size())) > 0;)
    {
        append (pulledLeft.data(), pulledRight.data(), n);
        received += n;
    }

    if (received > 0)
    {
        quietTicks = 0;
    }
    else if (++quietTicks > quietTicksBeforeSinking && ! isFlat)
    {
        for (auto* history : { &historyLeft, &historyRight })
            for (auto& x : *history)
                x *= sinkFactor;
    }
    else
    {
        return;
    }

    // Silence that is already drawn flat needs no new picture.
    const bool wasFlat = isFlat;
    isFlat = shownPeak() < flatLevel;
    if (! (wasFlat && isFlat))
        repaint();
}

void Scope::append (const float* left, const float* right, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // A non-finite sample draws as silence rather than breaking the path.
        historyLeft[(size_t) newest] = std::isfinite (left[i]) ? left[i] : 0.0f;
        historyRight[(size_t) newest] = std::isfinite (right[i]) ? right[i] : 0.0f;
        newest = (newest + 1) % historySize;
    }
}

// The latest rising zero crossing of the mid signal that leaves a whole trace after it, looked
// for over the last trace's length; a free-running trace when there is none.
int Scope::traceStart() const noexcept
{
    const auto mid = [this] (int i)
    {
        const auto k = (size_t) ((i % historySize + historySize) % historySize);
        return historyLeft[k] + historyRight[k];
    };
    const int latest = newest - shownFrames;
    for (int i = latest; i > latest - shownFrames; --i)
        if (mid (i - 1) < 0.0f && mid (i) >= 0.0f)
            return i;
    return latest;
}

float Scope::shownPeak() const noexcept
{
    float peak = 0.0f;
    const int start = traceStart();
    for (int i = 0; i < shownFrames; ++i)
    {
        const auto k = (size_t) (((start + i) % historySize + historySize) % historySize);
        peak = juce::jmax (peak, std::abs (historyLeft[k]), std::abs (historyRight[k]));
    }
    return peak;
}

void Scope::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (colours::panel);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (colours::edge);
    g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
    g.fillRect (area.reduced (4.0f, 0.0f).withHeight (1.0f).withCentre (area.getCentre()));

    const auto inner = area.reduced (4.0f, 3.0f);
    const int start = traceStart();
    const auto channelPath = [&] (const std::array<float, historySize>& history)
    {
        juce::Path path;
        for (int i = 0; i < shownFrames; ++i)
        {
            const auto k = (size_t) (((start + i) % historySize + historySize) % historySize);
            const auto x = inner.getX() + inner.getWidth() * (float) i / (float) (shownFrames - 1);
            const auto y = inner.getCentreY() - 0.5f * inner.getHeight() * juce::jlimit (-1.0f, 1.0f, history[k]);
            if (i == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
        return path;
    };

    g.setColour (colours::violet.withAlpha (0.7f));
    g.strokePath (channelPath (historyRight), juce::PathStrokeType (1.0f));
    g.setColour (colours::accent.withAlpha (0.9f));
    g.strokePath (channelPath (historyLeft), juce::PathStrokeType (1.0f));
}
