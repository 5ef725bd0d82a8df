// orvane-render: bounces a MIDI file through the synthesizer offline, the way a host would.

#include "DemoPhrases.h"
#include "MidiScore.h"
#include "OfflineRender.h"
#include "ProcessorSetup.h"
#include "RenderOptions.h"
#include "plugin/Presets.h"
#include "plugin/UserPresets.h"
#include "plugin/ValueText.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <unistd.h>

// Hands back a raw pointer to a new processor. JUCE leaves this function for the plug-in to
// define, so the tool builds the same processor a host would load.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace orvane::render;

// Beyond this a typo (--seconds 36000000) would keep the machine busy for days.
constexpr double maxRenderSeconds = 24.0 * 3600.0;

// Progress appears only once a render has run this long, so short ones stay quiet.
constexpr double progressDelayMs = 500.0;
constexpr double progressIntervalMs = 100.0;

// Takes ownership of the raw pointer at once, so the processor is also freed when a later step
// throws.
std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

// Prints tab-separated rows, factory programs first and then the user's presets, which carry the
// word "user" where a factory row has its index.
void listPresets()
{
    const auto processor = createProcessor();
    const auto& bank = orvane::presets();
    for (int i = 0; i < processor->getNumPrograms(); ++i)
    {
        // The processor decides how many programs there are, and the bank only supplies
        // categories. A program past the end of the bank gets a blank category instead of an
        // out-of-range read.
        const juce::String category = i < (int) bank.size() ? bank[(size_t) i].category : "";
        std::cout << i << '\t' << category << '\t' << processor->getProgramName (i) << '\n';
    }

    const auto library = orvane::scanPresetLibrary (orvane::userPresetFolder());
    for (const auto& preset : library.presets)
        std::cout << "user\t" << preset.category << '\t' << preset.name << '\n';
    // Skipped entries go to stderr, so stdout holds nothing but preset rows for a script to read.
    for (const auto& skipped : library.skipped)
        std::cerr << "orvane-render: skipped " << skipped << '\n';
}

void listParams()
{
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = table[i];
        std::cout << row.id << '\t' << row.section << '\t' << row.name << '\t';
        if (orvane::isChoice (row))
            std::cout << row.choices << '\n';
        else
        {
            // The plain numbers are what --param takes, in the unit the panel shows.
            const juce::String unit (row.unit);
            // Rows in % are scaled by 100 for display: a row running from 0 to 1 prints as 0..100
            // %. Other units print the table's own numbers.
            const double scale = unit == "%" ? 100.0 : 1.0;
            std::cout << orvane::rangeText (row) << " (" << row.minValue * scale << ".."
                      << row.maxValue * scale << (unit.isEmpty() ? unit : " " + unit) << ")\n";
        }
    }
}

juce::String decibelText (double level)
{
    // Converts a linear level to decibels relative to 1.0: 1.0 gives 0.0 and 0.5 gives -6.0.
    // Silence is handled apart because the logarithm of zero is not finite.
    return level > 0.0 ? juce::String (20.0 * std::log10 (level), 1) : juce::String ("-inf");
}

/** Fails early, before the render, if a file cannot go where it is meant to. */
void checkWritableDestination (const juce::File& file, const char* what)
{
    // The folder matters more than the file, since the output arrives by renaming a temporary file
    // beside the target. A file already at that path passes these checks and is replaced later.
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        throw BadInput (juce::String ("cannot write ") + what + " " + file.getFullPathName()
                        + ": the folder " + folder.getFullPathName() + " does not exist");
    if (file.isDirectory())
        throw BadInput (juce::String ("cannot write ") + what + " " + file.getFullPathName()
                        + ": it is a directory");
    if (! folder.hasWriteAccess())
        throw BadInput (juce::String ("cannot write ") + what + " " + file.getFullPathName()
                        + ": the folder is not writable");
}

/** A one-line progress display on a terminal, redrawn in place. */
struct ProgressLine
{
    // The clock starts at construction, so the object has to be created right before the render
    // for the initial delay to measure rendering time.
    explicit ProgressLine (bool enabled, double sampleRate)
        : isEnabled (enabled), rate (sampleRate), startMs (juce::Time::getMillisecondCounterHiRes())
    {
    }

