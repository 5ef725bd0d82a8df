#include "bench/BenchSupport.h"
#include "engine/Wavetables.h"
#include "plugin/OrvaneProcessor.h"
#include "plugin/Presets.h"

#include <malloc.h>

/*  Heap in use is read from the C library's own books (mallinfo2: the bytes held in allocated
    chunks plus the large blocks it mapped), so allocations that bypass operator new, such as
    JUCE's HeapBlock, count too. Everything built once per process (the wavetables and the
    vector render's guarded copy of them, the constant tables, JUCE's singletons) is warmed up by
    a first instance and reported apart. */

namespace bench
{

namespace
{
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

double engineBytes (float rate)
{
    const double before = heapInUse();
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare (rate, blockSize);
    return heapInUse() - before;
}

double processorBytes (double rate)
{
    const double before = heapInUse();
    auto processor = std::make_unique<OrvaneProcessor>();
    processor->setPlayConfigDetails (0, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return heapInUse() - before;
}
} // namespace

HeapFigures measureHeap()
{
    HeapFigures figures;

    orvane::paramTable();
    orvane::presets();
    const double before = heapInUse();
    orvane::Wavetables::get();
    orvane::Wavetables::guarded();
    figures.tablesBytes = heapInUse() - before;

    // A first instance of each pays for whatever is built once per process.
    engineBytes (sampleRate);
    processorBytes (sampleRate);

    figures.engine48Bytes = engineBytes (48000.0f);
    figures.engine192Bytes = engineBytes (192000.0f);
    figures.processor48Bytes = processorBytes (48000.0);
    figures.processor192Bytes = processorBytes (192000.0);
    return figures;
}

} // namespace bench
