// The parser: file grammar, statements, conditions, if-blocks and failures.
#include <pthread.h>

#include <fstream>
#include <sstream>
#include <string>

#include <antlr/CommonToken.hpp>
#include <gtest/gtest.h>

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "standin.hpp"
#include "support.hpp"
#include "vork_parse.hpp"

namespace {

// A file whose run block holds body, starting on line 2.
std::string withRun(const std::string& body)
{
    // The newline before the closing braces keeps a line comment at the end of body from
    // swallowing them.
    return "header { } game \"G\" { installer { } run {\n" + body + "\n} }\n";
}

// The condition list of "if COND { }", as Python would print it.
std::string condition(const std::string& cond)
{
    std::istringstream in(withRun("if " + cond + " { }"));
    VORK::File* f = nullptr;
    try {
        // Only the parse is guarded: once it has returned, the tree belongs to this function and
        // must be released below.
        f = parseDescription(in, "t.vork");
    } catch (antlr::ANTLRException& e) {
        return "ERROR " + e.toString();
    }
    // The dump of an if-block is ['if', conditions, statements, line], so item 1 is the condition
    // list. The reference item() gives is borrowed, so the text has to be made before value is
    // dropped.
    PyObject* value = f->run_clause.at(0)->dumpPython();
    std::string text = standin::repr(standin::item(value, 1));
    Py_DecRef(value);
    VORK::release(f);
    return text;
}

TEST(Names, TableAndBounds)
{
    std::istringstream in("");
    VORKLexer lexer(in);
    VORKParser parser(lexer);
    const char* expected[] = {
        "<0>", "EOF", "<2>", "NULL_TREE_LOOKAHEAD", "\"header\"", "\"installer\"",
        "\"game\"", "\"if\"", "\"gamenote\"", "\"and\"", "\"or\"", "\"not\"", "\"true\"",
        "\"false\"", "\"contains\"", "\"run\"", "\"volumename\"", "\"exe_name\"", "WS_",
        "SL_COMMENT", "SH_COMMENT", "ML_COMMENT", "LBRACE", "RBRACE", "LCURLY", "RCURLY",
        "TILDA", "BOR", "DOT", "LT_", "GT", "LE", "GE", "EQ", "REGEX", "NE_COMP", "DIGIT",
        "NUMBER", "an identifier", "escape sequence", "a character literal",
        "a string literal", "a shell expansion"};
    // The 43 names sit at indexes 0 to 42, and the raw table ends with a null pointer at 43.
    ASSERT_EQ(parser.getNumTokens(), 43);
    for (int t = 0; t < 43; ++t) {
        EXPECT_STREQ(parser.getTokenName(t), expected[t]);
        EXPECT_STREQ(parser.getTokenNames()[t], expected[t]);
    }
    EXPECT_EQ(parser.getTokenNames()[43], nullptr);
    // getTokenName checks its argument at both ends and answers null for a number outside the
    // table, however far away it is.
    for (int t : {-1, -2, -1000, 43, 44, 1 << 30}) EXPECT_EQ(parser.getTokenName(t), nullptr) << t;
    EXPECT_FALSE(parser.getAST());
}

TEST(File, OverviewExample)
{
    // The expected text is in pprint's form with sorted keys, hence 'game' before 'header'. The
    // header gets its 'name' from the game string, and the 6 after the statement and after the
    // block is the source line of each.
    EXPECT_EQ(render("header { version 2 }\n"
                     "game \"Foo\" {\n"
                     "  exe_name \"foo.exe\"\n"
                     "  installer { gamenote \"Welcome\" }\n"
                     "  run {\n"
                     "    if lang = \"de\" { locale de }\n"
                     "  }\n"
                     "}\n"),
              "{'game': {'exe': 'foo.exe',\n"
              "          'general': [],\n"
              "          'installer': [['gamenote', 'Welcome']],\n"
              "          'run': [['if',\n"
              "                   [[7, 'lang', '=', 'de']],\n"
              "                   [['set', '', 'locale', 'de', 6]],\n"
              "                   6]],\n"
              "          'volume': ''},\n"
              " 'header': {'name': 'Foo', 'version': '2'}}");
}

TEST(File, SmallestAndHeader)
{
    EXPECT_EQ(render("header{}game\"G\"{installer{}run{}}"),
              "{'game': {'exe': '', 'general': [], 'installer': [], 'run': [], 'volume': ''},\n"
              " 'header': {'name': 'G'}}");
    // Later definitions win; the game string replaces a defined name.
    EXPECT_EQ(render("header { a 1 a 2 name x B 'c' } game \"The \\\"G\\\" \\101\" "
                     "{ installer { } run { } }"),
              "{'game': {'exe': '', 'general': [], 'installer': [], 'run': [], 'volume': ''},\n"
              " 'header': {'B': 'c', 'a': '2', 'name': 'The \"G\" 101'}}");
}

TEST(File, StatementsAndValues)
{
    // An exe_name in the installer block replaces the one before it, so b.exe wins over a.exe. The
    // volume ends up empty because the later `x` replaces 'v' and a shell expansion yields an
    // empty string. Booleans are lowered (TRUE to 'true'), while identifiers such as Key and Value
    // keep their case.
    EXPECT_EQ(render("header { }\n"
                     "game \"G\" {\n"
                     "  exe_name a.exe  volumename 'v'\n"
                     "  k1 TRUE k2 False k3 -1.5 k4 `date` k5 \"s\"\n"
                     "  installer { exe_name b.exe gamenote 7 }\n"
                     "  run { volumename `x` Key Value }\n"
                     "}\n"),
              "{'game': {'exe': 'b.exe',\n"
              "          'general': [['set', '', 'k1', 'true', 4],\n"
              "                      ['set', '', 'k2', 'false', 4],\n"
              "                      ['set', '', 'k3', '-1.5', 4],\n"
              "                      ['set', '', 'k4', '', 4],\n"
              "                      ['set', '', 'k5', 's', 4]],\n"
              "          'installer': [['gamenote', '7']],\n"
              "          'run': [['set', '', 'Key', 'Value', 6]],\n"
              "          'volume': ''},\n"
              " 'header': {'name': 'G'}}");
}

// One input and the exact text it must give, either a dump or an "ERROR ..." line. It serves the
// parameterized conditions and the table in FileStructure.
struct Case {
    const char* input;
    const char* expected;
};

class Conditions : public ::testing::TestWithParam<Case> {};

TEST_P(Conditions, BecomePostfixLists)
{
    EXPECT_EQ(condition(GetParam().input), GetParam().expected);
}

// Operands come before their operator. In "x = 1 or y = 2 and z = 3" the three comparisons are
// followed by [2] for the and, then [3] for the or, so and binds tighter. Parentheses stay in the
// list as [5] and [6] around their content. A not leaves no entry: "not a >= 10" gives the same
// list as "a >= 10".
INSTANTIATE_TEST_SUITE_P(WorkedExamples, Conditions, ::testing::Values(
    Case{"a = b and (c != d or true)",
         "[[7, 'a', '=', 'b'], [5], [7, 'c', '!=', 'd'], [1], [3], [6], [2]]"},
    Case{"x = 1 or y = 2 and z = 3",
         "[[7, 'x', '=', '1'], [7, 'y', '=', '2'], [7, 'z', '=', '3'], [2], [3]]"},
    Case{"x = 1 and y = 2 and z = 3",
         "[[7, 'x', '=', '1'], [7, 'y', '=', '2'], [2], [7, 'z', '=', '3'], [2]]"},
    Case{"(x = 1 or y = 2) and z = 3",
         "[[5], [7, 'x', '=', '1'], [7, 'y', '=', '2'], [3], [6], [7, 'z', '=', '3'], [2]]"},
    Case{"not (a contains b)", "[[5], [7, 'a', 'contains', 'b'], [6]]"},
    Case{"not a >= 10", "[[7, 'a', '>=', '10']]"},
    Case{"true", "[[1]]"},
    Case{"false or TRUE", "[[0], [1], [3]]"},
    Case{"True = x", "[[7, 'true', '=', 'x']]"},
    Case{"Version CONTAINS beta", "[[7, 'Version', 'contains', 'beta']]"}), NameByInput());

// Operators are recognized in any mix of cases here (Or, AND, NOT). A boolean word beside a
// comparison operator is an operand, so false appears as the string 'false'; standing alone it
// becomes [0].
INSTANTIATE_TEST_SUITE_P(Operands, Conditions, ::testing::Values(
    Case{"(true)", "[[5], [1], [6]]"},
    Case{"a < 1 Or b > 2 AND NOT c <= 'x'",
         "[[7, 'a', '<', '1'], [7, 'b', '>', '2'], [7, 'c', '<=', 'x'], [2], [3]]"},
    Case{"\"s\" =~ `e` and -1.5 != false",
         "[[7, 's', '=~', ''], [7, '-1.5', '!=', 'false'], [2]]"},
    Case{"((false))", "[[5], [5], [0], [6], [6]]"}), NameByInput());

// The condition starts at column 4, after "if ", so in "a = b c = d" the second c is at 4 + 6 =
// 10. An operand with no comparison operator after it is reported at the operand itself, as in "a
// ~ b". In "a == b" the first = is accepted and the second, at column 7, is the unexpected token.
// The messages call the parenthesis RBRACE and the curly brace LCURLY.
INSTANTIATE_TEST_SUITE_P(Failures, Conditions, ::testing::Values(
    Case{"a", "ERROR t.vork:2:4: unexpected token: a"},
    Case{"5", "ERROR t.vork:2:4: unexpected token: 5"},
    Case{"\"lit\"", "ERROR t.vork:2:4: unexpected token: lit"},
    Case{"`exp`", "ERROR t.vork:2:4: unexpected token: exp"},
    Case{"true x = 1", "ERROR t.vork:2:4: unexpected token: true"},
    Case{"not not a = b", "ERROR t.vork:2:8: unexpected token: not"},
    Case{"a == b", "ERROR t.vork:2:7: unexpected token: ="},
    Case{"a ~ b", "ERROR t.vork:2:4: unexpected token: a"},
    Case{"a | b", "ERROR t.vork:2:4: unexpected token: a"},
    Case{"", "ERROR t.vork:2:5: unexpected token: {"},
    Case{"a = b c = d", "ERROR t.vork:2:10: expecting LCURLY, found 'c'"},
    Case{"(a = b", "ERROR t.vork:2:11: expecting RBRACE, found '{'"},
    Case{"a = b and", "ERROR t.vork:2:14: unexpected token: {"}), NameByInput());

TEST(IfBlocks, NestingOrderAndLines)
{
    std::istringstream in(withRun("if\n a = b\n {\n x 1\n if true { }\n gamenote n\n y 2 }\n"
                                  "IF false {}"));
    VORK::File* f = parseDescription(in, "t.vork");
    // The asserted size protects the two index accesses that follow.
    ASSERT_EQ(f->run_clause.size(), 2u);
    PyObject* value = f->run_clause[0]->dumpPython();
    EXPECT_EQ(standin::repr(value),
              "['if', [[7, 'a', '=', 'b']], [['set', '', 'x', '1', 5], ['if', [[1]], [], 6], "
              "['gamenote', 'n'], ['set', '', 'y', '2', 8]], 2]");
    Py_DecRef(value);
    EXPECT_EQ(f->run_clause[1]->getLine(), 9);
    VORK::release(f);
}

TEST(Errors, FileStructure)
{
    // The table covers the fixed order of the sections: header, game, installer, general lines
    // only before the installer, then run and the end of the file. One entry succeeds, to show
    // that comments after the last brace are accepted.
    const Case cases[] = {
        {"", "ERROR t.vork:1:1: expecting \"header\", found ''"},
        {"header { gamenote x } game \"G\" { installer { } run { } }",
         "ERROR t.vork:1:10: expecting RCURLY, found 'gamenote'"},
        {"header { } game G { installer { } run { } }",
         "ERROR t.vork:1:17: expecting a string literal, found 'G'"},
        {"header { } game \"G\" { installer { } x 1 run { } }",
         "ERROR t.vork:1:37: expecting \"run\", found 'x'"},
        {"header { } game \"G\" { run { } installer { } }",
         "ERROR t.vork:1:23: expecting \"installer\", found 'run'"},
        {"header { } game \"G\" { installer { } run { } } x",
         "ERROR t.vork:1:47: expecting EOF, found 'x'"},
        {"header { } game \"G\" { installer { gamenote } } run { } }",
         "ERROR t.vork:1:44: unexpected token: }"},
        {"header { } game \"G\" { installer { ( } run { } }",
         "ERROR t.vork:1:35: expecting RCURLY, found '('"},
        {"header { } game \"G\" { installer { } run { if",
         "ERROR t.vork:1:45: unexpected end of file"},
        {"header { } game \"G\" { installer { } run { } }\n# trailing\n/* ok */ // fine\n",
         "{'game': {'exe': '', 'general': [], 'installer': [], 'run': [], 'volume': ''},\n"
         " 'header': {'name': 'G'}}"},
        {"header { } game \"G\" { installer { } run { $ } }",
         "ERROR t.vork:1:43: unexpected char: '$'"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.input), c.expected) << c.input;
}

// Inside an if-block there is no file to record these lines on.
TEST(Errors, ExeAndVolumeLinesInsideIfBlocks)
{
    // The message keeps the spelling of the source, EXE_NAME in capitals, although the keyword is
    // matched without regard to case.
    EXPECT_EQ(render(withRun("if true {\n  EXE_NAME x }")),
              "ERROR t.vork:3:3: unexpected token: EXE_NAME");
    EXPECT_EQ(render(withRun("if true { if false { volumename x } }")),
              "ERROR t.vork:2:22: unexpected token: volumename");
}

// Builds ifs nested if-blocks, the innermost with groups parentheses around its comparison. The
// outer ones each take a line of their own, so the innermost if is on line ifs + 1 of the whole
// file. There is always an innermost if, so ifs should be at least 1.
std::string nested(int ifs, int groups)
{
    std::string s;
    for (int i = 0; i < ifs - 1; ++i) s += "if true {\n";
    s += "if ";
    for (int i = 0; i < groups; ++i) s += "(";
    s += "a = b";
    for (int i = 0; i < groups; ++i) s += ")";
    s += " { x 1 }\n";
    for (int i = 0; i < ifs - 1; ++i) s += "}\n";
    return withRun(s);
}

TEST(Nesting, TwoHundredLevelsStillParse)
{
    // If-blocks and parentheses draw on one shared limit: each pair adds up to exactly 200.
    for (auto [ifs, groups] : {std::pair{200, 0}, {1, 199}, {150, 50}}) {
        // rfind with position 0 looks for a match at the very start only, so this asks whether the
        // text begins with "ERROR".
        std::string text = render(nested(ifs, groups));
        EXPECT_EQ(text.rfind("ERROR", 0), std::string::npos) << ifs << " " << groups << text;
    }
    // Siblings do not add up.
    std::string wide = "(a = b)";
    // This makes 501 groups side by side, well over the limit if closing a group did not give its
    // level back.
    for (int i = 0; i < 500; ++i) wide += " and (a = b)";
    EXPECT_EQ(condition(wide).rfind("ERROR", 0), std::string::npos);
}

TEST(Nesting, DeeperFailsAtTheToken)
{
    EXPECT_EQ(render(nested(201, 0)), "ERROR t.vork:202:1: nesting deeper than 200 levels");
    EXPECT_EQ(render(nested(1, 200)), "ERROR t.vork:2:203: nesting deeper than 200 levels");
    EXPECT_EQ(render(nested(150, 51)), "ERROR t.vork:151:54: nesting deeper than 200 levels");
}

// Far too deep input fails cleanly, also on a small stack.
void* parseDeep(void* result)
{
    // Has the signature of a thread start routine, so the result goes back through the pointer and
    // the return value carries nothing. The main thread calls it directly with the same kind of
    // pointer.
    auto* out = static_cast<std::string*>(result);
    std::string parens = withRun("if " + std::string(100000, '(') + " { }");
    std::string ifs;
    for (int i = 0; i < 100000; ++i) ifs += "if true {";
    *out = render(parens) + "\n" + render(withRun(ifs));
    return nullptr;
}

TEST(Nesting, HugeDepthOnMainThreadAndSmallStack)
{
    // The first error is the 200th parenthesis, at column 3 + 200. The second is the 201st if, at
    // column 200 * 9 + 1 = 1801.
    const std::string expected =
        "ERROR t.vork:2:203: nesting deeper than 200 levels\n"
        "ERROR t.vork:2:1801: nesting deeper than 200 levels";
    std::string main;
    parseDeep(&main);
    EXPECT_EQ(main, expected);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // One mebibyte of stack: recursion that followed the input down 100000 levels would be likely
    // to overrun it.
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    std::string small;
    // An assertion is needed here, since joining a thread that was never created is undefined.
    ASSERT_EQ(pthread_create(&thread, &attr, parseDeep, &small), 0);
    // The join has to come before small is read, because the other thread writes it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(small, expected);
}

// Every prefix of a rich file that stops before its last brace fails, and
// releases what it had built; the leak checker of the sanitizer run watches.
TEST(Errors, EveryTruncationFailsCleanly)
{
    std::ifstream demo(VORK_EXAMPLE);
    std::stringstream buffer;
    buffer << demo.rdbuf();
    const std::string source = buffer.str();
    // If the example could not be opened, source would be empty and the loop would check next to
    // nothing.
    ASSERT_GT(source.size(), 500u);
    // The length of the shortest prefix that holds the last closing brace. Every shorter cut must
    // fail and every longer one must parse, so the example may have only blanks and comments after
    // that brace, and no brace in those comments.
    const std::size_t complete = source.rfind('}') + 1;
    for (std::size_t cut = 0; cut <= source.size(); ++cut) {
        bool failed = render(source.substr(0, cut)).rfind("ERROR", 0) == 0;
        EXPECT_EQ(failed, cut < complete) << "cut at " << cut;
    }
}

}  // namespace
