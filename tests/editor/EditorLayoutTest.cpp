#include "EditorFixtures.h"

#include <map>

using fixtures::EditorTest;
using Probe = OrvaneEditorProbe;

namespace
{
struct SectionCase
{
    const char* title;
    int x, y;
};

// Four columns 275 apart from x 14, three rows 188 apart from y 64; every panel 265 x 178.
const SectionCase sectionGrid[] = {
    { "OSC 1", 14, 64 },    { "OSC 2", 289, 64 },      { "MIX", 564, 64 },
    { "FILTER", 839, 64 },  { "FILTER ENV", 14, 252 }, { "AMP ENV", 289, 252 },
    { "LFO", 564, 252 },    { "VOICE", 839, 252 },     { "ARP", 14, 440 },
    { "COLOUR", 289, 440 }, { "DELAY", 564, 440 },     { "REVERB", 839, 440 },
};

struct BoundsCase
{
    const char* id;
    int x, y, w, h;
};

// Choice weight 1.45, knob weight 1; unit = 249 / max (4, sum); lighter rows centred.
const BoundsCase controlBounds[] = {
    // OSC 1: two choices and two knobs in one row of height 82, unit 249 / 4.9
    { "o1wave", 22, 121, 73, 82 },
    { "o1oct", 95, 121, 73, 82 },
    { "o1shape", 169, 121, 50, 82 },
    { "o1level", 220, 121, 50, 82 },
    // AMP ENV: five knobs, rows of three and two, both centred at unit 62.25
    { "aa", 328, 278, 62, 72 },
    { "ad", 390, 278, 62, 72 },
    { "as", 452, 278, 62, 72 },
    { "ar", 359, 350, 62, 72 },
    { "avel", 421, 350, 62, 72 },
    // ARP: three choices fill the first row (unit 249 / 4.35); a knob and a choice centred below
    { "arp", 22, 466, 83, 72 },
    { "arprate", 105, 466, 83, 72 },
    { "arpoct", 188, 466, 83, 72 },
    { "arpgate", 70, 538, 62, 72 },
    { "arphold", 132, 538, 90, 72 },
    // FILTER: the first row fills the width at unit 249 / 4.45 = 55.96, the second is centred
    { "ftype", 847, 90, 81, 72 },
    { "cutoff", 928, 90, 55, 72 },
    { "reso", 984, 90, 55, 72 },
    { "fenv", 1040, 90, 55, 72 },
    { "fkey", 878, 162, 62, 72 },
    { "fvel", 940, 162, 62, 72 },
    { "fdrive", 1002, 162, 62, 72 },
    // VOICE: the table's last row, volume, shares the second row with drift
    { "vmode", 864, 278, 90, 72 },
    { "glide", 954, 278, 62, 72 },
    { "bend", 1016, 278, 62, 72 },
    { "drift", 909, 350, 62, 72 },
    { "volume", 971, 350, 62, 72 },
};

struct InnerCase
{
    const char* id;
    juce::Rectangle<int> widget; // knob or drop-down list, within the control
    juce::Rectangle<int> value;  // value label; empty for a choice
};

// Name on top (14 high); a knob takes what the 13-high value label leaves, a list sits 6 above
// the middle of the rest.
const InnerCase innerLayouts[] = {
    { "o1shape", { 0, 14, 50, 55 }, { 0, 69, 50, 13 } }, // one row, h 82
    { "o1wave", { 2, 30, 69, 24 }, {} },
    { "aa", { 0, 14, 62, 45 }, { 0, 59, 62, 13 } }, // two rows, h 72
    { "arp", { 2, 25, 79, 24 }, {} },
};
} // namespace

class EditorLayout : public EditorTest
{
};

TEST_F (EditorLayout, SectionsFormAFourByThreeGrid)
{
    const auto& sections = Probe::sections (*editor);
    ASSERT_EQ (sections.size(), std::size (sectionGrid));

    for (size_t k = 0; k < sections.size(); ++k)
    {
        SCOPED_TRACE (sectionGrid[k].title);
        EXPECT_EQ (sections[k].title, sectionGrid[k].title);
        EXPECT_EQ (sections[k].area,
                   juce::Rectangle<int> (sectionGrid[k].x, sectionGrid[k].y, 265, 178));
    }
}

TEST_F (EditorLayout, EverySectionHoldsItsRowsInTableOrder)
{
    const auto* table = orvane::paramTable();
    std::map<juce::String, std::vector<juce::String>> expected;

    for (int i = 0; i < orvane::numParams; ++i)
        expected[table[i].section].push_back (table[i].id);

    size_t total = 0;

    for (const auto& section : Probe::sections (*editor))
    {
        std::vector<juce::String> ids;

        for (auto* c : section.controls)
            ids.push_back (c->info.id);

        EXPECT_EQ (ids, expected[section.title]) << section.title;
        total += ids.size();
    }

    EXPECT_EQ (total, (size_t) orvane::numParams);
    EXPECT_EQ (Probe::controls (*editor).size(), orvane::numParams);
}

TEST_F (EditorLayout, ControlsSitWhereTheWeightsPutThem)
{
    for (const auto& c : controlBounds)
        EXPECT_EQ (control (c.id).getBounds(), juce::Rectangle<int> (c.x, c.y, c.w, c.h)) << c.id;
}

