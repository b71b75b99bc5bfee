// The fixes' checks: an edit that would change the value is never made,
// and many are checked with one load a round, the faulty one found by
// halving.  (Each rule's own fix is tested through the module.)
#include <string>

#include <gtest/gtest.h>

#include "fixes.hpp"
#include "lint_rules.hpp"

namespace {

const std::string RUN = "header { } game \"G\" { installer { } run { ";

FixOptions everyFix()
{
    FixOptions options;
    for (const LintRule& r : lintRuleTable())
        if (r.fixable) options.rules.insert(r.name);
    return options;
}

std::string many()
{
    std::string text = RUN;
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        text += "e" + n + " \"C:\\temp" + n + "\" x" + n + " `date` ";
    }
    return text + "} }\n";
}

std::size_t fixesMade(const FixResult& r)
{
    std::size_t n = 0;
    for (const FixRound& round : r.rounds) n += round.made.size();
    return n;
}

}  // namespace

TEST(Fixes, AnEditThatWouldChangeTheValueIsNotMade)
{
    std::string text = RUN + "k \"\\t\" } }\n";
    FixOptions options = everyFix();
    options.amend = [](const std::string& data, FixEdit& e) {
        e.start = data.find("\"\\t\"");
        e.end = e.start + 4;
        e.replacement = "\"other\"";
    };
    FixResult r = fixDescription(text, options);
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(r.rounds.empty());
    EXPECT_TRUE(fixEdits(text, {{"escape-not-translated", 1, 46}}, options)[0] == std::nullopt);
    options.amend = nullptr;
    EXPECT_TRUE(fixEdits(text, {{"escape-not-translated", 1, 46}}, options)[0] != std::nullopt);
}

TEST(Fixes, ManyAreCheckedWithOneLoadARound)
{
    FixResult r = fixDescription(many(), everyFix());
    EXPECT_EQ(fixesMade(r), 600u);
    EXPECT_EQ(r.text.find('`'), std::string::npos);
    EXPECT_LE(r.loads, 4u);  // the value, and a load a round
}

TEST(Fixes, TheOneThatBreaksTheValueAmongManyIsTheOneLeft)
{
    FixOptions options = everyFix();
    options.amend = [](const std::string& data, FixEdit& e) {
        if (e.start >= 5 && data.compare(e.start - 5, 5, "x150 ") == 0)
            e.replacement = "\"other\"";
    };
    FixResult r = fixDescription(many(), options);
    EXPECT_EQ(fixesMade(r), 599u);
    std::size_t first = r.text.find("`date`");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.text.find("`date`", first + 1), std::string::npos);
    EXPECT_EQ(r.text.compare(first - 5, 5, "x150 "), 0);
}
