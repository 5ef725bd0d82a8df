/*
 * Turns the argument list into a RenderOptions, or throws BadInput with a one-line message. A
 * single pass over the arguments stores option values and collects everything else as positional;
 * the checks that involve several options run only after that pass, so option order does not
 * matter to them. Numeric options go through the strict parseNumber, with range checks layered on
 * top, and file arguments are resolved against the working directory. Preset names and parameter
 * values stay as text, since they can be judged only against a processor and its table.
 */
#include "RenderOptions.h"

#include <cmath>
#include <cstdlib>

namespace orvane::render
{

// Returns nothing for text that is not entirely a number, but lets infinity and NaN through, so
// callers must do their own range checks.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    // strtod skips leading white space by itself, so " 5" would otherwise pass. Empty text is
    // refused here because strtod would stop at its end and look like a full match.
    if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    // The end pointer must reach the last character: "1e3" does and gives 1000, while "12abc"
    // stops at the "a" and is refused.
    if (end != utf8.c_str() + utf8.size())
        return std::nullopt;
    return value;
}

namespace
{
// Relative paths start from the working directory, and getChildFile returns an absolute path
// unchanged.
juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

double parseDuration (const juce::String& option, const juce::String& text)
{
    const auto value = parseNumber (text);
    if (! value)
        throw BadInput (option + " " + text.quoted() + ": not a number of seconds");
    // NaN and infinity parse as numbers, so they are excluded here; zero is a valid duration.
    if (! std::isfinite (*value) || *value < 0.0)
        throw BadInput (option + " " + text + ": the duration must be finite and not negative");
    return *value;
}

// Parses through double, so "4.8e4" is accepted as 48000, while "44100.5" fails because it differs
// from its floor. Both limits are inclusive.
int parseWholeNumber (
    const juce::String& option, const juce::String& text, int low, int high, const char* what)
{
    const auto value = parseNumber (text);
    if (! value)
        throw BadInput (option + " " + text.quoted() + ": not a number");
    // The range test is written as a negated "inside" because every comparison with NaN is false:
    // asking whether the value lies outside would let NaN through. It also guarantees that the
    // cast to int below fits.
    if (! (*value >= low && *value <= high) || *value != std::floor (*value))
        throw BadInput (option + " " + text + ": " + what + " must be a whole number in "
                        + juce::String (low) + ".." + juce::String (high));
    return (int) *value;
}
} // namespace

