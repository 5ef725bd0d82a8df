#pragma once

#include "engine/Tuning.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace orvane
{

/** Hands a new key-pitch table from the message thread to the audio thread without a lock or an
    allocation on the audio side.

    A sequence lock over atomic cells: the writer makes the sequence odd, stores the table and
    makes it even again; the reader copies only when the sequence moved on since its last copy,
    and keeps its old table if a write overlapped the copy (it tries again next block). Writers
    serialise among themselves with a mutex the audio thread never touches. */
class TuningExchange
{
public:
    TuningExchange() noexcept { publish (KeyPitches::standard()); }

    /** Any thread but the audio thread. */
    void publish (const KeyPitches& table) noexcept
    {
        const std::lock_guard<std::mutex> writers (writerLock);
        const auto start = sequence.load (std::memory_order_relaxed) + 1; // odd: being written
        sequence.store (start, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        for (int i = 0; i < 128; ++i)
            pitch[i].store (table.pitch[i], std::memory_order_relaxed);
        octaveKeys.store (table.octaveKeys, std::memory_order_relaxed);
        sequence.store (start + 1, std::memory_order_release);
    }

    /** Audio thread: copies a table published since the last successful call into `into`.
        True if it did; false (and `into` untouched) if nothing new came or a write was under
        way. */
    bool fetch (KeyPitches& into) noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);
        if (before == lastTaken || (before & 1u) != 0)
            return false;

        KeyPitches copy;
        for (int i = 0; i < 128; ++i)
            copy.pitch[i] = pitch[i].load (std::memory_order_relaxed);
        copy.octaveKeys = octaveKeys.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        if (sequence.load (std::memory_order_relaxed) != before)
            return false;

        into = copy;
        lastTaken = before;
        return true;
    }

private:
    std::mutex writerLock;
    std::atomic<std::uint32_t> sequence{ 0 };
    std::atomic<float> pitch[128]{};
    std::atomic<int> octaveKeys{ 12 };
    std::uint32_t lastTaken = 0; ///< audio thread only
};

} // namespace orvane