    // Wipes the line when an exception leaves the render too, so the error message starts on a
    // clean row.
    ~ProgressLine() { clear(); }

    void update (juce::int64 done, juce::int64 total)
    {
        if (! isEnabled)
            return;
        const double now = juce::Time::getMillisecondCounterHiRes();
        // Two limits apply: nothing is drawn in the first 500 ms, and after that at least 100 ms
        // pass between redraws, however often the renderer reports.
        if (now - startMs < progressDelayMs || now - lastDrawMs < progressIntervalMs)
            return;
        lastDrawMs = now;
        // The carriage return moves back to the line start so each draw covers the last. Integer
        // division rounds down, so 100 % shows only when done equals total. At 48000 Hz, 1440000
        // of 2880000 samples reads 50 % (30.0 of 60.0 s).
        std::fprintf (stderr, "\rrendering %3d %%  (%.1f of %.1f s)", (int) (100 * done / total),
                      (double) done / rate, (double) total / rate);
        std::fflush (stderr);
        isShown = true;
    }

    void clear()
    {
        // Blanks 60 columns, but only after something was drawn, so quiet or redirected runs get
        // no control characters. Resetting the flag makes a second call harmless, which the
        // destructor relies on.
        if (isShown)
            std::fprintf (stderr, "\r%60s\r", "");
        isShown = false;
    }

    bool isEnabled;
    // With lastDrawMs at zero, the first draw waits only for the delay counted from startMs.
    double rate, startMs, lastDrawMs = 0.0;
    bool isShown = false;
};

