#include "bench/BenchSupport.h"
#include "plugin/OrvaneProcessor.h"
#include "tests/support/RawState.h"

#include <string>

/*  How long a host's thread waits while Orvane takes a state, from an ordinary one to the
    hostile shapes a corrupt song file can hold: each should load or be refused in well under
    50 ms. The last one is the framework's own part of a VST3 load, the wrapper's trailer. */

namespace bench
{

namespace
{
juce::MemoryBlock ordinaryState()
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setCurrentProgram (13);
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

juce::MemoryBlock deepNesting()
{
    std::string text = "<Orvane>";
    for (int i = 0; i < 10000; ++i)
        text += "<a>";
    for (int i = 0; i < 10000; ++i)
        text += "</a>";
    return fixtures::rawStateBlob (text + "</Orvane>");
}

juce::MemoryBlock manyNodes()
{
    std::string text = "<Orvane>";
    while (text.size() < 3'600'000)
        text += "<PARAM id=\"cutoff\" value=\"440\"/>";
    text += "</Orvane>";
    return fixtures::rawStateBlob (text);
}

// An ordinary state's text four times over, under a length field that claims 2 GB.
juce::MemoryBlock repeatedChunks()
{
    const auto ordinary = ordinaryState();
    const std::string text ((const char*) ordinary.getData() + 8, ordinary.getSize() - 9);
    std::string repeated;
    while (repeated.size() < 4800)
        repeated += text;
    return fixtures::rawStateBlob (repeated.substr (0, 4800), 0x7fffffff);
}

void loadState (benchmark::State& state, const juce::MemoryBlock& blob)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    for (auto _ : state)
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
}

// The bytes the VST3 wrapper hands to the framework's tree reader when a trailer's size field is
// mangled: a type name, then a property count of two billion over a stream of 4.8 KB.
void readWrapperTrailer (benchmark::State& state)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (0x7fffffff);
    while (out.getDataSize() < 4800)
        out.writeByte (0x20);
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (out.getData(), out.getDataSize()));
}
} // namespace

void registerStateBenchmarks()
{
    static const auto ordinary = ordinaryState();
    static const auto deep = deepNesting();
    static const auto nodes = manyNodes();
    static const auto chunks = repeatedChunks();

    benchmark::RegisterBenchmark ("State/Load/Ordinary", loadState, ordinary)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("State/Load/Nested10000Deep", loadState, deep)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("State/Load/ManyNodes3.6MB", loadState, nodes)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("State/Load/RepeatedChunksLongLength", loadState, chunks)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("State/Vst3TrailerTreeRead", readWrapperTrailer)->Unit (benchmark::kMillisecond);
}

} // namespace bench
