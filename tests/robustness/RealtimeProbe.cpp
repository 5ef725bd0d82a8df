/*
 * Counts what the calling thread allocates, frees and locks between arm() and disarm(), by
 * standing in for the functions that do it. Each replacement reports to noteAllocation, noteFree
 * or noteLock, which lead to note() and the thread's own probe record, and then forwards to the
 * real function. disarm() hands back the counts but leaves the record in place, so
 * firstViolation() can still turn the first event and its stack into text until the next arm().
 * Under a sanitizer the second half of the code shrinks to two callbacks registered with its
 * runtime, and locks go uncounted.
 */
#include "RealtimeProbe.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_PROBE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Tested in a nested #if because a compiler without __has_feature could not parse the call, even
// behind a defined() check in the same condition.
#define ORVANE_PROBE_SANITIZED 1
#endif
#endif

#ifndef ORVANE_PROBE_SANITIZED
// Given a value in every build, so that locksWatched() can use it in an ordinary expression as
// well as in #if.
#define ORVANE_PROBE_SANITIZED 0
#endif

/*  Everything a hook touches is thread-local and trivially constructed, so a hook can run at any
    moment, on any thread, before or after main, even inside the C library's own start-up, without
    allocating or locking itself. Only the armed thread counts: the message thread and JUCE's
    timer threads are free to allocate while the audio path is watched. */

