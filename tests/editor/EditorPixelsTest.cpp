#include "EditorFixtures.h"

using fixtures::blended;
using fixtures::coloursMatch;
using fixtures::EditorTest;
using Probe = OrvaneEditorProbe;

namespace
{
constexpr juce::uint32 bg = 0xff09080a, panel = 0xff141215, edge = 0xff2c2629, dim = 0xff8a8396,
                       accent = 0xffff2d4f, white = 0xffd9d5e0;
} // namespace

class EditorPixels : public EditorTest
{
};

TEST_F (EditorPixels, BackgroundPanelsOutlinesAndUnderlines)
{
    editor->timerCallback();
    const auto image = snapshot();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));

    // Margins and the gaps between panels are bare background.
    for (const auto p : { juce::Point<int> (5, 5), juce::Point<int> (284, 150),
                          juce::Point<int> (1112, 300), juce::Point<int> (700, 622) })
        EXPECT_TRUE (coloursMatch (image.getPixelAt (p.x, p.y), bg)) << p.toString();

    for (const auto& section : Probe::sections (*editor))
    {
        SCOPED_TRACE (section.title);
        const auto a = section.area;

        // Inside the panel, left of every control; the outline covers the panel's first column.
        EXPECT_TRUE (coloursMatch (image.getPixelAt (a.getX() + 4, a.getY() + 100), panel));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (a.getX(), a.getY() + 100), edge));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (a.getX() + 100, a.getBottom() - 1), edge));

        // The underline: 18 x 1 at (10, 21), accent at alpha 0x99 over the panel.
        EXPECT_TRUE (coloursMatch (image.getPixelAt (a.getX() + 15, a.getY() + 21),
                                   blended (panel, accent, 0x99)));
        EXPECT_TRUE (coloursMatch (image.getPixelAt (a.getX() + 15, a.getY() + 23), panel));
    }
}

TEST_F (EditorPixels, ActivityLightGlowsWithTheLevel)
{
    struct LightCase
    {
        float level;
        int alpha; // 0.15 + 0.85 min (2 level, 1), as a byte
    };

    for (const auto& c : { LightCase{ 0.0f, 38 }, LightCase{ 0.25f, 147 }, LightCase{ 0.5f, 255 },
                           LightCase{ 0.9f, 255 } })
    {
        SCOPED_TRACE (c.level);
        processor.outputLevel = c.level;
        editor->timerCallback();

        // The centre of the circle (556, 26, 10, 10).
        EXPECT_TRUE (coloursMatch (snapshot().getPixelAt (561, 31), blended (bg, accent, c.alpha)));
    }
}

TEST_F (EditorPixels, LightScalesWithTheWindow)
{
    processor.outputLevel = 1.0f;
    editor->timerCallback();
    editor->setSize (2240, 1440);

    // At double size the light is (1112, 52, 20, 20).
    const auto image = snapshot();
    EXPECT_TRUE (coloursMatch (image.getPixelAt (1122, 62), accent));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (1108, 62), bg));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (561, 31), bg));
}

TEST_F (EditorPixels, DisabledKnobDrawsItsValueArcDim)
{
    // ARP Gate: control (70, 538, 62, 72), knob (70, 552, 62, 45): radius 18.5 about
    // (101, 574.5), arcs at radius 16.5. At its default 0.6 of 0.05..1 the value arc runs from
    // the start past nine o'clock (84.5, 574.5) to just right of the top; three o'clock is track.
    setParam ("arp", 0.0f);
    editor->timerCallback();
    auto image = snapshot();
    EXPECT_TRUE (coloursMatch (image.getPixelAt (84, 574), dim));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (117, 574), edge));

    setParam ("arp", 1.0f);
    editor->timerCallback();
    image = snapshot();
    EXPECT_TRUE (coloursMatch (image.getPixelAt (84, 574), accent));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (117, 574), edge));
}

TEST_F (EditorPixels, KeyboardShowsHeldNotesAcrossTheWholeWidth)
{
    // Keys 21.84 wide from note 24 at x 14: D4 (white key 22) spans 494.5..516.3, E4 516.3..538.2,
    // and the last key, C8, ends at the right edge 1106. Below y 683 only white keys show.
    processor.keyboardState.noteOn (1, 62, 1.0f);
    const auto image = snapshot();
    processor.keyboardState.allNotesOff (1);

    EXPECT_TRUE (coloursMatch (image.getPixelAt (505, 695), blended (white, accent, 0xb2)));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (527, 695), white));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (1095, 660), white));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (20, 660), white));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (1110, 660), bg));
}
