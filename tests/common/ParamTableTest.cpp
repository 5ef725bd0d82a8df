/*
 * Walks the parameter table row by row, checking ids, sections, ranges and choice lists against
 * each other, then pins a few fixed positions in it.
 */
#include "common/ParamTable.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
int itemCount (const orvane::ParamInfo& row)
{
    // Items are joined by '|', so "A|B|C" has two bars and three items. The string must not be
    // null.
    return (int) std::count (row.choices, row.choices + std::strlen (row.choices), '|') + 1;
}
} // namespace

TEST (ParamTable, RowsAreConsistent)
{
    std::set<std::string> ids, sections;
    for (auto* s = orvane::sectionOrder(); *s != nullptr; ++s)
        sections.insert (*s);
    EXPECT_EQ (sections.size(), 12u);

    for (int i = 0; i < orvane::numParams; ++i)
    {
        const auto& row = orvane::paramTable()[i];
        SCOPED_TRACE (row.id);
        EXPECT_TRUE (ids.insert (row.id).second);
        EXPECT_TRUE (sections.count (row.section));
        EXPECT_LE (row.minValue, row.defaultValue);
        EXPECT_LE (row.defaultValue, row.maxValue);
        if (row.choices != nullptr)
        {
            // Choice values are indices from 0: three items need a maxValue of 2.
            EXPECT_EQ ((float) (itemCount (row) - 1), row.maxValue);
            EXPECT_STREQ (row.unit, "");
        }
        if (row.centre > 0.0f)
            EXPECT_TRUE (row.minValue < row.centre && row.centre < row.maxValue);
    }
    EXPECT_STREQ (orvane::paramTable()[0].id, "o1wave");
    EXPECT_STREQ (orvane::paramTable()[65].id, "volume");
    EXPECT_EQ (orvane::param::cutoff, 18);
}