namespace
{
// The stack goes into a fixed array, so storing it needs no memory from the heap; deeper stacks
// keep their 48 innermost frames.
constexpr int maxFrames = 48;

struct ThreadProbe
{
    bool armed;
    bool busy; // inside a hook already: what the hook itself does is not the audio path's
    long allocations, frees, locks;
    // Half-open address range whose locks are not counted; begin equal to end means that no lock
    // is exempt.
    const char* allowedBegin;
    const char* allowedEnd;
    // Points at a string literal, so keeping it copies nothing. Null doubles as the sign that
    // nothing has been counted since arm().
    const char* firstKind;
    void* frames[maxFrames];
    int numFrames;
};

// Zero-initialised, so every thread starts disarmed and with no exempt range.
thread_local ThreadProbe probe{};

// The counter is a field of the calling thread's own probe, which is why a plain increment is
// enough without atomics.
void note (long& counter, const char* kind) noexcept
{
    if (! probe.armed || probe.busy)
        return;

    // Set before the stack is taken: if backtrace allocates or locks, those hooks come back here,
    // see busy and return, instead of counting themselves or recursing.
    probe.busy = true;
    ++counter;
    // Only the first event pays for a stack capture; later ones just raise their counter.
    if (probe.firstKind == nullptr)
    {
        probe.firstKind = kind;
#if ! ORVANE_PROBE_SANITIZED
        // Unwinding inside a sanitizer's allocator could re-enter it; elsewhere it is safe
        // because backtrace was warmed up (its one lazy allocation done) at start-up.
        probe.numFrames = backtrace (probe.frames, maxFrames);
#endif
    }
    probe.busy = false;
}

void noteAllocation (const char* kind) noexcept
{
    note (probe.allocations, kind);
}
void noteFree (const void* p, const char* kind) noexcept
{
    // Freeing null does nothing, so it is not an event.
    if (p != nullptr)
        note (probe.frees, kind);
}

// Turns one line of backtrace_symbols into a readable name. For "prog(_Z3foov+0x1a) [0x...]" the
// parenthesis is at 4 and the plus at 12, so seven characters from 5, "_Z3foov", are demangled to
// "foo()".
std::string demangledFrame (const char* line)
{
    // backtrace_symbols gives "binary(mangled+0x1a) [0x...]".
    std::string text (line);
    const auto open = text.find ('(');
    const auto plus = text.find ('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol reads "prog(+0x1a)", with the plus right after the parenthesis; the
    // raw line then says more than an empty name would.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;

    const auto mangled = text.substr (open + 1, plus - open - 1);
    int status = 0;
    char* readable = abi::__cxa_demangle (mangled.c_str(), nullptr, nullptr, &status);
    // Plain C names such as malloc do not demangle, and their line is returned as it came.
    if (status != 0 || readable == nullptr)
        return text;
    // __cxa_demangle returns a malloc'ed buffer that the caller owns, so the text is copied before
    // the buffer is freed.
    std::string result (readable);
    std::free (readable);
    return result;
}

#if ! ORVANE_PROBE_SANITIZED
// backtrace loads the unwinder on its first call, which allocates: get that over with before
// any thread is armed.
[[maybe_unused]] const int warmUp = []
{
    // Two frames are plenty, since the call matters only for loading the unwinder.
    void* frames[2];
    return backtrace (frames, 2);
}();
#endif
} // namespace

namespace robustness
{

// Arming again discards the earlier counts and first event. arm(), disarm() and firstViolation()
// must run on the same thread, because each sees only its own thread's record. The armed flag goes
// up last, once all other fields are reset.
void arm (const void* allowedOwner, std::size_t allowedOwnerSize) noexcept
{
    probe.allocations = probe.frees = probe.locks = 0;
    probe.allowedBegin = static_cast<const char*> (allowedOwner);
    // An owner at 0x1000 of 64 bytes exempts 0x1000 to 0x103f. A null owner gives an empty range
    // whatever size was passed.
    probe.allowedEnd = probe.allowedBegin + (allowedOwner != nullptr ? allowedOwnerSize : 0);
    probe.firstKind = nullptr;
    probe.numFrames = 0;
    probe.busy = false;
    probe.armed = true;
}

ProbeCounts disarm() noexcept
{
    probe.armed = false;
    // Filled by position, so the order must match the fields of ProbeCounts.
    return { probe.allocations, probe.frees, probe.locks };
}

std::string firstViolation()
{
    if (probe.firstKind == nullptr)
        return {};

    std::string text = probe.firstKind;
    if (probe.numFrames > 0)
    {
        // Returns null when it runs out of memory; the text then holds just the kind of event.
        if (char** lines = backtrace_symbols (probe.frames, probe.numFrames))
        {
            // The first frames are the probe's own hooks; inlining decides how many.
            for (int i = 0; i < probe.numFrames; ++i)
                text += "\n    " + demangledFrame (lines[i]);
            // The array and all its strings are one block, so this single call releases
            // everything.
            std::free (lines);
        }
    }
    return text;
}

bool allocationsWatched() noexcept
{
    return true;
}
bool locksWatched() noexcept
{
    return ! ORVANE_PROBE_SANITIZED;
}

} // namespace robustness

//==================================================================================================
#if ORVANE_PROBE_SANITIZED

// The sanitizer runtime owns malloc and operator new; it reports both through these hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*,
                                                                              std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onSanitizerMalloc (const volatile void*, std::size_t)
{
    // The runtime does not say which function was called, so the report can only use a general
    // name.
    noteAllocation ("allocation");
}
void onSanitizerFree (const volatile void* p)
{
    // The C-style cast also drops volatile, which static_cast may not do.
    noteFree ((const void*) p, "free");
}

// The variable exists for the sake of its initialiser, which registers both callbacks during
// static initialisation.
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
} // namespace

#else

//==================================================================================================
// The C allocation functions, forwarded to glibc's allocator under its internal names, which is
// how glibc documents replacing malloc. Every other libc function that allocates (strdup,
// fopen, ...) calls these through the interposable symbols, so it is seen too.
extern "C"
{
    // Calling these names directly avoids looking malloc up with dlsym, which may itself allocate
    // and so come back into the hook.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);

    // Like the other hooks, notes the call before forwarding it, so a request that fails is
    // counted too.
    void* malloc (std::size_t size)
    {
        noteAllocation ("malloc");
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation ("calloc");
        return __libc_calloc (count, size);
    }

    // Counts as one allocation whether the block grows in place or moves; giving up the old block
    // adds nothing to frees.
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation ("realloc");
        return __libc_realloc (p, size);
    }

    void* reallocarray (void* p, std::size_t count, std::size_t size)
    {
        std::size_t bytes = 0;
        // With 64-bit sizes, 2^61 elements of 8 bytes would wrap to 0. Such a request fails with
        // ENOMEM, leaves p valid and is not counted.
        if (__builtin_mul_overflow (count, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }
        // Goes through the hook above, which does the counting; noting it here as well would count
        // it twice.
        return realloc (p, bytes);
    }

    void free (void* p)
    {
        noteFree (p, "free");
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation ("memalign");
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation ("aligned_alloc");
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation ("posix_memalign");
        // Zero needs its own test because it passes the other two. With 8-byte pointers 16 is
        // accepted, 24 fails as no power of two, and 4 fails as no multiple of 8. Errors are
        // returned, not put in errno, and *result stays untouched.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
            return EINVAL;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        noteAllocation ("valloc");
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        noteAllocation ("pvalloc");
        return __libc_pvalloc (size);
    }
}

