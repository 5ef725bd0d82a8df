#include "bench/BenchSupport.h"

#include <juce_events/juce_events.h>
#include <string>
#include <vector>

// Without arguments the run gives five repetitions of every scenario and shows their mean, median
// and spread; any flag given on the command line comes later and so overrides these.
int main (int argc, char** argv)
{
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
