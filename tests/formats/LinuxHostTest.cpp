// The LV2 build in the Linux tools that are not JUCE: jalv, the reference host, running on a JACK
// server, and lv2_validate, which checks the bundle's descriptions against the LV2 vocabulary.

#include "HostedPlugin.h"
#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace
{
using hosted::Format;

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

/** The lines that follow "== name" up to the next section. */
std::vector<std::string> section (const std::string& output, const std::string& name)
{
    std::vector<std::string> result;
    bool inside = false;
    for (const auto& line : linesOf (output))
    {
        if (line.rfind ("== ", 0) == 0)
            inside = line == "== " + name;
        else if (inside)
            result.push_back (line);
    }
    return result;
}

TEST (Jalv, LoadsThePluginAndListsItsPortsControlsAndPresets)
{
    const auto result = hosted::run (
        "bash " + hosted::quoted (ORVANE_JALV_SCRIPT) + " "
        + hosted::quoted (hosted::bundle (Format::lv2).getParentDirectory().getFullPathName()) + " "
        + ORVANE_LV2_URI);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // jack_lsp -t: a port's name, then its type on the next line.
    std::vector<std::string> audioOut, midiIn;
    const auto ports = section (result.output, "ports");
    for (size_t i = 0; i + 1 < ports.size(); ++i)
    {
        if (ports[i].empty() || ports[i][0] == ' ')
            continue;
        const auto& type = ports[i + 1];
        if (type.find ("audio") != std::string::npos)
            audioOut.push_back (ports[i].substr (ports[i].find (':') + 1));
        if (type.find ("midi") != std::string::npos)
            midiIn.push_back (ports[i].substr (ports[i].find (':') + 1));
    }
    EXPECT_EQ (audioOut.size(), 2u) << result.output;
    EXPECT_EQ (midiIn.size(), 1u) << result.output;

    // "controls" prints "symbol = value"; "presets" prints "uri (label)".
    std::set<std::string> controls, presetNames;
    static const std::regex control (R"(^(> )?([A-Za-z0-9_]+) = [-0-9.e]+$)");
    static const std::regex preset (R"(^(> )?(\S+) \((.*)\)$)");
    for (const auto& line : section (result.output, "jalv"))
    {
        std::smatch m;
        if (std::regex_match (line, m, control))
        {
            const auto symbol = m[2].str();
            controls.insert (symbol.substr (symbol.rfind ('_') + 1));
        }
        else if (std::regex_match (line, m, preset))
        {
            EXPECT_EQ (m[2].str().rfind (ORVANE_LV2_URI ":", 0), 0u) << line;
            presetNames.insert (m[3].str());
        }
    }

    std::set<std::string> ids, bankNames;
    for (int i = 0; i < orvane::numParams; ++i)
        ids.insert (orvane::paramTable()[i].id);
    for (const auto& p : orvane::presets())
        bankNames.insert (p.name);
    EXPECT_EQ (controls, ids);
    EXPECT_EQ (presetNames, bankNames);

    for (const auto& line : section (result.output, "jalv errors"))
        EXPECT_EQ (line.find ("error"), std::string::npos) << line;
}

/** One complaint of sord_validate: its message and the lines that name the statement. */
struct Complaint
{
    std::string message, statement;
};

std::vector<Complaint> complaintsOf (const std::string& output)
{
    std::vector<Complaint> complaints;
    for (const auto& line : linesOf (output))
    {
        if (line.rfind ("error", 0) == 0)
            complaints.push_back ({ line, {} });
        else if (! complaints.empty() && ! line.empty() && (line[0] == ' ' || line[0] == '\t'))
            complaints.back().statement += line + "\n";
    }
    return complaints;
}

// What JUCE 8's LV2 wrapper itself writes and sord_validate, which knows only the vocabulary it
// is given, calls wrong; hosts read all of it fine. Each is tied to the statement it is about,
// so anything else the bundle says wrong still fails.
bool isKnownWrapperComplaint (const Complaint& c)
{
    const auto says = [&] (const char* text) { return c.message.find (text) != std::string::npos; };
    const auto about = [&] (const char* text)
    { return c.statement.find (text) != std::string::npos; };
    const auto* programKey = ORVANE_LV2_URI ":Program";

    // The wrapper stores a preset's program number under a key of its own, undeclared.
    if ((says ("Use of undefined property") || says ("has no label")) && about (programKey))
        return true;
    // Choice parameters are marked as enumerations, a port property, though they are no ports.
    if (says ("not in domain <http://lv2plug.in/ns/lv2core#Port>") && about ("lv2core#portProperty")
        && about ("lv2core#enumeration"))
        return true;
    // The UI lists ui:noUserResize and opts:interface each under the other's heading.
    if (says ("not in range <http://lv2plug.in/ns/lv2core#ExtensionData>")
        && about ("ui#noUserResize"))
        return true;
    if (says ("not in range <http://lv2plug.in/ns/lv2core#Feature>") && about ("options#interface"))
        return true;
    // The maker's name and the release sit on the plug-in, which LV2 makes a doap:Project in a
    // file sord_validate skips.
    if (says ("not in domain <http://usefulinc.com/ns/doap#Project>") && about (ORVANE_LV2_URI "\n")
        && (about ("doap#maintainer") || about ("doap#release")))
        return true;
    return false;
}

TEST (Lv2Validate, FindsNothingWrongInTheBundleBeyondTheWrappersOwnHabits)
{
    const auto dir = hosted::bundle (Format::lv2);
    std::string files;
    for (const auto& ttl : dir.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        files += " " + hosted::quoted (ttl.getFullPathName());
    ASSERT_FALSE (files.empty());

    const auto result = hosted::run ("lv2_validate" + files);
    ASSERT_NE (result.output.find ("errors among"), std::string::npos)
        << "lv2_validate did not run:\n"
        << result.output;

    const auto complaints = complaintsOf (result.output);
    for (const auto& c : complaints)
        EXPECT_TRUE (isKnownWrapperComplaint (c)) << c.message << "\n" << c.statement;
}
} // namespace
