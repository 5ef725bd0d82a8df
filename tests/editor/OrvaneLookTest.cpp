#include "EditorFixtures.h"

#include <cmath>

using fixtures::coloursMatch;

namespace
{
struct ColourCase
{
    int id;
    juce::uint32 argb;
};

// Numeric ids as the framework defines them; colours from the palette.
const ColourCase lookColours[] = {
    { 0x1000b00, 0xff09080a }, // combo box background: bg
    { 0x1000c00, 0xff2c2629 }, // combo box outline: edge
    { 0x1000a00, 0xffe8e4f0 }, // combo box text: text
    { 0x1000e00, 0xffff2d4f }, // combo box arrow: accent
    { 0x1000700, 0xff141215 }, // menu background: panel
    { 0x1000600, 0xffe8e4f0 }, // menu text: text
    { 0x1000900, 0x40ff2d4f }, // menu highlight: accent at alpha 0x40
    { 0x1000800, 0xffe8e4f0 }, // highlighted menu text: text
    { 0x1000601, 0xffff2d4f }, // menu section headings: accent
    { 0x1001b00, 0xff141215 }, // tooltip background: panel
    { 0x1001c00, 0xffe8e4f0 }, // tooltip text: text
    { 0x1001c10, 0xff2c2629 }, // tooltip outline: edge
    { 0x1000100, 0xff09080a }, // button: bg
    { 0x1000102, 0xffe8e4f0 }, // button text: text
};
} // namespace

TEST (OrvaneLook, SetsTheFourteenPaletteColours)
{
    OrvaneLook look;

    for (const auto& c : lookColours)
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
}

TEST (OrvaneLook, LeavesEveryOtherColourAtTheDefaultScheme)
{
    OrvaneLook look;
    juce::LookAndFeel_V4 plain;

    for (const int id :
         { (int) juce::Slider::thumbColourId, (int) juce::Label::textColourId,
           (int) juce::ResizableWindow::backgroundColourId,
           (int) juce::TextButton::buttonOnColourId, (int) juce::ComboBox::buttonColourId })
        EXPECT_EQ (look.findColour (id), plain.findColour (id)) << std::hex << id;
}

TEST (OrvaneLook, MenusArePlain13AndComboBoxesBold12)
{
    OrvaneLook look;
    juce::ComboBox box;

    const auto menu = look.getPopupMenuFont();
    EXPECT_FLOAT_EQ (menu.getHeight(), 13.0f);
    EXPECT_FALSE (menu.isBold());
    EXPECT_FALSE (menu.isItalic());

    const auto combo = look.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (combo.getHeight(), 12.0f);
    EXPECT_TRUE (combo.isBold());
}

//==============================================================================
// A 108 x 108 knob: area (4, 4, 100, 100), radius 50, centre (54, 54), arcs at radius 48 with a
// 3-wide stroke, body radius 32.5, pointer from 10 to 31 along the value's angle.
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.2f * pi;
constexpr float endAngle = 2.8f * pi;

constexpr juce::uint32 bg = 0xff09080a, edge = 0xff2c2629, text = 0xffe8e4f0, dim = 0xff8a8396,
                       accent = 0xffff2d4f, body = 0xff323033;

struct ArcProbe
{
    float angleOverPi, distance;
    juce::uint32 expected;
};

struct KnobCase
{
    const char* name;
    double minimum, maximum;
    float sliderPos;
    bool isEnabled, isParentEnabled;
    std::vector<ArcProbe> probes;
};

void PrintTo (const KnobCase& c, std::ostream* os)
{
    *os << c.name;
}

juce::Image drawKnob (OrvaneLook& look, const KnobCase& c)
{
    juce::Component parent;
    juce::Slider slider;
    parent.addAndMakeVisible (slider);
    slider.setRange (c.minimum, c.maximum);
    slider.setEnabled (c.isEnabled);
    parent.setEnabled (c.isParentEnabled);

    juce::Image image (juce::Image::ARGB, 108, 108, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (bg));
    look.drawRotarySlider (g, 0, 0, 108, 108, c.sliderPos, startAngle, endAngle, slider);
    return image;
}

juce::Colour pixelAt (const juce::Image& image, float angleOverPi, float distance)
{
    const auto p =
        juce::Point<float> (54.0f, 54.0f).getPointOnCircumference (distance, angleOverPi * pi);
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

const KnobCase knobCases[] = {
    // Unipolar at mid-travel: the arc runs from the start (lower left) to the top.
    { "unipolar half",
      0.0,
      1.0,
      0.5f,
      true,
      true,
      { { 1.5f, 48.0f, accent },
        { 1.3f, 48.0f, accent },
        { 2.5f, 48.0f, edge },
        { 2.7f, 48.0f, edge },
        { 2.0f, 20.0f, text },
        { 1.0f, 20.0f, body },
        { 1.5f, 40.0f, bg } } },
    // A range that starts above zero never counts as bipolar (cutoff 20..20000 Hz).
    { "cutoff-like at minimum",
      20.0,
      20000.0,
      0.0f,
      true,
      true,
      { { 1.5f, 48.0f, edge }, { 2.0f, 48.0f, edge }, { 2.5f, 48.0f, edge } } },
    { "unipolar disabled",
      0.0,
      1.0,
      0.5f,
      false,
      true,
      { { 1.5f, 48.0f, dim },
        { 2.5f, 48.0f, edge },
        { 2.0f, 20.0f, text },
        { 1.0f, 20.0f, body } } },
    { "parent disabled",
      0.0,
      1.0,
      1.0f,
      true,
      false,
      { { 1.5f, 48.0f, dim }, { 2.5f, 48.0f, dim } } },
    // Bipolar: from the top of the dial to the value, either way.
    { "bipolar right",
      -1.0,
      1.0,
      0.75f,
      true,
      true,
      { { 2.2f, 48.0f, accent },
        { 1.8f, 48.0f, edge },
        { 1.5f, 48.0f, edge },
        { 2.6f, 48.0f, edge } } },
    { "bipolar left",
      -1.0,
      1.0,
      0.25f,
      true,
      true,
      { { 1.8f, 48.0f, accent }, { 1.4f, 48.0f, edge }, { 2.2f, 48.0f, edge } } },
    // Only the signs count: volume's -30..+12 dB starts its arc at mid-travel (-9 dB), not 0 dB.
    { "volume-like",
      -30.0,
      12.0,
      0.75f,
      true,
      true,
      { { 2.2f, 48.0f, accent }, { 1.8f, 48.0f, edge } } },
};
} // namespace

class KnobDrawing : public testing::TestWithParam<KnobCase>
{
};

TEST_P (KnobDrawing, PaintsTrackValueArcBodyAndPointer)
{
    OrvaneLook look;
    const auto& c = GetParam();
    const auto image = drawKnob (look, c);

    for (const auto& p : c.probes)
        EXPECT_TRUE (coloursMatch (pixelAt (image, p.angleOverPi, p.distance), p.expected))
            << "at " << p.angleOverPi << " pi, distance " << p.distance;
}

INSTANTIATE_TEST_SUITE_P (OrvaneLook,
                          KnobDrawing,
                          testing::ValuesIn (knobCases),
                          [] (const auto& info)
                          {
                              return juce::String (info.param.name)
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyz")
                                  .toStdString();
                          });
