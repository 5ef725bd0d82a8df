#pragma once

#include <cstddef>
#include <string>

/** Watches one thread for the things an audio callback must never do: allocate, free, or wait
    on a lock.

    The program's allocator is replaced (every operator new and delete, and the C allocation
    functions, forwarded to glibc's own), and so are the pthread lock and semaphore waits; each
    hook counts only while the calling thread is armed. Under a sanitizer the allocator belongs
    to the sanitizer runtime, so allocations are seen through its malloc/free hooks instead and
    the lock hooks stay out of its way (locksWatched() is then false). */
namespace robustness
{

struct ProbeCounts
{
    long allocations = 0; ///< malloc, calloc, realloc, the aligned forms and every operator new
    long frees = 0;       ///< free and every operator delete of a non-null pointer
    long locks = 0;       ///< mutex, rwlock and spin locks and semaphore waits, allowed one aside

    bool clean() const noexcept { return allocations == 0 && frees == 0 && locks == 0; }
};

/** Starts counting on the calling thread. A lock whose mutex lives inside the object at
    allowedOwner (allowedOwnerSize bytes) is not counted: that is how the keyboard state's own
    lock, the one the audio path may take, is told apart from any other. */
void arm (const void* allowedOwner = nullptr, std::size_t allowedOwnerSize = 0) noexcept;

/** Stops counting and returns what happened since arm. */
ProbeCounts disarm() noexcept;

/** What the first counted event since the last arm was, with its call stack when the platform
    gives one. Empty when nothing was counted. Call it disarmed: it allocates. */
std::string firstViolation();

/** False only where no allocator hook could be installed. */
bool allocationsWatched() noexcept;

/** False under sanitizers, whose runtimes own the pthread functions. */
bool locksWatched() noexcept;

/** Arms for the lifetime of the object. */
class ScopedProbe
{
public:
    explicit ScopedProbe (const void* allowedOwner = nullptr,
                          std::size_t allowedOwnerSize = 0) noexcept
    {
        arm (allowedOwner, allowedOwnerSize);
    }

    ~ScopedProbe() { counts(); }

    /** Disarms (once) and returns the counts. */
    ProbeCounts counts() noexcept
    {
        if (! done)
        {
            result = disarm();
            done = true;
        }
        return result;
    }

private:
    ProbeCounts result;
    bool done = false;
};

} // namespace robustness
