#pragma once

#include "common/ParamTable.h"

#include <array>
#include <utility>
#include <vector>

/** The factory preset bank: short lists of parameter overrides on top of the table defaults. */

namespace orvane
{

/** One factory preset. Values are unnormalised, in each row's own unit (choice rows: the item index). */
struct Preset
{
    const char* name;
    const char* category;
    std::vector<std::pair<const char*, float>> values;
};

/** The eleven category names in browser order, ended by nullptr. */
const char* const* presetCategories() noexcept;

/** The 50 factory presets; the index is the program number. Built once, thread-safe, read-only. */
const std::vector<Preset>& presets();

/** All 66 values of factory preset `index` (the table default where the preset names none; a
    later entry for an id wins). The defaults for an index outside the bank. */
std::array<float, numParams> presetValues (int index);

} // namespace orvane