TEST_F (EditorLayout, NoControlLeavesItsPanel)
{
    for (const auto& section : Probe::sections (*editor))
        for (auto* c : section.controls)
            EXPECT_TRUE (section.area.reduced (7, 0).contains (c->getBounds())) << c->info.id;
}

TEST_F (EditorLayout, KnobsAndListsArrangeTheirParts)
{
    for (const auto& c : innerLayouts)
    {
        SCOPED_TRACE (c.id);
        auto& ctl = control (c.id);
        const auto isChoice = c.value.isEmpty();

        EXPECT_EQ (ctl.nameLabel.getBounds(), juce::Rectangle<int> (0, 0, ctl.getWidth(), 14));
        EXPECT_EQ (ctl.nameLabel.getText(), juce::String (ctl.info.name));
        EXPECT_EQ ((isChoice ? (juce::Component&) ctl.choiceBox : ctl.knob).getBounds(), c.widget);

        // Only the widget that matches the row is part of the control.
        EXPECT_EQ (ctl.choiceBox.getParentComponent() == &ctl, isChoice);
        EXPECT_EQ (ctl.knob.getParentComponent() == &ctl, ! isChoice);
        EXPECT_EQ (ctl.valueLabel.getParentComponent() == &ctl, ! isChoice);

        if (! isChoice)
            EXPECT_EQ (ctl.valueLabel.getBounds(), c.value);
    }
}

TEST_F (EditorLayout, HeaderAndKeyboardHaveFixedPlaces)
{
    EXPECT_EQ (Probe::presetBox (*editor).getBounds(), juce::Rectangle<int> (772, 18, 266, 28));
    EXPECT_EQ (Probe::prevButton (*editor).getBounds(), juce::Rectangle<int> (738, 18, 30, 28));
    EXPECT_EQ (Probe::nextButton (*editor).getBounds(), juce::Rectangle<int> (1042, 18, 30, 28));
    EXPECT_EQ (Probe::prevButton (*editor).getButtonText(), "<");
    EXPECT_EQ (Probe::nextButton (*editor).getButtonText(), ">");

    // 24..108 holds 50 white keys: 1092 / 50 wide each, all 85 keys in view from note 24.
    auto& keyboard = Probe::keyboard (*editor);
    EXPECT_EQ (keyboard.getBounds(), juce::Rectangle<int> (14, 628, 1092, 78));
    EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 21.84f);
    EXPECT_EQ (keyboard.getRangeStart(), 24);
    EXPECT_EQ (keyboard.getRangeEnd(), 108);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 24);
    EXPECT_NEAR (keyboard.getKeyStartPosition (108) + keyboard.getKeyWidth(), 1092.0f, 0.01f);
}

TEST_F (EditorLayout, ContentHasTheDesignSize)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));
    EXPECT_EQ (Probe::content (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));
    EXPECT_TRUE (Probe::content (*editor).getTransform().isIdentity());
}

TEST_F (EditorLayout, ResizingOnlyScalesTheContent)
{
    auto& content = Probe::content (*editor);
    std::vector<juce::Rectangle<int>> before;

    for (auto* child : content.getChildren())
        before.push_back (child->getBounds());

    struct SizeCase
    {
        int w, h;
        float scale;
    };

    for (const auto& size :
         { SizeCase{ 560, 360, 0.5f }, SizeCase{ 2240, 1440, 2.0f }, SizeCase{ 1120, 720, 1.0f } })
    {
        SCOPED_TRACE (size.w);
        editor->setSize (size.w, size.h);

        EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1120, 720));
        EXPECT_EQ (content.getTransform(), juce::AffineTransform::scale (size.scale));

        // The keyboard's bottom-right corner lands where the scale puts it in the window.
        const auto corner =
            editor->getLocalPoint (&Probe::keyboard (*editor), juce::Point<int> (1092, 78));
        EXPECT_EQ (corner, juce::Point<int> ((int) (1106 * size.scale), (int) (706 * size.scale)));

        std::vector<juce::Rectangle<int>> after;

        for (auto* child : content.getChildren())
            after.push_back (child->getBounds());

        EXPECT_EQ (after, before);
    }
}

TEST_F (EditorLayout, WindowKeepsItsRatioBetweenHalfAndDoubleSize)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), 360);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2240);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1440);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1120.0 / 720.0);

    // Whatever a user drags to, the constrained size stays in the limits at the design ratio.
    const juce::Rectangle<int> requests[] = {
        { 3000, 3000 }, { 100, 100 }, { 1400, 700 }, { 800, 1300 }
    };
    const juce::Rectangle<int> screen (0, 0, 10000, 10000);

    for (auto r : requests)
    {
        constrainer->checkBounds (r, editor->getBounds(), screen, false, false, true, true);
        SCOPED_TRACE (r.toString());
        EXPECT_GE (r.getWidth(), 560);
        EXPECT_LE (r.getWidth(), 2240);
        EXPECT_GE (r.getHeight(), 360);
        EXPECT_LE (r.getHeight(), 1440);
        EXPECT_NEAR ((double) r.getWidth() / r.getHeight(), 1120.0 / 720.0, 0.01);
    }
}
