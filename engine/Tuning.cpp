#include "engine/Tuning.h"

#include <charconv>
#include <cmath>
#include <limits>

/*  The two file formats are those published with the Scala program (Manuel Op de Coul,
    huygens-fokker.org/scala/scl_format.html and help.htm#mappings).

    .scl: lines starting with "!" are comments anywhere. The first other line is the description
    (it may be empty), the next holds the number of pitches, then one pitch a line: cents when the
    number has a period, otherwise a ratio n/d or a whole number n (= n/1). Anything after the
    first word of a pitch line is a label and is ignored. Degree 0, the unison, is implied; the
    last pitch is the period the scale repeats at.

    .kbm: seven numbers (map size, first and last key to tune, middle key where degree 0 sits,
    reference key, its frequency, degree of the formal octave) and then up to map-size mapping
    entries, a degree or "x". A map size of 0 is the linear mapping, one key per degree; entries
    the file leaves out are unmapped keys. A formal octave degree of 0 means the period.

    Key k plays, with i = k - middle, the pattern's repeat o = floor(i / mapSize) and its entry
    d = mapping[i mod mapSize] (or simply degree i with no pattern):
        cents(k) = o * cents(formal octave) + cents(d),
        cents(d) = floor(d / n) * period + degree[d mod n],
    and the whole keyboard is shifted so the reference key lands on its frequency. */

