#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane
{

/** A scale as a Scala .scl file gives it: degrees 1..n above the unison, the last being the
    period after which the scale repeats. */
struct Scale
{
    static constexpr int maxDegrees = 1024;

    std::string description;
    std::vector<double> cents; ///< degree 1..n in cents above degree 0; cents.back() is the period
};

/** A Scala .kbm keyboard mapping: which key plays which degree, and the pitch it hangs from. */
struct KeyboardMap
{
    static constexpr int unmapped = -1;

    int mapSize = 0;     ///< keys per repetition of the pattern; 0 = one key per degree
    int firstNote = 0;   ///< keys below are not played
    int lastNote = 127;  ///< keys above are not played
    int middleNote = 60; ///< the key that plays degree 0
    int referenceNote = 60;
    /** Equal-tempered middle C, 440 x 2^(-9/12) = 261.6256 Hz, so that with no mapping the
        unison sits exactly on MIDI note 60 and a 12-tone equal scale is standard tuning. */
    double referenceHz = 261.62556530059862;
    int octaveDegree = 0;     ///< degree of the formal octave; 0 = the scale's period
    std::vector<int> mapping; ///< degree per key of the pattern, unmapped for "x"

    // Where the fields came from, so that a mapping that fits no scale can be named by line.
    int referenceLine = 0, octaveLine = 0;
    std::vector<int> mappingLines;
};

/** A tuned pitch for every MIDI key, in semitones on the MIDI note scale (69 = 440 Hz); NaN for
    a key the mapping leaves unplayed. */
struct KeyPitches
{
    float pitch[128];
    /** Keys between one formal octave and the next: how far the arpeggiator's octaves step. */
    int octaveKeys = 12;

    /** Twelve-tone equal temperament: pitch[n] = n exactly, so a synth that reads the table
        sounds as one that uses the note number. */
    static KeyPitches standard() noexcept;
};

/** Reads a .scl text. On failure returns false, leaves `out` untouched and sets `error` to a
    one-line message that names the line ("line 4: ..."). */
bool parseScale (std::string_view text, Scale& out, std::string& error);

/** Reads a .kbm text; as parseScale. */
bool parseKeyboardMap (std::string_view text, KeyboardMap& out, std::string& error);

/** The pitch of every key for a scale and a mapping (nullptr: no mapping, one key per degree with
    degree 0 on note 60 at 261.6256 Hz). False, with `error` naming the mapping's line, if the
    mapping points past the scale or leaves its reference key unplayed. */
bool buildKeyPitches (const Scale& scale,
                      const KeyboardMap* map,
                      KeyPitches& out,
                      std::string& error);

/** The three steps at once, for texts as saved or loaded: empty kbm text means no mapping. On
    failure `error` says which file ("scale, line 3: ...") and `out` is untouched. */
bool makeKeyPitches (std::string_view sclText,
                     std::string_view kbmText,
                     KeyPitches& out,
                     std::string& description,
                     std::string& error);

} // namespace orvane