//==================================================================================================
// Every form of operator new and delete: counted under their own names, so a report says whether
// C++ code or a C library allocated.
namespace
{
// Forwards to __libc_malloc rather than malloc, so that one new is one event under its own name.
// Size 0 becomes 1 because operator new must return a non-null pointer even then.
void* newBlock (std::size_t size, const char* kind)
{
    noteAllocation (kind);
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* newAligned (std::size_t size, std::align_val_t alignment, const char* kind)
{
    noteAllocation (kind);
    if (void* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Reports failure by returning null, as the nothrow forms must, where newBlock throws.
void* newNoThrow (std::size_t size, const char* kind) noexcept
{
    noteAllocation (kind);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* newAlignedNoThrow (std::size_t size, std::align_val_t alignment, const char* kind) noexcept
{
    noteAllocation (kind);
    return __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size);
}

// Serves all forms of delete: glibc finds the block from its pointer alone, so size and alignment
// are not needed, and memory from __libc_memalign is freed the same way.
void deleteBlock (void* p, const char* kind) noexcept
{
    noteFree (p, kind);
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    return newBlock (size, "operator new");
}
// The library's default array form would forward to the scalar one, and the report would name the
// wrong operator.
void* operator new[] (std::size_t size)
{
    return newBlock (size, "operator new[]");
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return newNoThrow (size, "operator new (nothrow)");
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return newNoThrow (size, "operator new[] (nothrow)");
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return newAligned (size, alignment, "operator new (aligned)");
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return newAligned (size, alignment, "operator new[] (aligned)");
}
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return newAlignedNoThrow (size, alignment, "operator new (aligned, nothrow)");
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return newAlignedNoThrow (size, alignment, "operator new[] (aligned, nothrow)");
}

void operator delete (void* p) noexcept
{
    deleteBlock (p, "operator delete");
}
void operator delete[] (void* p) noexcept
{
    deleteBlock (p, "operator delete[]");
}
// Compilers may call the sized or the unsized form for the same kind of object, so both are
// replaced.
void operator delete (void* p, std::size_t) noexcept
{
    deleteBlock (p, "operator delete (sized)");
}
void operator delete[] (void* p, std::size_t) noexcept
{
    deleteBlock (p, "operator delete[] (sized)");
}
// Reached when a constructor throws inside a nothrow new expression, not from an ordinary delete.
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    deleteBlock (p, "operator delete (nothrow)");
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    deleteBlock (p, "operator delete[] (nothrow)");
}
void operator delete (void* p, std::align_val_t) noexcept
{
    deleteBlock (p, "operator delete (aligned)");
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    deleteBlock (p, "operator delete[] (aligned)");
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    deleteBlock (p, "operator delete (sized, aligned)");
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    deleteBlock (p, "operator delete[] (sized, aligned)");
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    deleteBlock (p, "operator delete (aligned, nothrow)");
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    deleteBlock (p, "operator delete[] (aligned, nothrow)");
}

//==================================================================================================
// Locks. The real functions are looked up on first use rather than in a static initialiser:
// libstdc++ and JUCE lock mutexes before this file's initialisers run, and a function-local
// static would itself take a lock to initialise.
namespace
{
// Finds the function that a lock hook stands in front of and remembers it. Two threads may both
// find the cache empty; they look up the same address and store it twice, which changes nothing.
template <typename Function>
Function realFunction (std::atomic<Function>& cache, const char* name) noexcept
{
    auto f = cache.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT starts the search after the object that contains this code; a default search
        // could find the hook itself, which would then call itself forever.
        f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        cache.store (f, std::memory_order_release);
    }
    return f;
}

void noteLock (const void* lockObject, const char* kind) noexcept
{
    const auto* address = static_cast<const char*> (lockObject);
    // Only the lock's address is compared: a lock embedded in the allowed object is exempt, one it
    // merely points to is counted.
    if (address >= probe.allowedBegin && address < probe.allowedEnd)
        return;
    note (probe.locks, kind);
}

using MutexFn = int (*) (pthread_mutex_t*);
using MutexTimedFn = int (*) (pthread_mutex_t*, const timespec*);
using RwFn = int (*) (pthread_rwlock_t*);
using SpinFn = int (*) (pthread_spinlock_t*);
using SemFn = int (*) (sem_t*);
using SemTimedFn = int (*) (sem_t*, const timespec*);

// Constant-initialised, so these hold null before any initialiser runs and a lock taken that early
// still finds its function.
std::atomic<MutexFn> realMutexLock{ nullptr }, realMutexTryLock{ nullptr };
std::atomic<MutexTimedFn> realMutexTimedLock{ nullptr };
std::atomic<RwFn> realReadLock{ nullptr }, realWriteLock{ nullptr };
std::atomic<RwFn> realTryReadLock{ nullptr }, realTryWriteLock{ nullptr };
std::atomic<SpinFn> realSpinLock{ nullptr }, realSpinTryLock{ nullptr };
std::atomic<SemFn> realSemWait{ nullptr }, realSemTryWait{ nullptr };
std::atomic<SemTimedFn> realSemTimedWait{ nullptr };
} // namespace

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        // Noted before the call, so the count does not depend on whether the lock was free, and
        // the exempt range is checked on the caller's own mutex.
        noteLock (m, "pthread_mutex_lock");
        return realFunction (realMutexLock, "pthread_mutex_lock") (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // An attempt counts even though it cannot block, and whether or not it gets the mutex.
        noteLock (m, "pthread_mutex_trylock");
        return realFunction (realMutexTryLock, "pthread_mutex_trylock") (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t)
    {
        noteLock (m, "pthread_mutex_timedlock");
        return realFunction (realMutexTimedLock, "pthread_mutex_timedlock") (m, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_rdlock");
        return realFunction (realReadLock, "pthread_rwlock_rdlock") (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_wrlock");
        return realFunction (realWriteLock, "pthread_rwlock_wrlock") (l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_tryrdlock");
        return realFunction (realTryReadLock, "pthread_rwlock_tryrdlock") (l);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        noteLock (l, "pthread_rwlock_trywrlock");
        return realFunction (realTryWriteLock, "pthread_rwlock_trywrlock") (l);
    }

    int pthread_spin_lock (pthread_spinlock_t* l)
    {
        // pthread_spinlock_t is a volatile type, so the cast is needed to pass its address as a
        // plain const void*.
        noteLock ((const void*) l, "pthread_spin_lock");
        return realFunction (realSpinLock, "pthread_spin_lock") (l);
    }

    int pthread_spin_trylock (pthread_spinlock_t* l)
    {
        noteLock ((const void*) l, "pthread_spin_trylock");
        return realFunction (realSpinTryLock, "pthread_spin_trylock") (l);
    }

    int sem_wait (sem_t* s)
    {
        // Waits on a semaphore count as locks, through the same exempt range as the mutexes.
        noteLock (s, "sem_wait");
        return realFunction (realSemWait, "sem_wait") (s);
    }

    int sem_trywait (sem_t* s)
    {
        noteLock (s, "sem_trywait");
        return realFunction (realSemTryWait, "sem_trywait") (s);
    }

    int sem_timedwait (sem_t* s, const timespec* t)
    {
        // The deadline is passed on unchanged; a wait that times out has been counted all the
        // same.
        noteLock (s, "sem_timedwait");
        return realFunction (realSemTimedWait, "sem_timedwait") (s, t);
    }
}

#endif
