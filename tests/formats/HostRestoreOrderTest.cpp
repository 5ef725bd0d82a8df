// A VST3 host reopening a song hands the plug-in two things: the state it saved and the program
// it remembers. Hosts do this in different orders and from threads that are not the plug-in's
// own message thread; Ardour 7, for one, selects the remembered program through the edit
// controller first, then restores the state, then takes every value the plug-in reports in the
// next process calls as the plug-in's own edit and writes it back. The edits saved with the song
// must survive every such order; only a different program, chosen after the state, replaces them.

#include "HostedPlugin.h"
#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

namespace
{
using hosted::Format;

constexpr float editedCutoffHz = 800.0f;
constexpr float editedReverbMix = 0.55f;

/** One instance as the host sees it: its parameters by table id. */
struct Host
{
    Host()
    {
        juce::String error;
        plugin = hosted::load (Format::vst3, error);
        if (plugin == nullptr)
            throw std::runtime_error (error.toStdString());
        for (auto* p : hosted::soundParameters (*plugin))
            byId[hosted::tableId (Format::vst3, *p)] = p;
    }

    juce::AudioProcessorParameter& param (int row) { return *byId.at (orvane::paramTable()[row].id); }

    float plain (int row)
    {
        return hosted::pluginRange (orvane::paramTable()[row]).convertFrom0to1 (param (row).getValue());
    }

    void setPlain (int row, float value)
    {
        param (row).setValueNotifyingHost (hosted::pluginRange (orvane::paramTable()[row]).convertTo0to1 (value));
    }

    int program (const char* name)
    {
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            if (plugin->getProgramName (i) == name)
                return i;
        throw std::runtime_error ("no such program");
    }

    // Blocks, so that what the host set reaches the plug-in and what the plug-in reports comes
    // back, with the messages in between.
    void settle()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            plugin->processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    // What Ardour does with the values the plug-in reported: its generic controls show them,
    // and reading one hands the shown value back to the plug-in.
    void writeBackWhatTheHostShows()
    {
        for (auto& [id, p] : byId)
            p->setValueNotifyingHost (p->getValue());
        settle();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::map<juce::String, juce::AudioProcessorParameter*> byId;
};

const char* const savedProgram = "Black Velvet Pad";
const char* const otherProgram = "Cold Bass Machine";

/** The song as saved: a program, then two edits by hand. */
juce::MemoryBlock savedSong()
{
    Host host;
    host.plugin->setCurrentProgram (host.program (savedProgram));
    host.settle();
    host.setPlain (orvane::param::cutoff, editedCutoffHz);
    host.setPlain (orvane::param::rmix, editedReverbMix);
    host.settle();

    juce::MemoryBlock state;
    host.plugin->getStateInformation (state);
    return state;
}

/** Runs a host's calls on a thread of its own, as Ardour loads a session from a thread the
    plug-in has never seen (its message thread is the one this test's JUCE host lent it), while
    this thread keeps serving the messages those calls wait for. */
template <typename Calls>
void onTheHostsOwnThread (Calls&& calls)
{
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        calls();
        done = true;
    });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    host.join();
}

enum class Step
{
    savedProgram,
    otherProgram,
    state
};

struct RestoreOrder
{
    const char* name;
    std::vector<Step> steps;
    bool keepsTheEdits; ///< otherwise the other program's sound
};

void PrintTo (const RestoreOrder& order, std::ostream* out) { *out << order.name; }

class HostRestoreOrder : public testing::TestWithParam<RestoreOrder>
{
};

TEST_P (HostRestoreOrder, KeepsTheSavedEditsUnlessAnotherProgramFollows)
{
    const auto song = savedSong();
    const auto& order = GetParam();

    Host host;
    const auto saved = host.program (savedProgram), other = host.program (otherProgram);
    for (const auto step : order.steps)
    {
        onTheHostsOwnThread ([&]
        {
            if (step == Step::state)
            {
                host.plugin->setStateInformation (song.getData(), (int) song.getSize());
                return;
            }

            // JUCE's host hands a program to the edit controller later, from its message
            // thread, unless something flushes it first; Ardour calls the controller at once.
            host.plugin->setCurrentProgram (step == Step::savedProgram ? saved : other);
            juce::MemoryBlock flushed;
            host.plugin->getStateInformation (flushed);
        });

        // What the host does in answer (its own restart of the parameter values) lands
        // before its next call, as it does in Ardour, which answers at once.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    host.settle();
    host.writeBackWhatTheHostShows();

    if (order.keepsTheEdits)
    {
        EXPECT_NEAR (host.plain (orvane::param::cutoff), editedCutoffHz, 1.0f);
        EXPECT_NEAR (host.plain (orvane::param::rmix), editedReverbMix, 1.0e-3f);
        EXPECT_EQ (host.plugin->getCurrentProgram(), host.program (savedProgram));
        EXPECT_EQ (host.plugin->getProgramName (host.plugin->getCurrentProgram()), savedProgram);

        // The rows nobody edited keep the saved program's values.
        const auto values = hosted::presetValuesNamed (savedProgram);
        const auto* table = orvane::paramTable();
        for (int row = 0; row < orvane::numParams; ++row)
            if (row != orvane::param::cutoff && row != orvane::param::rmix && ! orvane::isChoice (table[row]))
                EXPECT_NEAR (host.plain (row), values[(size_t) row],
                             1.0e-3f * (table[row].maxValue - table[row].minValue))
                    << table[row].id;
    }
    else
    {
        const auto values = hosted::presetValuesNamed (otherProgram);
        EXPECT_NEAR (host.plain (orvane::param::cutoff), values[orvane::param::cutoff], 1.0f);
        EXPECT_NEAR (host.plain (orvane::param::rmix), values[orvane::param::rmix], 1.0e-3f);
        EXPECT_EQ (host.plugin->getCurrentProgram(), host.program (otherProgram));
    }

    // The plug-in's own record agrees with what the host shows: a second save and reopen gives
    // the same values.
    juce::MemoryBlock again;
    host.plugin->getStateInformation (again);
    Host reopened;
    reopened.plugin->setStateInformation (again.getData(), (int) again.getSize());
    reopened.settle();
    EXPECT_NEAR (reopened.plain (orvane::param::cutoff), host.plain (orvane::param::cutoff), 1.0f);
    EXPECT_NEAR (reopened.plain (orvane::param::rmix), host.plain (orvane::param::rmix), 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (
    VST3,
    HostRestoreOrder,
    testing::Values (
        RestoreOrder { "ProgramThenState", { Step::savedProgram, Step::state }, true },
        RestoreOrder { "StateThenTheSameProgram", { Step::state, Step::savedProgram }, true },
        RestoreOrder { "ProgramStateAndProgramAgain", { Step::savedProgram, Step::state, Step::savedProgram }, true },
        RestoreOrder { "StateOnly", { Step::state }, true },
        RestoreOrder { "StateThenAnotherProgram", { Step::state, Step::otherProgram }, false }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
