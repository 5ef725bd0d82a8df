// Each bundle loaded from disk by JUCE's own plug-in hosting, as a music program loads it: the
// same synthesizer must show through every format.

#include "HostedPlugin.h"
#include "common/ParamTable.h"
#include "plugin/Presets.h"
#include "plugin/ValueText.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <stdexcept>

namespace
{
using hosted::Format;

constexpr int designWidth = 1120;
constexpr int designHeight = 720;

juce::StringArray choiceItems (const orvane::ParamInfo& row)
{
    return juce::StringArray::fromTokens (row.choices, "|", "");
}

/** A hosted parameter's value in the row's own unit. An LV2 host knows only the plain range. */
float plainValue (Format format,
                  const orvane::ParamInfo& row,
                  const juce::AudioProcessorParameter& p)
{
    if (format == Format::lv2)
        return row.minValue + p.getValue() * (row.maxValue - row.minValue);
    return hosted::pluginRange (row).convertFrom0to1 (p.getValue());
}

/** How far a value may move on its way through a format's normalised number and back: a choice
    lands on its item, a continuous value within a ten-thousandth of its range. */
float tolerance (const orvane::ParamInfo& row)
{
    return orvane::isChoice (row) ? 0.01f : 1.0e-4f * (row.maxValue - row.minValue) + 1.0e-5f;
}

class HostedOrvane : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = hosted::load (format, error);
        ASSERT_NE (plugin, nullptr) << hosted::formatName (format) << ": " << error;

        params = hosted::soundParameters (*plugin);
        ASSERT_EQ (params.size(), (size_t) orvane::numParams) << "parameters a host can automate";
        for (auto* p : params)
        {
            const auto id = hosted::tableId (format, *p);
            ASSERT_TRUE (id.isNotEmpty())
                << "unknown parameter " << p->getName (100) << ", id "
                << dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID();
            byId[id] = p;
        }
        ASSERT_EQ (byId.size(), (size_t) orvane::numParams) << "parameters with the same id";
    }

    juce::AudioProcessorParameter& param (const orvane::ParamInfo& row)
    {
        return *byId.at (row.id);
    }

    // Plays blocks so that values a host set reach the plug-in and values the plug-in changed
    // (a program, a restored state) come back to the host, then lets the messages go out.
    static void settle (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            instance.processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    int programNamed (juce::AudioPluginInstance& instance, const char* name)
    {
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            if (instance.getProgramName (i) == name)
                return i;
        return -1;
    }

    const Format format = GetParam();
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<juce::AudioProcessorParameter*> params;
    std::map<juce::String, juce::AudioProcessorParameter*> byId;
};

TEST_P (HostedOrvane, IsAStereoSynthesizerNamedOrvane)
{
    EXPECT_EQ (plugin->getName(), "Orvane");
    EXPECT_TRUE (plugin->getPluginDescription().isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST_P (HostedOrvane, ShowsEveryParameterWithTheTableName)
{
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = orvane::paramTable()[i];
        EXPECT_EQ (param (row).getName (100), juce::String (row.section) + " " + orvane::hostLabel (row))
            << row.id;
    }

    juce::StringArray names;
    for (auto* p : params)
        names.addIfNotAlreadyThere (p->getName (100));
    EXPECT_EQ (names.size(), orvane::numParams) << "two parameters share a name in the host";

    // LV2 has no order of parameters; a host sorts them by URI. VST3 keeps the table's.
    if (format == Format::vst3)
        for (int i = 0; i < orvane::numParams; ++i)
            EXPECT_EQ (hosted::tableId (format, *params[(size_t) i]), orvane::paramTable()[i].id);
}

TEST_P (HostedOrvane, ShowsTheTableRangesAndValueTexts)
{
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = orvane::paramTable()[i];
        auto& p = param (row);
        SCOPED_TRACE (row.id);

        EXPECT_NEAR (plainValue (format, row, p), row.defaultValue, tolerance (row));

        if (orvane::isChoice (row))
        {
            const auto items = choiceItems (row);
            EXPECT_EQ (p.getNumSteps(), items.size());
            EXPECT_EQ (p.getText (0.0f, 100), items[0]);
            EXPECT_EQ (p.getText (p.getDefaultValue(), 100), items[(int) row.defaultValue]);
            EXPECT_EQ (p.getText (1.0f, 100), items[items.size() - 1]);
        }
        else if (format == Format::vst3)
        {
            // The plug-in formats its own texts, and VST3 passes them through.
            EXPECT_EQ (p.getText (0.0f, 100), orvane::formatValue (row, row.minValue));
            EXPECT_EQ (p.getText (p.getDefaultValue(), 100),
                       orvane::formatValue (row, row.defaultValue));
            EXPECT_EQ (p.getText (1.0f, 100), orvane::formatValue (row, row.maxValue));
        }
        else
        {
            // LV2 carries no value texts; the host prints the plain number, which must be
            // the value in the row's own unit.
            EXPECT_NEAR (p.getText (0.0f, 100).getFloatValue(), row.minValue, tolerance (row));
            EXPECT_NEAR (p.getText (p.getDefaultValue(), 100).getFloatValue(), row.defaultValue,
                         tolerance (row));
            EXPECT_NEAR (p.getText (1.0f, 100).getFloatValue(), row.maxValue, tolerance (row));
        }
    }
}

