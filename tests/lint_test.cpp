// The linter over the parser core: its findings, and that it fails exactly
// as the parse fails, on every input (run under the sanitizers and valgrind).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "lint.hpp"
#include "vork_parse.hpp"

namespace {

// Turns each finding into "line:column rule" plus a newline, in the order lintDescription yields
// them. An ANTLR exception becomes one "ERROR ..." string of the same form as in parseText, so the
// two results compare directly.
std::string lintText(const std::string& source)
{
    MemoryInput input(source.data(), source.size());
    try {
        std::string out;
        for (const LintFinding& f : lintDescription(input, "t.vork"))
            out += std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.rule + "\n";
        return out;
    } catch (antlr::ANTLRException& e) {
        return "ERROR " + e.toString();
    }
}

// An empty string means the parse succeeded; the tree is released at once because only the outcome
// counts here.
std::string parseText(const std::string& source)
{
    try {
        VORK::release(parseDescription(source, "t.vork"));
        return "";
    } catch (antlr::ANTLRException& e) {
        return "ERROR " + e.toString();
    }
}

const char TRAPS[] =
    "header { name x a 1 a 2 }\n"
    "game \"G\" { exe_name a installer { volumename b } run {\n"
    "\tif not (c = d) { k `x` } if true { } v \"\\t\\101\\\\\" # vork-check: disable=nonsense\n"
    "volumename c exe_name d } }\n";

}  // namespace

TEST(Lint, EachRuleAtItsPlace)
{
    EXPECT_EQ(lintText(TRAPS),
              "1:10 header-name-replaced\n"
              "1:21 header-key-repeated\n"
              "2:12 exe-replaced\n"
              "2:35 volume-replaced\n"
              "3:12 not-dropped\n"
              "3:28 expansion-empty\n"
              "3:34 constant-condition\n"
              "3:49 escape-not-translated\n"
              "3:51 escape-not-translated\n"
              "3:61 bad-directive\n");
}

TEST(Lint, FailsExactlyAsTheParse)
{
    // The fixed seed makes every run try the same 2000 inputs, so a failure can be repeated.
    std::mt19937 rng(3);
    const std::string pieces[] = {"not ", "`", "\"", "\\", "# vork-check: disable=all\n",
                                  "/*", "*/", "(", ")", "{", "}", "if ", "\n", "\t", "\x01"};
    for (int i = 0; i < 2000; ++i) {
        std::string s = TRAPS;
        // The bound is drawn anew at each check: the first edit always happens, and a round ends
        // after four at most.
        for (int j = 0; j < 1 + static_cast<int>(rng() % 4); ++j) {
            // The position may equal the size, where erase removes nothing and insert appends.
            std::size_t at = rng() % (s.size() + 1);
            if (rng() % 2)
                s.erase(at, rng() % 6);
            else
                s.insert(at, pieces[rng() % (sizeof pieces / sizeof pieces[0])]);
        }
        std::string parsed = parseText(s);
        std::string linted = lintText(s);
        if (parsed.empty())
            EXPECT_EQ(linted.rfind("ERROR", 0), std::string::npos) << s;
        else
            EXPECT_EQ(linted, parsed) << s;
    }
}
