#pragma once

/** The parameter table: one row per sound parameter, in the order the engine reads them.
    Plain constant data, free of JUCE, shared by the processor, the engine, the presets and the
    editor. */

namespace orvane
{

/** One parameter row. Every string is a static ASCII literal. */
struct ParamInfo
{
    const char* id;       ///< host, state and preset key
    const char* name;     ///< short control label
    const char* section;  ///< one of sectionOrder()
    float minValue;
    float maxValue;
    float defaultValue;   ///< for a choice row: the default item index
    float centre;         ///< value at mid-travel; 0 = linear range
    const char* choices;  ///< "A|B|C" for a choice row, nullptr for a continuous one
    const char* unit;     ///< "%", "s", "ms", "Hz", "dB", "st", "ct"; "" on choice rows
    const char* help;     ///< one-line help text
    /** What a host lists after the section title, where the short label alone would read the
        same as another row's in a host's parameter list; nullptr: the label. */
    const char* hostLabel = nullptr;
};

constexpr int numParams = 66;

/** Row indices, so that code reads p[param::cutoff] rather than p[18]. */
namespace param
{
    enum Index : int
    {
        o1wave = 0,
        o1oct = 1,
        o1shape = 2,
        o1level = 3,
        o2wave = 4,
        o2oct = 5,
        o2semi = 6,
        o2fine = 7,
        o2shape = 8,
        o2level = 9,
        sub = 10,
        noise = 11,
        ring = 12,
        fm = 13,
        sync = 14,
        unison = 15,
        spread = 16,
        ftype = 17,
        cutoff = 18,
        reso = 19,
        fenv = 20,
        fkey = 21,
        fvel = 22,
        fdrive = 23,
        fa = 24,
        fd = 25,
        fs = 26,
        fr = 27,
        aa = 28,
        ad = 29,
        as = 30,
        ar = 31,
        avel = 32,
        lshape = 33,
        lsync = 34,
        lrate = 35,
        lpitch = 36,
        lpw = 37,
        lfilt = 38,
        ldelay = 39,
        arp = 40,
        arprate = 41,
        arpoct = 42,
        arpgate = 43,
        arphold = 44,
        vmode = 45,
        glide = 46,
        bend = 47,
        drift = 48,
        crush = 49,
        tape = 50,
        ensmode = 51,
        ens = 52,
        ensrate = 53,
        dmode = 54,
        dsync = 55,
        dtime = 56,
        dfb = 57,
        dtone = 58,
        dmix = 59,
        rtype = 60,
        rdecay = 61,
        rpre = 62,
        rtone = 63,
        rmix = 64,
        volume = 65,
    };
}

/** The 66 rows, indices 0..65. */
const ParamInfo* paramTable() noexcept;

/** The twelve panel section titles in panel order, ended by nullptr. */
const char* const* sectionOrder() noexcept;

/** The row with this id (compared exactly), or nullptr. */
const ParamInfo* findParam (const char* id) noexcept;

/** The word or words a host shows after the section title: unique within the table. */
inline const char* hostLabel (const ParamInfo& row) noexcept
{
    return row.hostLabel != nullptr ? row.hostLabel : row.name;
}

/** True when the row is a choice parameter. */
inline bool isChoice (const ParamInfo& row) noexcept { return row.choices != nullptr; }

} // namespace orvane
