#include "bench/BenchSupport.h"
#include "effects/quillhaven/Dispatch.h"

#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Without arguments the run gives five repetitions of every scenario and shows their mean, median
// and spread; any flag given on the command line comes later and so overrides these.
// --simd=sse2|avx2|avx512 (or neon) times the kernels on that instruction set instead of the
// fastest this machine runs, so the paths can be compared side by side.
int main (int argc, char** argv)
{
    using quillhaven::simd::Path;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--simd=", 7) != 0)
            continue;
        bool isKnown = false;
        for (const Path path : quillhaven::simd::allPaths)
            if (std::strcmp (argv[i] + 7, quillhaven::simd::name (path)) == 0)
            {
                isKnown = true;
                if (! quillhaven::simd::usePath (path))
                {
                    std::fprintf (stderr, "orvane_bench: this machine cannot run %s\n", argv[i] + 7);
                    return 2;
                }
            }
        if (! isKnown)
        {
            std::fprintf (stderr, "orvane_bench: unknown instruction set in %s\n", argv[i]);
            return 2;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    std::printf ("Kernels on %s\n", quillhaven::simd::name (quillhaven::simd::activePath()));

    std::vector<std::string> defaults{ "--benchmark_repetitions=5",
                                       "--benchmark_report_aggregates_only=true",
                                       "--benchmark_min_time=0.25" };
    std::vector<char*> args{ argv[0] };
    for (auto& flag : defaults)
        args.push_back (flag.data());
    for (int i = 1; i < argc; ++i)
        args.push_back (argv[i]);
    int count = (int) args.size();

    benchmark::Initialize (&count, args.data());
    if (benchmark::ReportUnrecognizedArguments (count, args.data()))
        return 1;

    // The processor, measured for its heap, wants a message manager as in any host.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto heap = bench::measureHeap();

    bench::registerEngineBenchmarks();
    bench::registerEffectBenchmarks();
    bench::registerStateBenchmarks();

    const auto reporter = bench::makeSummaryReporter (heap);
    benchmark::RunSpecifiedBenchmarks (reporter.get());
    benchmark::Shutdown();
    return 0;
}
