#pragma once

// Runs the real orvane-render binary as a child process and reads back what it wrote, with a
// WAV reader of our own so that the file format is checked independently of JUCE's writer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace render_test
{
namespace fs = std::filesystem;

inline const fs::path renderBinary = ORVANE_RENDER_BINARY;
inline const fs::path fixtures = ORVANE_RENDER_FIXTURES;

/** A fresh folder per test, removed afterwards. */
struct TempDir
{
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orvane-render-test-XXXXXX").string();
        path = mkdtemp (pattern.data()) != nullptr ? fs::path (pattern) : fs::path();
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
    fs::path operator/ (const std::string& name) const { return path / name; }

    /** Every entry of the folder, by name, sorted. */
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (path))
            names.push_back (entry.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    fs::path path;
};

inline std::string readText (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline void writeBytes (const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out (file, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs orvane-render with these arguments; stdout and stderr go to files beside the call. */
inline RunResult runRender (const std::vector<std::string>& args)
{
    TempDir logs;
    const auto outLog = (logs / "stdout").string(), errLog = (logs / "stderr").string();

    std::vector<std::string> argv { renderBinary.string() };
    argv.insert (argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_addopen (&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);

    RunResult result;
    pid_t pid = 0;
    if (posix_spawn (&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);

    result.out = readText (outLog);
    result.err = readText (errLog);
    return result;
}

/** A decoded WAV file: the header fields that matter and the two channels as floats. */
struct Wav
{
    bool isValid = false;
    int formatTag = 0; ///< 3 = IEEE float (also when carried by an extensible header)
    int channels = 0, sampleRate = 0, bitsPerSample = 0;
    std::vector<float> left, right;

    size_t frames() const { return left.size(); }
};

inline std::uint32_t le32 (const std::string& s, size_t at)
{
    return (std::uint32_t) (std::uint8_t) s[at] | (std::uint32_t) (std::uint8_t) s[at + 1] << 8
           | (std::uint32_t) (std::uint8_t) s[at + 2] << 16
           | (std::uint32_t) (std::uint8_t) s[at + 3] << 24;
}

inline std::uint16_t le16 (const std::string& s, size_t at)
{
    return (std::uint16_t) ((std::uint8_t) s[at] | (std::uint8_t) s[at + 1] << 8);
}

/** Reads a RIFF/WAVE file of 32-bit float samples; any other kind comes back invalid. */
inline Wav readWav (const fs::path& file)
{
    Wav wav;
    const auto bytes = readText (file);
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        return wav;

    size_t at = 12;
    bool hasFormat = false;
    while (at + 8 <= bytes.size())
    {
        const auto id = bytes.substr (at, 4);
        const size_t size = le32 (bytes, at + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size())
            return wav;

        if (id == "fmt ")
        {
            wav.formatTag = le16 (bytes, body);
            wav.channels = le16 (bytes, body + 2);
            wav.sampleRate = (int) le32 (bytes, body + 4);
            wav.bitsPerSample = le16 (bytes, body + 14);
            if (wav.formatTag == 0xfffe && size >= 26)
                wav.formatTag = le16 (bytes, body + 24); // the extensible header's sub-format
            hasFormat = true;
        }
        else if (id == "data" && hasFormat)
        {
            if (wav.formatTag != 3 || wav.bitsPerSample != 32 || wav.channels != 2)
                return wav;
            const size_t frames = size / 8;
            wav.left.resize (frames);
            wav.right.resize (frames);
            for (size_t i = 0; i < frames; ++i)
            {
                std::memcpy (&wav.left[i], bytes.data() + body + i * 8, 4);
                std::memcpy (&wav.right[i], bytes.data() + body + i * 8 + 4, 4);
            }
            wav.isValid = true;
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

/** First frame at or after `from` where either channel is not exactly zero; -1 if none. */
inline long firstNonZero (const Wav& wav, size_t from = 0)
{
    for (size_t i = from; i < wav.frames(); ++i)
        if (wav.left[i] != 0.0f || wav.right[i] != 0.0f)
            return (long) i;
    return -1;
}

/** Starts of sound after at least `minGap` frames of exact silence, from `from` onwards. */
inline std::vector<long> onsets (const Wav& wav, size_t from, size_t to, size_t minGap)
{
    std::vector<long> found;
    size_t zeros = minGap;
    for (size_t i = from; i < std::min (to, wav.frames()); ++i)
    {
        const bool silent = wav.left[i] == 0.0f && wav.right[i] == 0.0f;
        if (! silent && zeros >= minGap)
            found.push_back ((long) i);
        zeros = silent ? zeros + 1 : 0;
    }
    return found;
}

/** Frequency from the upward zero crossings of the left channel in [from, to), each crossing
    placed by linear interpolation: exact to a few millihertz for a steady tone. */
inline double zeroCrossingHz (const Wav& wav, size_t from, size_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < std::min (to, wav.frames()); ++i)
    {
        const float a = wav.left[i - 1], b = wav.left[i];
        if (a < 0.0f && b >= 0.0f)
        {
            const double at = (double) (i - 1) + (double) a / (double) (a - b);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * wav.sampleRate / (last - first) : 0.0;
}

inline float peak (const Wav& wav, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, wav.frames()); ++i)
        p = std::max ({ p, std::abs (wav.left[i]), std::abs (wav.right[i]) });
    return p;
}

inline double rms (const Wav& wav)
{
    double sum = 0.0;
    for (size_t i = 0; i < wav.frames(); ++i)
        sum += (double) wav.left[i] * wav.left[i] + (double) wav.right[i] * wav.right[i];
    return wav.frames() > 0 ? std::sqrt (sum / (2.0 * (double) wav.frames())) : 0.0;
}

/** Largest sample-by-sample difference of two renders of the same length. */
inline float worstDifference (const Wav& a, const Wav& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min (a.frames(), b.frames()); ++i)
        worst = std::max (
            { worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return worst;
}

inline bool allFinite (const Wav& wav)
{
    for (size_t i = 0; i < wav.frames(); ++i)
        if (! std::isfinite (wav.left[i]) || ! std::isfinite (wav.right[i]))
            return false;
    return true;
}

} // namespace render_test