// Repeating an option overwrites its earlier value, except for --param, whose settings accumulate
// in order.
RenderOptions parseArguments (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" counts as a positional argument, as does everything after "--". That lets a
        // file name start with a dash, as in "-- -song.mid out.wav".
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Consumes the following argument by advancing the loop index, so it is not read again as
        // an option. It must therefore be called exactly once per option that takes a value. The
        // value is taken even if it starts with a dash, which negative numbers need.
        const auto nextValue = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw BadInput (arg + " needs a value");
            return args[++i];
        };

        if (arg == "--preset")
            options.preset = nextValue();
        else if (arg == "--state")
            options.stateFile = resolvePath (nextValue());
        else if (arg == "--param")
        {
            const auto setting = nextValue();
            const int equals = setting.indexOfChar ('=');
            // Refuses both a missing sign (-1) and an empty ID (0). Only the first "=" splits:
            // "cutoff=800" has it at 6, giving "cutoff" and "800", and any later "=" stays in the
            // value.
            if (equals <= 0)
                throw BadInput ("--param " + setting.quoted() + ": expected ID=VALUE");
            options.params.push_back (
                { setting.substring (0, equals).trim(), setting.substring (equals + 1).trim() });
        }
        else if (arg == "--scl")
            options.sclFile = resolvePath (nextValue());
        else if (arg == "--kbm")
            options.kbmFile = resolvePath (nextValue());
        else if (arg == "--mpe")
            options.mpe = true;
        else if (arg == "--sample-rate")
            options.sampleRate =
                parseWholeNumber (arg, nextValue(), 8000, 384000, "the sample rate");
        else if (arg == "--block")
            options.blockSize = parseWholeNumber (arg, nextValue(), 1, 65536, "the block size");
        else if (arg == "--bpm")
        {
            // Both tempo limits are exclusive, unlike those of the whole-number options, and
            // fractions are allowed: 20 fails and 20.5 passes. NaN fails the negated test as well.
            const auto text = nextValue();
            const auto value = parseNumber (text);
            if (! value)
                throw BadInput ("--bpm " + text.quoted() + ": not a number");
            // The processor ignores tempos outside this window; failing here beats a silently
            // different arpeggio.
            if (! (*value > 20.0 && *value < 400.0))
                throw BadInput ("--bpm " + text
                                + ": the tempo must lie strictly between 20 and 400");
            options.bpm = *value;
        }
        else if (arg == "--seconds")
            options.totalSeconds = parseDuration (arg, nextValue());
        else if (arg == "--tail")
            options.tailSeconds = parseDuration (arg, nextValue());
        else if (arg == "--save-state")
            options.saveStateFile = resolvePath (nextValue());
        else if (arg == "--save-preset")
            options.savePresetFile = resolvePath (nextValue());
        else if (arg == "--list-params")
            options.listParams = true;
        else if (arg == "--write-phrase")
            options.phraseKind = nextValue();
        else if (arg == "--list-presets")
            options.listPresets = true;
        else if (arg == "--quiet" || arg == "-q")
            options.quiet = true;
        else if (arg == "--help" || arg == "-h")
            options.showHelp = true;
        else if (arg == "--version")
            options.showVersion = true;
        else
            throw BadInput ("unknown option " + arg + " (see --help)");
    }

    // These modes need no files, so they return before the checks on positional arguments and
    // option pairs. An unknown option or a malformed value has already thrown in the loop.
    if (options.showHelp || options.showVersion || options.listPresets || options.listParams)
        return options;

    // Without this check --tail would be silently ignored, since the render prefers the total
    // length whenever it is set.
    if (options.totalSeconds && options.tailSeconds)
        throw BadInput ("--seconds and --tail both given: --seconds sets the whole length, "
                        "--tail the time after the last event; give one");

    if (options.kbmFile && ! options.sclFile)
        throw BadInput ("--kbm needs a scale: give --scl FILE too");

    // Here the single positional argument is a file to write, not to read, so this mode has to
    // return before the two-file checks.
    if (options.phraseKind.isNotEmpty())
    {
        if (positional.size() != 1)
            throw BadInput ("--write-phrase needs exactly one MIDI file to write");
        options.midiFile = resolvePath (positional[0]);
        return options;
    }

    // Zero, one and too many arguments get separate messages, and past these checks exactly two
    // remain, so the indexing below is in range.
    if (positional.isEmpty())
        throw BadInput ("missing arguments: a MIDI file and an output WAV file (see --help)");
    if (positional.size() == 1)
        throw BadInput ("missing argument: the output WAV file after " + positional[0]);
    if (positional.size() > 2)
        throw BadInput ("unexpected argument " + positional[2].quoted()
                        + ": give one MIDI file and one output WAV file");

    options.midiFile = resolvePath (positional[0]);
    options.outputFile = resolvePath (positional[1]);
    return options;
}

juce::String usageText()
{
    // The ranges and defaults in this text are typed by hand. They have to be updated together
    // with the limits in parseArguments and the defaults in RenderOptions.
    return R"(usage: orvane-render [options] MIDIFILE OUT.wav
       orvane-render --list-presets
       orvane-render --list-params

Renders a Standard MIDI File (format 0 or 1) through the Orvane synthesizer offline and
writes a 32-bit float stereo WAV file.

  --preset PRESET       preset to start from: a factory name or index, a user preset's name
                        (user:NAME when a factory one has it too), or an .orvpreset file;
                        default Init
  --state FILE          load a saved plug-in state after the preset
  --param ID=VALUE      set one parameter after preset and state, in the unit the panel
                        shows (cutoff=800, cutoff=2.5kHz, fenv=-50, ar=1.2, ar=400ms);
                        choices take an index or an item
                        name (ftype=BP, o1wave=SINE); may be repeated
  --scl FILE            tune to a Scala scale (.scl), after preset and state; without
                        --kbm, key 60 plays its first degree at 261.6256 Hz and each key
                        steps one degree
  --kbm FILE            the scale's Scala keyboard mapping (.kbm); needs --scl
  --mpe                 MPE on (lower zone, channels 2-16, unless the file's configuration
                        message sets others): each channel's bend, pressure and
                        controller 74 shape only its own notes
  --sample-rate HZ      8000..384000, default 48000
  --block N             samples per processing block, 1..65536, default 512
  --bpm BPM             host tempo for synced LFO, echo and arpeggiator, default 120
  --tail S              seconds rendered after the file's last event, default 3
  --seconds S           total length in seconds instead (not with --tail)
  --save-state FILE     write the final plug-in state to FILE
  --save-preset FILE    write the final sound as a preset file (named after FILE, category User)
  --list-presets        print index, category and name of every factory preset, then
                        user, category and name of every user preset, then stop
  --list-params         print id, section, label and range or choices of every parameter
  --quiet               no progress and no summary line
  --help                this text
  --version             print the version, then stop

Exit status: 0 done, 2 bad arguments or input (nothing is written), 1 failure while writing.
)";
}

} // namespace orvane::render
