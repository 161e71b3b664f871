// The set of a folder's short names against a plain map of upper-cased
// names: adds, removals (which move the names after a hole back) and look-ups
// agree through a long random run in a small alphabet, so that names clash,
// differ only in case and crowd the same slots.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "imagetree/short_name_set.h"

namespace {

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(ShortNameSet, AgreesWithAPlainMapThroughAddsAndRemovals)
{
    std::mt19937 random(68);
    ShortNameSet set;
    std::map<std::string, int> reference;
    const std::string letters = "aAbB~1.\xC3\xA9";
    auto name = [&] {
        // Mostly short names; now and then one too long for a slot.
        const size_t length = random() % 8 == 0 ? 20 + random() % 12 : 1 + random() % 5;
        std::string text;
        for (size_t i = 0; i < length; ++i) text += letters[random() % letters.size()];
        return text;
    };
    for (int step = 0; step < 200000; ++step) {
        const std::string text = name();
        const std::string key = Upper(text);
        switch (random() % 3) {
        case 0:
            set.Add(text);
            ++reference[key];
            break;
        case 1:
            set.Remove(text);
            if (auto it = reference.find(key); it != reference.end() && --it->second == 0)
                reference.erase(it);
            break;
        default:
            ASSERT_EQ(set.Contains(text), reference.count(key) != 0) << step << " " << text;
        }
        if (step % 50000 == 0)
            set.Reserve(set.Size() + 1000);
    }
    ASSERT_EQ(set.Size(), reference.size());
    for (const auto& [key, count] : reference) {
        EXPECT_TRUE(set.Contains(key)) << key;
        for (int i = 0; i < count; ++i) set.Remove(key);
        EXPECT_FALSE(set.Contains(key)) << key;
    }
    EXPECT_EQ(set.Size(), 0u);
    set.Add("readme");
    EXPECT_TRUE(set.Contains("README"));
    set.Clear();
    EXPECT_FALSE(set.Contains("readme"));
}

}  // namespace
