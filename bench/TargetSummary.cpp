/*
 * Prints the benchmark library's own console table and, while the runs pass through, keeps one
 * figure for each run name. When the library calls Finalize, those names are looked up again and
 * turned into target, comparison and spread lines. The names are the only link between a benchmark
 * and its line, so renaming a benchmark makes its line disappear without an error, and a filtered
 * run prints just what it measured. The heap figures don't come from runs; they are handed in when
 * the reporter is made.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <unistd.h>

/*  After the usual table, the figures the engine is held to, read from the medians of the
    repetitions (or from the single runs when there are none). A target line says "ok" or
    "MISSED"; the shape lines (per-voice cost, the fade, block sizes) give their spread. */

namespace bench
{

namespace
{
struct Figure
{
    // A counter absent from a run leaves its figure at zero, which a target line then shows as
    // 0.0x and MISSED.
    double xRealtime = 0.0, nsPerSample = 0.0;
};

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    // Colour codes go out only when standard output is a terminal, so a piped or redirected table
    // stays plain text.
    explicit SummaryReporter (const HeapFigures& heapFigures)
        : ConsoleReporter (isatty (STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular),
          heap (heapFigures)
    {
    }

    void ReportRuns (const std::vector<Run>& reports) override
    {
        // The counters arrive as finished values; without their rate flags the table shows them
        // as plain numbers instead of appending "/s" and "s" to them.
        auto shown = reports;
        for (auto& run : shown)
            for (auto& [name, counter] : run.counters)
                counter.flags = benchmark::Counter::kDefaults;
        ConsoleReporter::ReportRuns (shown);

        for (const auto& run : reports)
        {
            if (run.error_occurred)
                continue;
            // With five repetitions the library hands over five iteration runs, which isSingle
            // turns away, and several aggregates, of which only the median is kept.
            const bool isMedian =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool isSingle = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (! (isMedian || isSingle))
                continue;

            Figure f;
            if (const auto it = run.counters.find ("xRealtime"); it != run.counters.end())
                f.xRealtime = it->second.value;
            if (const auto it = run.counters.find ("ns/sample"); it != run.counters.end())
                f.nsPerSample = it->second.value;
            // The run name carries no aggregate suffix, so a median and a single run are stored
            // under the same key.
            const auto name = run.run_name.str();
            // Must be tested before the map gets the name below. A name reported again replaces
            // its figure but keeps its place.
            if (figures.find (name) == figures.end())
                order.push_back (name);
            figures[name] = f;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nTargets (48 kHz, 512-sample blocks, one thread; medians)\n";

        target (out, "Idle, Init effects", "Idle/Init", 150.0);
        target (out, "Init, 12 held notes", "Init/notes:12", 45.0);
        if (const auto* mpe = find ("Init/notes:12/mpe"))
            if (const auto* off = find ("Init/notes:12"))
                info (out, "Init, 12 held notes, MPE on / off",
                      times (mpe->xRealtime) + " / " + times (off->xRealtime));
        presetsTarget (out, 25.0);
        target (out, "Worst case", "WorstCase", 12.0);

        // The comparison uses exact bytes, the text two decimals: 8388607 bytes prints as 8.00 MiB
        // and is still ok.
        const double limitBytes = 8.0 * 1024.0 * 1024.0;
        line (out, "Heap, one prepared processor, 48 kHz", mib (heap.processor48Bytes) + " MiB",
              "< 8 MiB", heap.processor48Bytes < limitBytes);
        info (out, "Heap, one prepared processor, 192 kHz", mib (heap.processor192Bytes) + " MiB");
        info (out, "Heap, bare engine, 48 / 192 kHz",
              mib (heap.engine48Bytes) + " / " + mib (heap.engine192Bytes) + " MiB");
        info (out, "Shared wavetables (two copies), once per process",
              mib (heap.tablesBytes) + " MiB");

        perVoice (out);
        // The first fade segment still has the voices releasing; the spread is over the tail.
        spread (out, "Fade tail with FTZ, ns/sample", "Fade/FTZ/", 1);
        spread (out, "Fade tail without FTZ, ns/sample", "Fade/noFTZ/", 1);
        spread (out, "Init 12 notes, ns/sample by block size", "InitBlock/notes:12/", 0);
        out.flush();
    }

private:
    static std::string mib (double bytes)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.2f", bytes / (1024.0 * 1024.0));
        return text;
    }

    // Rounds for display only; the verdicts compare the unrounded value, so 149.96 against a goal
    // of 150 reads 150.0x and MISSED.
    static std::string times (double x)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.1fx", x);
        return text;
    }