// Runs one bounce in stages: read the score, settle the length, configure a processor, check the
// destinations, render, then move the WAV into place and write the optional state and preset
// files. Problems found before rendering throw BadInput, while failures to save the results
// afterwards throw runtime_error, which main turns into a different exit status.
int render (const RenderOptions& options)
{
    const double sampleRate = options.sampleRate;
    const auto score = loadMidiScore (options.midiFile, sampleRate);

    // An explicit total wins. Otherwise the length is the last event plus the tail: a last event
    // at 10 s with the default tail of 3 s gives 13 s.
    const double totalSeconds = options.totalSeconds.value_or (
        score.lastEventSeconds + options.tailSeconds.value_or (RenderOptions::defaultTailSeconds));
    if (totalSeconds > maxRenderSeconds)
        throw BadInput ("the render would last " + juce::String (totalSeconds / 3600.0, 1)
                        + " hours; the limit is 24");

    const auto processor = createProcessor();
    configureProcessor (*processor, options);

    // All destinations are checked now because the state and preset files are written only after
    // the render, when a missing folder would waste the whole run.
    checkWritableDestination (options.outputFile, "the WAV file");
    if (options.saveStateFile)
        checkWritableDestination (*options.saveStateFile, "the state file");
    if (options.savePresetFile)
        checkWritableDestination (*options.savePresetFile, "the preset file");

    // Rendered into a file beside the target and renamed at the end: an error or an interrupted
    // render never leaves half a WAV under the name asked for.
    juce::TemporaryFile wavTemporary (options.outputFile);
    // The stream, and later the writer, are declared after the temporary file, so they are
    // destroyed first and the file is closed before its leftover is deleted.
    auto stream = std::make_unique<juce::FileOutputStream> (wavTemporary.getFile());
    if (stream->failedToOpen())
        throw BadInput ("cannot write " + options.outputFile.getFullPathName() + ": "
                        + stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    constexpr int floatBits = 32; // the WAV writer writes IEEE float at 32 bits
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 2, floatBits, {}, 0));
    if (writer == nullptr)
        throw BadInput ("cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
    // Ownership passes only when a writer was created. Releasing before the null check would leak
    // the stream on failure, and not releasing at all would delete it twice.
    stream.release(); // the writer owns it now

    RenderSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = options.blockSize;
    settings.bpm = options.bpm;
    // Rounds to the nearest sample instead of truncating: 2.3 s at 48000 Hz comes out a hair under
    // 110400 in floating point, and a plain cast would drop one sample.
    settings.totalSamples = (juce::int64) std::llround (totalSeconds * sampleRate);

    // Progress goes to stderr and needs a terminal there, so logs and pipes never receive the
    // redrawn line.
    ProgressLine progressLine (! options.quiet && isatty (STDERR_FILENO) != 0, sampleRate);
    const auto stats = renderOffline (*processor, score, settings, *writer,
                                      [&] (juce::int64 done, juce::int64 total)
                                      { progressLine.update (done, total); });
    progressLine.clear();

    // Destroying the writer also flushes and closes the stream, so this must come before the
    // rename below.
    writer.reset(); // completes the header
    if (! wavTemporary.overwriteTargetFileWithTemporary())
        throw std::runtime_error ("cannot move the finished WAV file to "
                                  + options.outputFile.getFullPathName().toStdString());

    if (options.saveStateFile)
    {
        juce::MemoryBlock state;
        // Read after the render, so the blob reflects whatever the score changed in the processor,
        // not just the configured start.
        processor->getStateInformation (state);
        juce::TemporaryFile stateTemporary (*options.saveStateFile);
        // The second half runs only if the data was written in full, so a failed write leaves an
        // existing state file untouched.
        if (! stateTemporary.getFile().replaceWithData (state.getData(), state.getSize())
            || ! stateTemporary.overwriteTargetFileWithTemporary())
            throw std::runtime_error ("cannot write the state file "
                                      + options.saveStateFile->getFullPathName().toStdString());
    }

    if (options.savePresetFile)
    {
        orvane::UserPreset preset;
        preset.name = options.savePresetFile->getFileNameWithoutExtension();
        preset.category = orvane::userCategory;
        const auto* table = orvane::paramTable();
        // Parameter i of the processor is paired with row i of the table, so both must keep the
        // same order. Hosts see values from 0 to 1, and convertFrom0to1 turns them back into the
        // row's own range. A parameter that is not ranged falls back to the table's default.
        for (int i = 0; i < orvane::numParams; ++i)
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[i]))
                preset.values[(size_t) i] = parameter->convertFrom0to1 (parameter->getValue());
            else
                preset.values[(size_t) i] = table[i].defaultValue;
        if (const auto saved = orvane::replaceFileAtomically (*options.savePresetFile, orvane::presetFileText (preset)); saved.failed())
            throw std::runtime_error (saved.getErrorMessage().toStdString());
    }

    if (! options.quiet)
    {
        const double speed = stats.realTimeFactor (sampleRate);
        std::cout << options.outputFile.getFileName() << ": "
                  << juce::String ((double) stats.numSamples / sampleRate, 3) << " s ("
                  << stats.numSamples << " samples at " << (int) sampleRate << " Hz), peak "
                  << decibelText (stats.peak) << " dBFS, RMS " << decibelText (stats.rms())
                  << " dBFS, " << juce::String (speed, 1) << "x real time" << std::endl;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Skips the program name and decodes the rest as UTF-8, so file and preset names may contain
    // non-ASCII characters.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        // Parsing happens inside the try block, so a bad command line is reported like any other
        // bad input.
        const auto options = parseArguments (args);
        if (options.showHelp)
        {
            std::cout << usageText();
            return 0;
        }
        if (options.showVersion)
        {
            std::cout << "orvane-render " << ORVANE_VERSION << std::endl;
            return 0;
        }

        if (options.phraseKind.isNotEmpty())
        {
            writeDemoPhrase (options.phraseKind, options.midiFile);
            return 0;
        }

        // The parameter tree runs on the message manager's timers.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;

        if (options.listPresets)
        {
            listPresets();
            return 0;
        }
        if (options.listParams)
        {
            listParams();
            return 0;
        }
        // The processor lives inside this call and is destroyed before the JUCE initialiser above,
        // whose message manager it depends on.
        return render (options);
    }
    catch (const BadInput& problem)
    {
        // This handler must stay ahead of the general one: BadInput derives from
        // std::runtime_error, so the other order would turn status 2 into status 1.
        std::cerr << "orvane-render: " << problem.what() << std::endl;
        return 2;
    }
    catch (const std::exception& failure)
    {
        std::cerr << "orvane-render: " << failure.what() << std::endl;
        return 1;
    }
}