TEST_P (HostedOrvane, ListsTheFactoryProgramsByName)
{
    const auto& bank = orvane::presets();
    ASSERT_EQ (plugin->getNumPrograms(), (int) bank.size());

    juce::StringArray hostNames, bankNames;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        hostNames.add (plugin->getProgramName (i));
    for (const auto& preset : bank)
        bankNames.add (preset.name);

    // An LV2 host finds presets in no particular order; VST3 keeps the program numbers.
    if (format == Format::lv2)
    {
        hostNames.sort (false);
        bankNames.sort (false);
    }
    EXPECT_EQ (hostNames, bankNames);
}

TEST_P (HostedOrvane, ChoosingAProgramSetsItsSound)
{
    const auto* name = "Cold Bass Machine";
    const auto program = programNamed (*plugin, name);
    ASSERT_GE (program, 0);

    plugin->setCurrentProgram (program);
    settle (*plugin);

    const auto values = hosted::presetValuesNamed (name);
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = orvane::paramTable()[i];
        EXPECT_NEAR (plainValue (format, row, param (row)), values[(size_t) i],
                     tolerance (row))
            << row.id;
    }
}

TEST_P (HostedOrvane, ANotePlaysThroughTheFormat)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer none;

    // The default sound has cassette hiss, so compare with the note rather than with silence.
    double quietEnergy = 0.0, noteEnergy = 0.0;
    for (int block = 0; block < 8; ++block)
    {
        plugin->processBlock (buffer, none);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                quietEnergy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    }

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    float peak = 0.0f;
    bool finite = true;
    for (int block = 0; block < 8; ++block)
    {
        plugin->processBlock (buffer, block == 0 ? noteOn : none);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = buffer.getSample (c, i);
                finite = finite && std::isfinite (x);
                peak = std::max (peak, std::abs (x));
                noteEnergy += (double) x * x;
            }
    }

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.05f) << "a note at velocity 100 is well above -26 dBFS";
    EXPECT_GT (noteEnergy, 100.0 * quietEnergy + 1.0e-6)
        << "the note, not the hiss, makes the sound";
}

TEST_P (HostedOrvane, AStateSavedRestoresInAFreshInstance)
{
    const auto program = programNamed (*plugin, "Cold Bass Machine");
    ASSERT_GE (program, 0);
    plugin->setCurrentProgram (program);
    settle (*plugin);

    // Hand edits on top of the program, on rows of every kind.
    const auto& table = orvane::paramTable();
    param (table[orvane::param::cutoff]).setValueNotifyingHost (0.25f);
    param (table[orvane::param::rtype]).setValueNotifyingHost (1.0f);
    param (table[orvane::param::volume]).setValueNotifyingHost (0.1f);
    settle (*plugin);

    std::vector<float> saved;
    for (int i = 0; i < orvane::numParams; ++i)
        saved.push_back (param (table[i]).getValue());

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto fresh = hosted::load (format, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    settle (*fresh);

    auto freshParams = hosted::soundParameters (*fresh);
    ASSERT_EQ (freshParams.size(), (size_t) orvane::numParams);
    for (auto* p : freshParams)
    {
        const auto id = hosted::tableId (format, *p);
        const auto row = std::find_if (table, table + orvane::numParams,
                                       [&] (const auto& r) { return id == r.id; })
                         - table;
        ASSERT_LT (row, orvane::numParams) << id;
        EXPECT_NEAR (p->getValue(), saved[(size_t) row], 1.0e-4f) << id;
    }

    // VST3 hosts see the program number as a parameter; an LV2 host keeps its own.
    if (format == Format::vst3)
        EXPECT_EQ (fresh->getCurrentProgram(), program);
}

TEST_P (HostedOrvane, OpensItsEditorAtTheDesignSize)
{
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // A host puts the editor in a window of its own; the plug-in's view is embedded into it.
    editor->setVisible (true);
    editor->addToDesktop (0);
    for (int i = 0;
         i < 50 && (editor->getWidth() != designWidth || editor->getHeight() != designHeight); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (editor->getWidth(), designWidth);
    EXPECT_EQ (editor->getHeight(), designHeight);
    EXPECT_TRUE (editor->isShowing());

    // As a host closes it: the plug-in's view goes first, while the window it sits in is still
    // there, then the window.
    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedOrvane,
                          testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info)
                          { return std::string (hosted::formatName (info.param)); });
} // namespace