namespace orvane
{

namespace
{
struct Line
{
    int number;
    std::string_view text;
};

/** The line after the last one with anything on it: where a missing field should have been. */
int lineAfterContent (const std::vector<Line>& lines)
{
    int last = 0;
    for (const auto& line : lines)
        if (line.text.find_first_not_of (" \t\v\f") != std::string_view::npos)
            last = line.number;
    return last + 1;
}

std::vector<Line> splitLines (std::string_view text)
{
    std::vector<Line> lines;
    int number = 1;
    size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr (start, end - start);
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        lines.push_back ({ number++, line });
        if (end == text.size())
            break;
        start = end + 1;
    }
    return lines;
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

/** The first word of a line: Scala lets a label or a note follow the value. */
std::string_view firstWord (std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && isSpace (line[start]))
        ++start;
    size_t end = start;
    while (end < line.size() && ! isSpace (line[end]))
        ++end;
    return line.substr (start, end - start);
}

std::string_view trimmed (std::string_view line)
{
    while (! line.empty() && isSpace (line.front()))
        line.remove_prefix (1);
    while (! line.empty() && isSpace (line.back()))
        line.remove_suffix (1);
    return line;
}

bool parseInt (std::string_view word, long long& out)
{
    if (! word.empty() && word.front() == '+')
        word.remove_prefix (1);
    const auto result = std::from_chars (word.data(), word.data() + word.size(), out);
    return result.ec == std::errc() && result.ptr == word.data() + word.size() && ! word.empty();
}

bool parseFinite (std::string_view word, double& out)
{
    if (! word.empty() && word.front() == '+')
        word.remove_prefix (1);
    const auto result = std::from_chars (word.data(), word.data() + word.size(), out);
    return result.ec == std::errc() && result.ptr == word.data() + word.size() && ! word.empty()
           && std::isfinite (out);
}

std::string at (int line, const std::string& message)
{
    return "line " + std::to_string (line) + ": " + message;
}

std::string quoted (std::string_view word)
{
    std::string text (1, '"');
    text.append (word.substr (0, 40));
    text += '"';
    return text;
}

bool parsePitch (std::string_view word, int line, double& cents, std::string& error)
{
    if (word.find ('.') != std::string_view::npos)
    {
        if (! parseFinite (word, cents))
        {
            error = at (line, quoted (word) + " is not a finite number of cents");
            return false;
        }
        return true;
    }

    const auto slash = word.find ('/');
    const auto numeratorText = word.substr (0, slash);
    const auto denominatorText =
        slash == std::string_view::npos ? std::string_view ("1") : word.substr (slash + 1);
    double numerator = 0.0, denominator = 0.0;
    if (! parseFinite (numeratorText, numerator) || ! parseFinite (denominatorText, denominator))
    {
        error = at (line, quoted (word) + " is neither cents nor a ratio");
        return false;
    }
    if (! (numerator > 0.0 && denominator > 0.0))
    {
        error = at (line, "the ratio " + quoted (word) + " is zero or negative");
        return false;
    }
    cents = 1200.0 * std::log2 (numerator / denominator);
    if (! std::isfinite (cents))
    {
        error = at (line, "the ratio " + quoted (word) + " is out of range");
        return false;
    }
    return true;
}

/** Cents of a degree counted from degree 0 upward through the repeats of the scale. */
double degreeCents (const Scale& scale, long long degree)
{
    const auto n = (long long) scale.cents.size();
    const long long repeat = degree / n;
    const long long within = degree % n;
    return (double) repeat * scale.cents.back()
           + (within == 0 ? 0.0 : scale.cents[(size_t) (within - 1)]);
}

long long floorDiv (long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
} // namespace

//==================================================================================================
KeyPitches KeyPitches::standard() noexcept
{
    KeyPitches table;
    for (int n = 0; n < 128; ++n)
        table.pitch[n] = (float) n;
    table.octaveKeys = 12;
    return table;
}

bool parseScale (std::string_view text, Scale& out, std::string& error)
{
    const auto lines = splitLines (text);
    Scale scale;
    bool haveDescription = false;
    long long count = -1;
    int countLine = 0;

    for (const auto& [number, line] : lines)
    {
        if (! line.empty() && line.front() == '!')
            continue;

        if (! haveDescription)
        {
            scale.description = std::string (trimmed (line));
            haveDescription = true;
            continue;
        }

        const auto word = firstWord (line);
        if (word.empty())
            continue;

        if (count < 0)
        {
            if (! parseInt (word, count))
            {
                error = at (number, quoted (word) + " is not a count of pitches");
                return false;
            }
            if (count < 1)
            {
                error = at (number, "the scale has no pitches");
                return false;
            }
            if (count > Scale::maxDegrees)
            {
                error = at (number, "more than 1024 degrees");
                return false;
            }
            countLine = number;
            continue;
        }

        if ((long long) scale.cents.size() == count)
        {
            error = at (number, "more pitches than the " + std::to_string (count) + " on line "
                                    + std::to_string (countLine));
            return false;
        }

        double cents = 0.0;
        if (! parsePitch (word, number, cents, error))
            return false;
        scale.cents.push_back (cents);
    }

    if (count < 0)
    {
        error = at (lineAfterContent (lines), haveDescription
                                                  ? "the file ends before the count of pitches"
                                                  : "the scale has no pitches");
        return false;
    }
    if ((long long) scale.cents.size() < count)
    {
        error = at (countLine, "the count says " + std::to_string (count) + " pitches but "
                                   + std::to_string (scale.cents.size()) + " follow");
        return false;
    }

    out = std::move (scale);
    return true;
}

bool parseKeyboardMap (std::string_view text, KeyboardMap& out, std::string& error)
{
    const auto lines = splitLines (text);
    KeyboardMap map;
    int field = 0;

    // The seven numbers before the mapping: name, lowest and highest value allowed.
    struct Field
    {
        const char* name;
        long long lo, hi;
    };
    static const Field header[] = { { "map size", 0, Scale::maxDegrees },
                                    { "first note", 0, 127 },
                                    { "last note", 0, 127 },
                                    { "middle note", 0, 127 },
                                    { "reference note", 0, 127 },
                                    { "reference frequency", 0, 0 },
                                    { "formal octave degree", 0, Scale::maxDegrees } };

    for (const auto& [number, line] : lines)
    {
        if (! line.empty() && line.front() == '!')
            continue;
        const auto word = firstWord (line);
        if (word.empty())
            continue;

        if (field == 5)
        {
            double hz = 0.0;
            if (! parseFinite (word, hz) || ! (hz > 0.0))
            {
                error = at (number, "the reference frequency " + quoted (word)
                                        + " is not a positive finite number");
                return false;
            }
            map.referenceHz = hz;
            ++field;
            continue;
        }

        if (field < 7)
        {
            const auto& f = header[field];
            long long value = 0;
            if (! parseInt (word, value) || value < f.lo || value > f.hi)
            {
                error = at (number, "the " + std::string (f.name) + " " + quoted (word)
                                        + " is not a whole number from " + std::to_string (f.lo)
                                        + " to " + std::to_string (f.hi));
                return false;
            }
            int* targets[] = { &map.mapSize,     &map.firstNote,     &map.lastNote,
                               &map.middleNote,  &map.referenceNote, nullptr,
                               &map.octaveDegree };
            *targets[field] = (int) value;
            if (field == 4)
                map.referenceLine = number;
            if (field == 6)
                map.octaveLine = number;
            if (field == 2 && map.lastNote < map.firstNote)
            {
                error = at (number, "the last note is below the first");
                return false;
            }
            ++field;
            continue;
        }

        if ((int) map.mapping.size() == map.mapSize)
        {
            error = at (number, "more mapping entries than the map size of "
                                    + std::to_string (map.mapSize));
            return false;
        }
        long long degree = 0;
        if (word == "x" || word == "X")
            degree = KeyboardMap::unmapped;
        else if (! parseInt (word, degree) || degree < 0 || degree > Scale::maxDegrees)
        {
            error = at (number, quoted (word) + " is neither a scale degree nor x");
            return false;
        }
        map.mapping.push_back ((int) degree);
        map.mappingLines.push_back (number);
    }

    if (field < 7)
    {
        error = at (lineAfterContent (lines),
                    "the file ends before the " + std::string (header[field].name));
        return false;
    }

    // Entries the file leaves out are keys without a degree.
    while ((int) map.mapping.size() < map.mapSize)
    {
        map.mapping.push_back (KeyboardMap::unmapped);
        map.mappingLines.push_back (0);
    }

    out = std::move (map);
    return true;
}

bool buildKeyPitches (const Scale& scale,
                      const KeyboardMap* mapOrNull,
                      KeyPitches& out,
                      std::string& error)
{
    if (scale.cents.empty())
    {
        error = "the scale has no pitches";
        return false;
    }
    const KeyboardMap linear;
    const KeyboardMap& map = mapOrNull != nullptr ? *mapOrNull : linear;
    const auto degrees = (long long) scale.cents.size();

    for (size_t i = 0; i < map.mapping.size(); ++i)
    {
        if (map.mapping[i] > degrees)
        {
            error =
                at (map.mappingLines[i], "degree " + std::to_string (map.mapping[i])
                                             + " is past the scale's " + std::to_string (degrees));
            return false;
        }
    }
    if (map.octaveDegree > degrees)
    {
        error = at (map.octaveLine, "the formal octave degree " + std::to_string (map.octaveDegree)
                                        + " is past the scale's " + std::to_string (degrees));
        return false;
    }

    const double octaveCents =
        degreeCents (scale, map.octaveDegree == 0 ? degrees : map.octaveDegree);

    // Cents of a key above the middle key, or NaN for a key without a degree.
    const auto keyCents = [&] (int key)
    {
        const long long offset = key - map.middleNote;
        if (map.mapSize == 0)
        {
            const long long repeat = floorDiv (offset, degrees);
            return (double) repeat * scale.cents.back()
                   + degreeCents (scale, offset - repeat * degrees);
        }
        const long long repeat = floorDiv (offset, map.mapSize);
        const int degree = map.mapping[(size_t) (offset - repeat * map.mapSize)];
        if (degree == KeyboardMap::unmapped)
            return std::numeric_limits<double>::quiet_NaN();
        return (double) repeat * octaveCents + degreeCents (scale, degree);
    };

    const double referenceCents = keyCents (map.referenceNote);
    if (! std::isfinite (referenceCents))
    {
        error = at (map.referenceLine, "the reference note " + std::to_string (map.referenceNote)
                                           + " has no degree in the mapping");
        return false;
    }

    // Semitones of the reference key's frequency on the MIDI scale; the default lands on 60.0
    // exactly (to double rounding, far below float's), so equal scales give whole notes.
    const double referencePitch = 69.0 + 12.0 * std::log2 (map.referenceHz / 440.0);

    KeyPitches table;
    for (int key = 0; key < 128; ++key)
    {
        const double cents = keyCents (key);
        const bool isPlayed = key >= map.firstNote && key <= map.lastNote && std::isfinite (cents);
        // Far outside hearing either way; kept finite so every later sum stays a number.
        const double pitch = referencePitch + (cents - referenceCents) / 100.0;
        table.pitch[key] = isPlayed ? (float) std::fmin (std::fmax (pitch, -128.0), 256.0)
                                    : std::numeric_limits<float>::quiet_NaN();
    }

    // The arpeggiator's octaves step one formal octave: one repeat of the pattern.
    const int keysPerRepeat = map.mapSize == 0 ? (int) degrees : map.mapSize;
    table.octaveKeys = keysPerRepeat > 0 && keysPerRepeat <= 127 ? keysPerRepeat : 127;

    out = table;
    return true;
}

bool makeKeyPitches (std::string_view sclText,
                     std::string_view kbmText,
                     KeyPitches& out,
                     std::string& description,
                     std::string& error)
{
    Scale scale;
    if (! parseScale (sclText, scale, error))
    {
        error = "scale, " + error;
        return false;
    }

    KeyboardMap map;
    const bool hasMap = ! trimmed (kbmText).empty();
    if (hasMap && ! parseKeyboardMap (kbmText, map, error))
    {
        error = "keyboard mapping, " + error;
        return false;
    }

    if (! buildKeyPitches (scale, hasMap ? &map : nullptr, out, error))
    {
        error = (hasMap ? "keyboard mapping, " : "scale, ") + error;
        return false;
    }
    description = scale.description;
    return true;
}

} // namespace orvane