    static void line (std::ostream& out,
                      const std::string& what,
                      const std::string& figure,
                      const std::string& goal,
                      bool met)
    {
        // The widths are minimums: a longer label shifts its columns. Text beyond 255 characters
        // is cut, and the newline goes with it.
        char text[256];
        std::snprintf (text, sizeof (text), "  %-44s %14s  %-10s %s\n", what.c_str(),
                       figure.c_str(), goal.c_str(), met ? "ok" : "MISSED");
        out << text;
    }

    static void info (std::ostream& out, const std::string& what, const std::string& figure)
    {
        char text[256];
        std::snprintf (text, sizeof (text), "  %-44s %14s\n", what.c_str(), figure.c_str());
        out << text;
    }

    // Null means that the benchmark was not run, which callers answer by leaving out their line.
    const Figure* find (const std::string& name) const
    {
        const auto it = figures.find (name);
        return it == figures.end() ? nullptr : &it->second;
    }

    void
    target (std::ostream& out, const std::string& what, const std::string& name, double goal) const
    {
        if (const auto* f = find (name))
            line (out, what, times (f->xRealtime), ">= " + times (goal), f->xRealtime >= goal);
    }

    // The goal holds for all presets: rates of 40, 31.5 and 27 against 25 name the one at 27 and
    // print ok.
    void presetsTarget (std::ostream& out, double goal) const
    {
        std::string slowest;
        double lowest = 1.0e30;
        int count = 0, below = 0;
        for (const auto& [name, f] : figures)
            if (name.rfind ("Preset/", 0) == 0)
            {
                ++count;
                below += f.xRealtime < goal ? 1 : 0;
                if (f.xRealtime < lowest)
                {
                    lowest = f.xRealtime;
                    // Drops the seven characters of "Preset/".
                    slowest = name.substr (7);
                }
            }
        if (count == 0)
            return;
        line (out, "Slowest of " + std::to_string (count) + " presets (" + slowest + ")",
              times (lowest), ">= " + times (goal), below == 0);
    }

    void perVoice (std::ostream& out) const
    {
        const auto* one = find ("Init/notes:1");
        const auto* six = find ("Init/notes:6");
        const auto* twelve = find ("Init/notes:12");
        if (one == nullptr || six == nullptr || twelve == nullptr)
            return;
        // The difference between two runs cancels the cost that doesn't depend on voices. With
        // 100, 350 and 710 ns at 1, 6 and 12 notes this gives 250 / 5 = 50 and 360 / 6 = 60.
        const double first = (six->nsPerSample - one->nsPerSample) / 5.0;
        const double second = (twelve->nsPerSample - six->nsPerSample) / 6.0;
        char text[64];
        std::snprintf (text, sizeof (text), "%.1f / %.1f ns", first, second);
        info (out, "Init, ns/sample per voice (notes 1-6 / 6-12)", text);
    }

    /** The figures of every run named prefix..., and the spread of all but the first `skip`. */
    void
    spread (std::ostream& out, const std::string& what, const std::string& prefix, int skip) const
    {
        std::string list;
        double lo = 1.0e30, hi = 0.0;
        int index = 0;
        // Walks the reported order, because the map would sort "notes:12" ahead of "notes:6".
        for (const auto& name : order)
            if (name.rfind (prefix, 0) == 0)
            {
                const auto& f = figures.at (name);
                // The index moves on matching names only, so skip counts within this prefix.
                const bool counts = index++ >= skip;
                char text[64];
                std::snprintf (text, sizeof (text), "%s%s %.1f", list.empty() ? "" : ", ",
                               name.substr (prefix.size()).c_str(), f.nsPerSample);
                list += text;
                if (counts)
                {
                    lo = std::min (lo, f.nsPerSample);
                    hi = std::max (hi, f.nsPerSample);
                }
            }
        if (list.empty())
            return;
        char ratio[32];
        // With skip 1, figures of 90, 40, 42 and 50 are all listed, but the ratio is 50 / 40 =
        // 1.25.
        std::snprintf (ratio, sizeof (ratio), "max/min %.2f", hi / lo);
        info (out, what, ratio);
        out << "      " << list << "\n";
    }

    HeapFigures heap;
    std::map<std::string, Figure> figures;
    std::vector<std::string> order; ///< names as they were reported
};
} // namespace

std::unique_ptr<benchmark::BenchmarkReporter> makeSummaryReporter (const HeapFigures& heap)
{
    return std::make_unique<SummaryReporter> (heap);
}

} // namespace bench
