// The bundles as they lie on disk: the files a host looks for, and the entry points it calls.

#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace
{
using hosted::Format;

/** Demangled names of the symbols a shared object exports. */
std::set<std::string> exportedSymbols (const juce::File& sharedObject)
{
    const auto result =
        hosted::run ("nm -D --defined-only --format=just-symbols "
                     + hosted::quoted (sharedObject.getFullPathName()) + " | c++filt");
    EXPECT_EQ (result.exitCode, 0) << result.output;

    std::set<std::string> names;
    std::istringstream lines (result.output);
    for (std::string line; std::getline (lines, line);)
        names.insert (line);
    return names;
}

/** Our code and JUCE's, exported, would bind to another plug-in's copy in the same host. */
std::vector<std::string> leakedSymbols (const std::set<std::string>& names)
{
    static const std::regex ours (
        R"((^|for |\(anonymous namespace\)::)(orvane|quillhaven|juce)::)");
    std::vector<std::string> leaked;
    for (const auto& name : names)
        if (std::regex_search (name, ours))
            leaked.push_back (name);
    return leaked;
}

TEST (Bundles, Vst3HasItsBinaryModuleInfoAndEntryPoints)
{
    const auto contents = hosted::bundle (Format::vst3).getChildFile ("Contents");
    const auto binary = contents.getChildFile ("x86_64-linux/Orvane.so");
    const auto moduleInfo = contents.getChildFile ("Resources/moduleinfo.json");
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
    ASSERT_TRUE (moduleInfo.existsAsFile()) << moduleInfo.getFullPathName();

    // Hosts read this instead of loading the binary while they scan.
    const auto info = moduleInfo.loadFileAsString();
    EXPECT_TRUE (info.contains ("\"Name\": \"Orvane\"")) << info;
    EXPECT_TRUE (info.contains ("\"Version\": \"" ORVANE_VERSION "\"")) << info;
    EXPECT_TRUE (info.contains ("\"Instrument\"")) << info;
    EXPECT_TRUE (info.contains ("\"Synth\"")) << info;

    const auto names = exportedSymbols (binary);
    for (const auto* entry : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_EQ (names.count (entry), 1u) << entry;
    EXPECT_EQ (leakedSymbols (names), std::vector<std::string>());
}

TEST (Bundles, Lv2HasItsBinaryDescriptionsAndEntryPoints)
{
    const auto dir = hosted::bundle (Format::lv2);
    for (const auto* name : { "manifest.ttl", "dsp.ttl", "ui.ttl", "libOrvane.so" })
        EXPECT_TRUE (dir.getChildFile (name).existsAsFile()) << name;

    const auto manifest = dir.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("<" ORVANE_LV2_URI ">\n\ta lv2:Plugin")) << manifest;
    EXPECT_TRUE (manifest.contains ("lv2:binary <libOrvane.so>")) << manifest;

    const auto names = exportedSymbols (dir.getChildFile ("libOrvane.so"));
    for (const auto* entry : { "lv2_descriptor", "lv2ui_descriptor" })
        EXPECT_EQ (names.count (entry), 1u) << entry;
    EXPECT_EQ (leakedSymbols (names), std::vector<std::string>());
}

TEST (Bundles, Lv2UriIsTheOneSavedSongsKnow)
{
    // Changing it orphans every song and preset saved with Orvane in an LV2 host.
    EXPECT_STREQ (ORVANE_LV2_URI, "urn:orvane:orvane");
}
} // namespace
