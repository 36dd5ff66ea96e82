// Version order as the updater offers releases: the precedence chain of the
// semantic-version rules, then build metadata by the same identifier rules
// with none lowest; and the texts that are not versions at all.
#include "platform/update/semantic_version.h"

#include <gtest/gtest.h>

namespace quenmarrow::platform::update {
namespace {

TEST(SemanticVersion, OrdersByPrecedenceThenBuild) {
    // Each strictly before the next.
    const std::vector<std::string> chain = {
        "0.2.0",
        "0.2.0+1",
        "0.2.0+1.a",
        "0.2.0+2",
        "0.2.0+10",
        "0.2.0+b",
        "0.2.1",
        "0.10.0-0",
        "0.10.0-alpha",
        "0.10.0-alpha.1",
        "0.10.0-alpha.beta",
        "0.10.0-beta",
        "0.10.0-beta.2",
        "0.10.0-beta.11",
        "0.10.0-rc.1",
        "0.10.0",
        "1.0.0",
        "2.0.0",
        "10.0.0",
        "18446744073709551616.0.0",  // past 64 bits
        "18446744073709551617.0.0",
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        auto a = parse_semantic_version(chain[i]);
        ASSERT_TRUE(a) << chain[i];
        EXPECT_EQ(compare_versions(*a, *a), 0) << chain[i];
        for (std::size_t j = i + 1; j < chain.size(); ++j) {
            auto b = parse_semantic_version(chain[j]);
            ASSERT_TRUE(b) << chain[j];
            EXPECT_LT(compare_versions(*a, *b), 0) << chain[i] << " < " << chain[j];
            EXPECT_GT(compare_versions(*b, *a), 0) << chain[j] << " > " << chain[i];
        }
    }
    // Leading zeros are allowed in build identifiers and compare by value.
    EXPECT_EQ(compare_versions(*parse_semantic_version("1.0.0+01"), *parse_semantic_version("1.0.0+1")), 0);
}

TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
    for (std::string text :
         std::vector<std::string>{"",          "1",        "1.0",         "1.0.0.0",
                                  "v1.0.0",    "01.0.0",   "1.00.0",      "1.0.0-",
                                  "1.0.0+",    "1.0.0-01", "1.0.0-a..b",  "1.0.0+a..b",
                                  "1.0.0-a_b", "1.0.0 ",   " 1.0.0",      "1.0.0-\xc3\xa9",
                                  "-1.0.0",    "1.-0.0",   "1.0.0-a+b+c", std::string("1.0.0\0", 6),
                                  "0x1.0.0"})
        EXPECT_FALSE(parse_semantic_version(text)) << text;
    auto version = parse_semantic_version("1.2.3-rc.1-x+build.007");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1-x"}));
    EXPECT_EQ(version->build, (std::vector<std::string>{"build", "007"}));
}

}  // namespace
}  // namespace quenmarrow::platform::update
