#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvane::render
{

/** Something wrong with the command line or with a file it names. The message names the
    problem in one line; the tool prints it and exits with status 2 before writing anything. */
struct BadInput : std::runtime_error
{
    explicit BadInput (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** One --param ID=VALUE, kept as text until the processor exists: only the parameter table
    knows whether VALUE is a number in range or the name of a choice item. */
struct ParamSetting
{
    juce::String id, value;
};

/** Everything the command line says, checked for form but not yet against the processor. */
struct RenderOptions
{
    juce::String preset;                 ///< name, index, user:NAME or an .orvpreset file; empty keeps the new processor's sound
    std::optional<juce::File> stateFile; ///< a state blob to load after the preset
    std::vector<ParamSetting> params;    ///< applied last, in command-line order
    std::optional<juce::File> sclFile;   ///< a Scala scale to tune to, after the state
    std::optional<juce::File> kbmFile;   ///< its keyboard mapping (only with sclFile)
    bool mpe = false;                    ///< MPE on, after the state

    double sampleRate = 48000.0;        ///< Hz, a whole number in 8000..384000
    int blockSize = 512;                ///< samples per processBlock, 1..65536
    double bpm = 120.0;                 ///< host tempo, strictly between 20 and 400
    std::optional<double> totalSeconds; ///< --seconds: the whole length
    std::optional<double> tailSeconds;  ///< --tail: time after the file's last event

    std::optional<juce::File> saveStateFile;
    std::optional<juce::File> savePresetFile; ///< the final sound as a preset file
    bool listPresets = false;
    bool listParams = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;

    /** The hidden --write-phrase KIND: write one of the demo phrases to midiFile and stop. */
    juce::String phraseKind;

    juce::File midiFile, outputFile;

    static constexpr double defaultTailSeconds = 3.0;
};

/** Parses the arguments that follow the program name. Throws BadInput. */
RenderOptions parseArguments (const juce::StringArray& args);

/** The --help text. */
juce::String usageText();

/** Strict number parsing: the whole text must be a number ("12", "-0.5", "1e3", "inf"). */
std::optional<double> parseNumber (const juce::String& text);

} // namespace orvane::render
