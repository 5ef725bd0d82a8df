#include "common/ParamTable.h"
#include "plugin/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace
{
const orvane::ParamInfo* findRow (const char* id)
{
    for (int i = 0; i < orvane::numParams; ++i)
        if (std::strcmp (orvane::paramTable()[i].id, id) == 0)
            return &orvane::paramTable()[i];
    return nullptr;
}
} // namespace

TEST (PresetBank, HoldsItsInvariants)
{
    const auto& bank = orvane::presets();
    ASSERT_EQ (bank.size(), 50u);

    std::set<std::string> names;
    for (const auto& preset : bank)
    {
        SCOPED_TRACE (preset.name);
        ASSERT_NE (preset.name, nullptr);
        EXPECT_GT (std::strlen (preset.name), 0u);
        for (const char* c = preset.name; *c != 0; ++c)
            EXPECT_TRUE ((unsigned char) *c >= 0x20 && (unsigned char) *c < 0x7f);
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate name";

        std::set<std::string> seen;
        for (const auto& [id, value] : preset.values)
        {
            const auto* row = findRow (id);
            ASSERT_NE (row, nullptr) << id;
            EXPECT_TRUE (seen.insert (id).second) << "duplicate id " << id;
            EXPECT_GE (value, row->minValue) << id;
            EXPECT_LE (value, row->maxValue) << id;
            if (row->choices != nullptr)
                EXPECT_EQ (value, std::floor (value)) << id;
        }
    }

    EXPECT_STREQ (bank[0].name, "Init");
    EXPECT_STREQ (bank[0].category, "Init");
    EXPECT_TRUE (bank[0].values.empty());
}

TEST (PresetBank, IsGroupedByCategoryInBrowserOrder)
{
    const int expectedCounts[] = { 1, 6, 6, 7, 4, 4, 5, 4, 4, 5, 4 };
    const auto* categories = orvane::presetCategories();
    const auto& bank = orvane::presets();

    size_t index = 0;
    for (int c = 0; categories[c] != nullptr; ++c)
    {
        ASSERT_LT (c, 11);
        for (int k = 0; k < expectedCounts[c]; ++k, ++index)
        {
            ASSERT_LT (index, bank.size());
            EXPECT_STREQ (bank[index].category, categories[c]) << bank[index].name;
        }
    }
    EXPECT_EQ (index, bank.size());
}

TEST (PresetBank, ListLengthsMatchTheBank)
{
    struct Case
    {
        int program;
        const char* name;
        size_t pairs;
    };
    const Case cases[] = { { 1, "Cold Bass Machine", 23 }, { 19, "Ash Drone", 28 }, { 49, "Siren Tears", 14 } };

    size_t longest = 0;
    for (const auto& preset : orvane::presets())
        longest = std::max (longest, preset.values.size());
    EXPECT_EQ (longest, 28u);

    for (const auto& c : cases)
    {
        const auto& preset = orvane::presets()[(size_t) c.program];
        EXPECT_STREQ (preset.name, c.name);
        EXPECT_EQ (preset.values.size(), c.pairs) << c.name;
    }
}
