#include "HostedPlugin.h"

#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <array>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace hosted
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// JUCE's VST3 wrapper lists the factory programs to the host as one more parameter, under
// this fixed id ('prst'), next to its bypass parameter.
const juce::String vst3ProgramParameterId = juce::String ((juce::int64) 0x70727374);

// The LV2 wrapper names every parameter by a URI below the plug-in's own, and JUCE's LV2
// host marks such parameters (rather than control ports) with "des:".
const juce::String lv2ParameterPrefix = juce::String ("des:") + ORVANE_LV2_URI + ":";
} // namespace

const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

juce::File bundle (Format format)
{
    // The package test points these at the installed bundles.
    const auto* installed =
        std::getenv (format == Format::vst3 ? "ORVANE_TEST_VST3_BUNDLE" : "ORVANE_TEST_LV2_BUNDLE");
    if (installed != nullptr && *installed != 0)
        return juce::File (juce::String::fromUTF8 (installed));

    return juce::File (format == Format::vst3 ? ORVANE_VST3_BUNDLE : ORVANE_LV2_BUNDLE);
}

std::unique_ptr<juce::AudioPluginInstance> load (Format format, juce::String& error)
{
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    if (format == Format::vst3)
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
    else
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, bundle (format).getFullPathName());
    if (found.size() != 1)
    {
        error = "scanning " + bundle (format).getFullPathName() + " found "
                + juce::String (found.size()) + " plug-ins";

        // An LV2 host takes the first bundle with a given URI on its search path, and JUCE's
        // searches the system folders before it is shown any other.
        if (format == Format::lv2)
        {
            const auto searched = pluginFormat->getDefaultLocationsToSearch();
            for (int i = 0; i < searched.getNumPaths(); ++i)
                if (const juce::File installed (searched.getRawString (i) + "/Orvane.lv2");
                    installed.isDirectory())
                    error << "; the installed " << installed.getFullPathName()
                          << " hides the build: uninstall it first";
        }
        return {};
    }

    auto plugin =
        pluginFormat->createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
        return {};

    // The instance keeps its own reference to the format's shared state, so the format object
    // may go; LV2's world of loaded bundles lives on with the instance. The buses stay as the
    // plug-in declares them.
    plugin->prepareToPlay (sampleRate, blockSize);
    return plugin;
}

std::vector<juce::AudioProcessorParameter*> soundParameters (juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> result;
    const auto* bypass = plugin.getBypassParameter();

    for (auto* parameter : plugin.getParameters())
    {
        if (parameter == bypass)
            continue;

        // VST3 hosts see MIDI controllers as 2080 hidden, non-automatable parameters.
        if (! parameter->isAutomatable())
            continue;

        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == vst3ProgramParameterId)
                continue;

        result.push_back (parameter);
    }
    return result;
}

juce::String tableId (Format format, const juce::AudioProcessorParameter& parameter)
{
    const auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);
    if (withId == nullptr)
        return {};

    const auto hostId = withId->getParameterID();

    if (format == Format::lv2)
        return hostId.startsWith (lv2ParameterPrefix)
                   ? hostId.substring (lv2ParameterPrefix.length())
                   : juce::String();

    // A VST3 host knows a parameter only by a 31-bit hash of its string id.
    for (int row = 0; row < orvane::numParams; ++row)
    {
        const auto* id = orvane::paramTable()[row].id;
        if (juce::String (juce::VST3ClientExtensions::convertJuceParameterId (id, true)) == hostId)
            return id;
    }
    return {};
}

CommandResult run (const std::string& command)
{
    CommandResult result;
    auto* pipe = popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;

    std::array<char, 4096> chunk{};
    while (const auto n = std::fread (chunk.data(), 1, chunk.size(), pipe))
        result.output.append (chunk.data(), n);

    const auto status = pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::string quoted (const juce::String& text)
{
    return ("'" + text.replace ("'", "'\\''") + "'").toStdString();
}
juce::NormalisableRange<float> pluginRange (const orvane::ParamInfo& row)
{
    if (orvane::isChoice (row))
        return { row.minValue, row.maxValue, 1.0f };

    juce::NormalisableRange<float> range (row.minValue, row.maxValue);
    if (row.centre != 0.0f)
        range.setSkewForCentre (row.centre);
    return range;
}

std::array<float, orvane::numParams> presetValuesNamed (const juce::String& name)
{
    const auto& bank = orvane::presets();
    for (size_t i = 0; i < bank.size(); ++i)
        if (name == bank[i].name)
            return orvane::presetValues ((int) i);
    throw std::runtime_error ("no preset named " + name.toStdString());
}

} // namespace hosted
