// The lexer: token numbering, keywords, numbers, literals, layout,
// positions and every failure.
#include <climits>
#include <clocale>
#include <cstring>
#include <sstream>

#include <antlr/MismatchedCharException.hpp>
#include <antlr/NoViableAltForCharException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>
#include <gtest/gtest.h>

#include "VORKLexer.hpp"
#include "chunk_input.hpp"
#include "support.hpp"

namespace {

using T = VORKTokenTypes;
const int END = antlr::Token::EOF_TYPE;

// Pins the numbers, not just the names: the other tests write keyword types as plain numbers, such
// as 4 for header.
TEST(Vocabulary, NumbersFollowTheTable)
{
    const int numbers[] = {
        T::LITERAL_header, T::LITERAL_installer, T::LITERAL_game, T::LITERAL_if,
        T::LITERAL_gamenote, T::LITERAL_and, T::LITERAL_or, T::LITERAL_not,
        T::LITERAL_true, T::LITERAL_false, T::LITERAL_contains, T::LITERAL_run,
        T::LITERAL_volumename, T::LITERAL_exe_name, T::WS_, T::SL_COMMENT,
        T::SH_COMMENT, T::ML_COMMENT, T::LBRACE, T::RBRACE, T::LCURLY, T::RCURLY,
        T::TILDA, T::BOR, T::DOT, T::LT_, T::GT, T::LE, T::GE, T::EQ, T::REGEX,
        T::NE_COMP, T::DIGIT, T::NUMBER, T::ID, T::ESC, T::CHAR_LITERAL,
        T::STRING_LITERAL, T::EXPANSION_LITERAL};
    // The 39 names stand in the order of their numbers, so the first must be 4 and the last 42. A
    // type added in the middle shifts all that follow it and fails here.
    for (int i = 0; i < 39; ++i) EXPECT_EQ(numbers[i], i + 4);
    EXPECT_EQ(T::EOF_, 1);
    EXPECT_EQ(T::NULL_TREE_LOOKAHEAD, 3);
}

TEST(Vocabulary, KeywordTableIsCaseBlind)
{
    std::istringstream in("");
    VORKLexer lexer(in);
    EXPECT_FALSE(lexer.getCaseSensitiveLiterals());
    EXPECT_FALSE(lexer.getCaseSensitive());
    const std::map<std::string, int> expected = {
        {"header", 4}, {"installer", 5}, {"game", 6}, {"if", 7}, {"gamenote", 8},
        {"and", 9}, {"or", 10}, {"not", 11}, {"true", 12}, {"false", 13},
        {"contains", 14}, {"run", 15}, {"volumename", 16}, {"exe_name", 17}};
    // Every keyword, in any case, is found; nothing else is.
    for (const auto& k : expected) {
        std::string upper = k.first;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Each word goes in as listed and in capitals. The type must be the same both times, while
        // the token's text keeps the case it was written in.
        for (const std::string& word : {k.first, upper}) {
            std::vector<Tok> t = lex(word);
            // Two tokens, the keyword and the end of input. An ASSERT, because the next line reads
            // t[0].
            ASSERT_EQ(t.size(), 2u) << word;
            EXPECT_EQ(t[0], (Tok{k.second, word, 1, 1}));
        }
    }
}

// An input and the tokens it must give, each as type, text, line and column.
struct LexCase {
    const char* input;
    std::vector<Tok> tokens;  // without the end-of-input token
};

class Tokens : public ::testing::TestWithParam<LexCase> {};

TEST_P(Tokens, AreRead)
{
    std::vector<Tok> got = lex(GetParam().input);
    // Stops the test here on an empty result, for which back() would be undefined.
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back().type, END) << got.back();
    // The end-of-input token has been checked by now and is taken off, since the cases do not list
    // it.
    got.pop_back();
    EXPECT_EQ(got, GetParam().tokens);
}

// A keyword counts only as a whole word: a further letter or digit, a dot or a leading underscore
// makes it an ID, as in headers, exe_name2, header.x and _header. A dot belongs to the name even
// at its end, so "a." is one ID.
INSTANTIATE_TEST_SUITE_P(Keywords, Tokens, ::testing::Values(
    LexCase{"header Header HEADER headers header.x _header",
            {{4, "header", 1, 1}, {4, "Header", 1, 8}, {4, "HEADER", 1, 15},
             {T::ID, "headers", 1, 22}, {T::ID, "header.x", 1, 30}, {T::ID, "_header", 1, 39}}},
    LexCase{"exe_name EXE_NAME Exe_Name exe_name2",
            {{17, "exe_name", 1, 1}, {17, "EXE_NAME", 1, 10}, {17, "Exe_Name", 1, 19},
             {T::ID, "exe_name2", 1, 28}}},
    LexCase{"gamenote game gamenotes Game run.x IF if.x",
            {{8, "gamenote", 1, 1}, {6, "game", 1, 10}, {T::ID, "gamenotes", 1, 15},
             {6, "Game", 1, 25}, {T::ID, "run.x", 1, 30}, {7, "IF", 1, 36},
             {T::ID, "if.x", 1, 39}}},
    LexCase{"a.b.c a. _x1 Zed",
            {{T::ID, "a.b.c", 1, 1}, {T::ID, "a.", 1, 7}, {T::ID, "_x1", 1, 10},
             {T::ID, "Zed", 1, 14}}}), NameByInput());

// The sign is part of the number, so "a-1" is an ID and the number -1, with no minus between. A
// number takes one fraction at most, which splits "1.2.3" into 1.2, a dot and 3, and there are no
// exponents: "1e5" is 1 and the ID e5.
INSTANTIATE_TEST_SUITE_P(Numbers, Tokens, ::testing::Values(
    LexCase{"42 -7 3.14 -0.50 007",
            {{T::NUMBER, "42", 1, 1}, {T::NUMBER, "-7", 1, 4}, {T::NUMBER, "3.14", 1, 7},
             {T::NUMBER, "-0.50", 1, 12}, {T::NUMBER, "007", 1, 18}}},
    LexCase{"1e5", {{T::NUMBER, "1", 1, 1}, {T::ID, "e5", 1, 2}}},
    LexCase{"1.2.3", {{T::NUMBER, "1.2", 1, 1}, {T::DOT, ".", 1, 4}, {T::NUMBER, "3", 1, 5}}},
    LexCase{".5", {{T::DOT, ".", 1, 1}, {T::NUMBER, "5", 1, 2}}},
    LexCase{"a-1", {{T::ID, "a", 1, 1}, {T::NUMBER, "-1", 1, 2}}},
    LexCase{"1abc", {{T::NUMBER, "1", 1, 1}, {T::ID, "abc", 1, 2}}}), NameByInput());

// Two characters become one token where they form an operator, even with no spaces around, as in
// "a<=b". The others come out singly: "==" is two EQ tokens, and "=<" is EQ and then LT_.
INSTANTIATE_TEST_SUITE_P(Operators, Tokens, ::testing::Values(
    LexCase{"( ) { } ~ | .",
            {{T::LBRACE, "(", 1, 1}, {T::RBRACE, ")", 1, 3}, {T::LCURLY, "{", 1, 5},
             {T::RCURLY, "}", 1, 7}, {T::TILDA, "~", 1, 9}, {T::BOR, "|", 1, 11},
             {T::DOT, ".", 1, 13}}},
    LexCase{"<= < = == =~ != =< > >=",
            {{T::LE, "<=", 1, 1}, {T::LT_, "<", 1, 4}, {T::EQ, "=", 1, 6},
             {T::EQ, "=", 1, 8}, {T::EQ, "=", 1, 9}, {T::REGEX, "=~", 1, 11},
             {T::NE_COMP, "!=", 1, 14}, {T::EQ, "=", 1, 17}, {T::LT_, "<", 1, 18},
             {T::GT, ">", 1, 20}, {T::GE, ">=", 1, 22}}},
    LexCase{"a<=b", {{T::ID, "a", 1, 1}, {T::LE, "<=", 1, 2}, {T::ID, "b", 1, 4}}}), NameByInput());

// Comments and blanks give no token but still move the position. Tab stops are 8 apart: a tab at
// column 1 or column 8 leads to 9, and one at column 9 leads to 17. A CR alone takes up a column
// without starting a line, so in "a\rb" the b stands at 1:3.
INSTANTIATE_TEST_SUITE_P(Layout, Tokens, ::testing::Values(
    LexCase{"a // x\nb # y\nc", {{T::ID, "a", 1, 1}, {T::ID, "b", 2, 1}, {T::ID, "c", 3, 1}}},
    LexCase{"a#x\nb", {{T::ID, "a", 1, 1}, {T::ID, "b", 2, 1}}},
    LexCase{"/* a */ w", {{T::ID, "w", 1, 9}}},
    LexCase{"a /* x\n\n y */ b", {{T::ID, "a", 1, 1}, {T::ID, "b", 3, 7}}},
    LexCase{"/**/x /***/y /* ** */z",
            {{T::ID, "x", 1, 5}, {T::ID, "y", 1, 12}, {T::ID, "z", 1, 22}}},
    LexCase{"\tx", {{T::ID, "x", 1, 9}}},
    LexCase{"abcdefg\tx", {{T::ID, "abcdefg", 1, 1}, {T::ID, "x", 1, 9}}},
    LexCase{"12345678\tx", {{T::NUMBER, "12345678", 1, 1}, {T::ID, "x", 1, 17}}},
    LexCase{"a\r\nb", {{T::ID, "a", 1, 1}, {T::ID, "b", 2, 1}}},
    LexCase{"a\rb", {{T::ID, "a", 1, 1}, {T::ID, "b", 1, 3}}}), NameByInput());

// The token's text leaves out the quotes and each escape's backslash but does not translate the
// escape: a backslash and n give the letter n, and \101 gives the digits 101. Bytes above 0x7F
// pass through unchanged, and a keyword inside quotes is plain text.
INSTANTIATE_TEST_SUITE_P(Literals, Tokens, ::testing::Values(
    LexCase{"\"\"", {{T::STRING_LITERAL, "", 1, 1}}},
    LexCase{"\"\\n\\N\\\\\\\"\\101\\'\\t\\r\\b\\f\"",
            {{T::STRING_LITERAL, "nN\\\"101'trbf", 1, 1}}},
    LexCase{"\"it's `x`\" '\"'",
            {{T::STRING_LITERAL, "it's `x`", 1, 1}, {T::CHAR_LITERAL, "\"", 1, 12}}},
    LexCase{"'a' '\\'' '\\12' '\\7' '\\45'",
            {{T::CHAR_LITERAL, "a", 1, 1}, {T::CHAR_LITERAL, "'", 1, 5},
             {T::CHAR_LITERAL, "12", 1, 10}, {T::CHAR_LITERAL, "7", 1, 16},
             {T::CHAR_LITERAL, "45", 1, 21}}},
    LexCase{"\"\\0129\\4567\"", {{T::STRING_LITERAL, "0129\x34\x35\x36\x37", 1, 1}}},
    LexCase{"\"header if\"", {{T::STRING_LITERAL, "header if", 1, 1}}},
    LexCase{"\"\xC3\xA9\x80\xFF\"", {{T::STRING_LITERAL, "\xC3\xA9\x80\xFF", 1, 1}}},
    LexCase{"`uname -m`", {{T::EXPANSION_LITERAL, "uname -m", 1, 1}}}), NameByInput());

// A line feed inside a literal keeps its place in the text and moves the
// line on, as anywhere else.
INSTANTIATE_TEST_SUITE_P(LiteralsOverLines, Tokens, ::testing::Values(
    LexCase{"\"a\nb\" x", {{T::STRING_LITERAL, "a\nb", 1, 1}, {T::ID, "x", 2, 4}}},
    LexCase{"'\n' x", {{T::CHAR_LITERAL, "\n", 1, 1}, {T::ID, "x", 2, 3}}},
    LexCase{"`a\n\nb` x", {{T::EXPANSION_LITERAL, "a\n\nb", 1, 1}, {T::ID, "x", 3, 4}}},
    LexCase{"\"a\r\n\tb\" x", {{T::STRING_LITERAL, "a\r\n\tb", 1, 1}, {T::ID, "x", 2, 12}}}), NameByInput());

TEST(Tokens, EndOfInputRepeatsAtTheEnd)
{
    std::istringstream in("");
    VORKLexer lexer(in);
    // Asking again after the end must give the same token again, with no error and no movement of
    // the position.
    for (int i = 0; i < 3; ++i) {
        antlr::RefToken t = lexer.nextToken();
        EXPECT_EQ(t->getType(), END);
        EXPECT_EQ(t->getText(), "");
        EXPECT_EQ(t->getLine(), 1);
        EXPECT_EQ(t->getColumn(), 1);
    }
    std::vector<Tok> blank = lex("  \n // c\n/* d */\t");
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0], (Tok{END, "", 3, 9}));
}

// The lexer reuses its tokens: one still held elsewhere must never change,
// and one let go comes back as new (an end of input keeps no old text).
TEST(Tokens, HeldTokensKeepTheirContent)
{
    std::string text = "first";
    // With 101 words in all, far more tokens are made than the pool's 16 slots, so slots have to
    // be used again during the test.
    for (int i = 0; i < 100; ++i) text += " word" + std::to_string(i);
    MemoryInput in(text.data(), text.size());
    VORKLexer lexer(in);
    antlr::RefToken first = lexer.nextToken();
    // With first, this keeps 11 tokens held, which leaves some slots of the pool free for reuse
    // while the rest must be passed over.
    std::vector<std::pair<int, antlr::RefToken>> held;  // every third of the first 30
    antlr::RefToken t;
    // t still holds the previous word while the next token is made, so that one cannot be
    // overwritten either.
    for (int i = 0; (t = lexer.nextToken())->getType() != END; ++i)
        if (i % 3 == 0 && i < 30) held.emplace_back(i, t);
    EXPECT_EQ(t->getText(), "");
    t = antlr::nullToken;
    // Read after 100 more words have been lexed; had its slot been reused, it would show one of
    // them.
    EXPECT_EQ(first->getText(), "first");
    EXPECT_EQ(first->getColumn(), 1);
    for (auto& h : held) EXPECT_EQ(h.second->getText(), "word" + std::to_string(h.first));
}

struct ErrorCase {
    const char* input;
    const char* error;  // the full text, with file name and position
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, AreReported)
{
    // Compares the whole message, so a change in wording, quoting or position fails as much as a
    // different error.
    EXPECT_EQ(lexError(GetParam().input), GetParam().error);
}

// Printable characters are shown in quotes and other bytes as two hex digits. The column counts
// tab stops, so after two tabs the $ stands at 17. Comments do not nest: in the last case the
// first closing mark ends the comment, and the star at column 10 is left over.
INSTANTIATE_TEST_SUITE_P(Unexpected, Errors, ::testing::Values(
    ErrorCase{"/", "t.vork:1:1: unexpected char: '/'"},
    ErrorCase{"a $", "t.vork:1:3: unexpected char: '$'"},
    ErrorCase{";", "t.vork:1:1: unexpected char: ';'"},
    ErrorCase{"*", "t.vork:1:1: unexpected char: '*'"},
    ErrorCase{"[", "t.vork:1:1: unexpected char: '['"},
    ErrorCase{"\\", "t.vork:1:1: unexpected char: '\\'"},
    ErrorCase{"\x01", "t.vork:1:1: unexpected char: 0x01"},
    ErrorCase{"\x02", "t.vork:1:1: unexpected char: 0x02"},
    ErrorCase{"\x7f", "t.vork:1:1: unexpected char: 0x7F"},
    ErrorCase{"x \xC3\xA9", "t.vork:1:3: unexpected char: 0xC3"},
    ErrorCase{"\xFF", "t.vork:1:1: unexpected char: 0xFF"},
    ErrorCase{"\t\t$", "t.vork:1:17: unexpected char: '$'"},
    ErrorCase{"a\n\tb\t$", "t.vork:2:17: unexpected char: '$'"},
    ErrorCase{"/* /* */ */", "t.vork:1:10: unexpected char: '*'"}), NameByInput());

// A digit must follow both the sign and the dot. The error names the place where that digit should
// have been, so "1." fails at column 3, past its last character.
INSTANTIATE_TEST_SUITE_P(Numbers, Errors, ::testing::Values(
    ErrorCase{"1.x", "t.vork:1:3: unexpected char: 'x'"},
    ErrorCase{"1..2", "t.vork:1:3: unexpected char: '.'"},
    ErrorCase{"1.", "t.vork:1:3: unexpected char: EOF"},
    ErrorCase{"- 1", "t.vork:1:2: unexpected char: ' '"},
    ErrorCase{"-", "t.vork:1:2: unexpected char: EOF"}), NameByInput());

// "!X" reports a small x, because LA folds the character before match compares it and the
// exception carries the folded value. The column is that of the character after the exclamation
// mark.
INSTANTIATE_TEST_SUITE_P(Operators, Errors, ::testing::Values(
    ErrorCase{"!x", "t.vork:1:2: expecting ''='', found ''x''"},
    ErrorCase{"!X", "t.vork:1:2: expecting ''='', found ''x''"},
    ErrorCase{"!", "t.vork:1:2: expecting ''='', found 'EOF'"}), NameByInput());

// A line comment must end in a line feed, so one that runs into the end of input is an error. An
// open block comment reports the part of its closing that is missing: the star after "abc", the
// slash once a star has been read. The control bytes in these cases stop a comment's body, and the
// error stands at that byte.
INSTANTIATE_TEST_SUITE_P(Comments, Errors, ::testing::Values(
    ErrorCase{"a // x", "t.vork:1:7: expecting '0x0A', found 'EOF'"},
    ErrorCase{"# x", "t.vork:1:4: expecting '0x0A', found 'EOF'"},
    ErrorCase{"#a\x01z\n", "t.vork:1:3: expecting '0x0A', found '0x01'"},
    ErrorCase{"/* abc", "t.vork:1:7: expecting ''*'', found 'EOF'"},
    ErrorCase{"/* a *", "t.vork:1:7: expecting ''/'', found 'EOF'"},
    ErrorCase{"/* a *x", "t.vork:1:7: expecting ''/'', found ''x''"},
    ErrorCase{"/* a \x02 */", "t.vork:1:6: expecting ''*'', found '0x02'"},
    ErrorCase{"/*\n\n*", "t.vork:3:2: expecting ''/'', found 'EOF'"}), NameByInput());

// A char literal holds exactly one character or escape. An octal escape takes three digits when
// the first is 0 and two when it is 4, so '\0123' fails at the 3 and '\456' at the 6. Unknown
// escapes are reported at the character after the backslash. A backquote cannot be escaped, even
// inside backquotes.
INSTANTIATE_TEST_SUITE_P(Literals, Errors, ::testing::Values(
    ErrorCase{"''", "t.vork:1:2: unexpected char: '''"},
    ErrorCase{"'", "t.vork:1:2: unexpected char: EOF"},
    ErrorCase{"'ab'", "t.vork:1:3: expecting ''''', found ''b''"},
    ErrorCase{"'\\0123'", "t.vork:1:6: expecting ''''', found ''3''"},
    ErrorCase{"'\\456'", "t.vork:1:5: expecting ''''', found ''6''"},
    ErrorCase{"'\\1", "t.vork:1:4: unexpected char: EOF"},
    // The second digit is left to the string when nothing follows it.
    ErrorCase{"\"\\12", "t.vork:1:5: expecting ''\"'', found 'EOF'"},
    ErrorCase{"\"\\x\"", "t.vork:1:3: unexpected char: 'x'"},
    ErrorCase{"\"\\u\"", "t.vork:1:3: unexpected char: 'u'"},
    ErrorCase{"\"\\a\"", "t.vork:1:3: unexpected char: 'a'"},
    ErrorCase{"\"\\8\"", "t.vork:1:3: unexpected char: '8'"},
    ErrorCase{"\"\\ \"", "t.vork:1:3: unexpected char: ' '"},
    ErrorCase{"\"\\", "t.vork:1:3: unexpected char: EOF"},
    ErrorCase{"\"abc", "t.vork:1:5: expecting ''\"'', found 'EOF'"},
    ErrorCase{"\"a\nbc", "t.vork:2:3: expecting ''\"'', found 'EOF'"},
    ErrorCase{"`abc", "t.vork:1:5: expecting ''`'', found 'EOF'"},
    ErrorCase{"`a\\``", "t.vork:1:4: unexpected char: '`'"}), NameByInput());

TEST(Errors, NulBytes)
{
    // These strings are built with an explicit length, because a conversion from a plain literal
    // would stop at the NUL byte.
    EXPECT_EQ(lexError(std::string(1, '\0')), "t.vork:1:1: unexpected char: 0x00");
    // Inside a literal a NUL ends the body.
    EXPECT_EQ(lexError(std::string("\"a\0b\"", 5)), "t.vork:1:3: expecting ''\"'', found '0x00'");
    EXPECT_EQ(lexError(std::string("`a\0`", 4)), "t.vork:1:3: expecting ''`'', found '0x00'");
}

// Each rule raises its own kind of error; the token loop wraps it.
TEST(Errors, KindsOfException)
{
    {
        std::istringstream in("-x");
        VORKLexer lexer(in);
        // Calling the rule directly goes round nextToken, so the exception arrives as the rule
        // threw it. Each block has a lexer of its own, so nothing left by one throw reaches the
        // next.
        EXPECT_THROW(lexer.mNUMBER(true), antlr::NoViableAltForCharException);
    }
    {
        std::istringstream in("\"abc");
        VORKLexer lexer(in);
        EXPECT_THROW(lexer.mSTRING_LITERAL(true), antlr::MismatchedCharException);
    }
    {
        std::istringstream in("'ab'");
        VORKLexer lexer(in);
        EXPECT_THROW(lexer.mCHAR_LITERAL(true), antlr::MismatchedCharException);
    }
    {
        std::istringstream in("$");
        VORKLexer lexer(in);
        // Goes through nextToken, so what arrives is the wrapping class and not the character
        // error inside it.
        EXPECT_THROW(lexer.nextToken(), antlr::TokenStreamRecognitionException);
    }
}

// The rules called by other rules add to the caller's text and make no token.
TEST(Rules, InnerRulesMakeNoToken)
{
    std::istringstream in(".");
    VORKLexer lexer(in);
    // With false the rule makes no token, so the token object stays null and the character it
    // matched is found in the lexer's text.
    lexer.mDOT(false);
    EXPECT_FALSE(lexer.getTokenObject());
    EXPECT_EQ(lexer.getText(), ".");
}

// Lines and columns end at INT_MAX with an error, on both scanner paths.
struct CounterCase {
    // Also becomes the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    int line, column;
    const char* input;
    const char* error;
};

class Counters : public ::testing::TestWithParam<CounterCase> {};

TEST_P(Counters, StopAtTheirEnd)
{
    const CounterCase& c = GetParam();
    for (bool runtime : {false, true}) {
        // Built again for each path, since the first pass uses up both the input and the lexer's
        // counters.
        MemoryInput in(c.input, std::strlen(c.input));
        VORKLexer lexer(in);
        // Has to come before the first token, because the two paths do not share the characters
        // they have read ahead.
        lexer.setRuntimePath(runtime);
        lexer.setFilename("t.vork");
        // Starting the counters close to their limit lets a few bytes reach it.
        lexer.setLine(c.line);
        lexer.setColumn(c.column);
        // Stays empty when the input is read to its end, which is what the JustBelow case expects.
        std::string error;
        try {
            while (lexer.nextToken()->getType() != END) {
            }
        } catch (antlr::TokenStreamRecognitionException& e) {
            error = e.toString();
        }
        EXPECT_EQ(error, c.error) << (runtime ? "runtime path" : "window path");
    }
}

// A line feed is consumed before the line is counted, so in Lines the failing one at column 2 is
// reported at column 3. In Tabs the first tab goes from 2147483638 to the stop at 2147483641, and
// the second has no stop left below the limit. JustBelow uses up its last column and its last line
// exactly, with no error.
INSTANTIATE_TEST_SUITE_P(
    Ends, Counters,
    ::testing::Values(
        CounterCase{"Lines", INT_MAX - 1, 1, "a\nb\nc",
                    "t.vork:2147483647:3: more than 2147483647 lines"},
        CounterCase{"LinesInALiteral", INT_MAX, 1, "\"a\nb\"",
                    "t.vork:2147483647:4: more than 2147483647 lines"},
        CounterCase{"Columns", 1, INT_MAX - 1, "abc",
                    "t.vork:1:2147483647: line longer than 2147483647 columns"},
        CounterCase{"Tabs", 1, INT_MAX - 9, "\t\t",
                    "t.vork:1:2147483641: line longer than 2147483647 columns"},
        CounterCase{"JustBelow", INT_MAX - 1, INT_MAX - 3, "ab\n", ""}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return info.param.name; });

// Letters fold as ASCII whatever locale the process has chosen.
class Locales : public ::testing::TestWithParam<const char*> {};

TEST_P(Locales, DoNotChangeFolding)
{
    // Copied into a string at once, since the next setlocale call may overwrite what the returned
    // pointer refers to.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, GetParam())) << "locale " << GetParam()
        << " missing: run scripts/setup.sh, and LOCPATH must point at it";
    // The locale itself folds differently from ASCII, so the test can fail.
    EXPECT_TRUE(tolower('I') != 'i' || tolower(0xC0) != 0xC0);

    // Both results are collected before the locale is put back, and the checks on them come after,
    // so a failed ASSERT there cannot leave the changed locale to later tests.
    std::vector<Tok> t = lex("IF Game HEADER Ix");
    std::string error = lexError("x \xC0");
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], (Tok{7, "IF", 1, 1}));
    EXPECT_EQ(t[1], (Tok{6, "Game", 1, 4}));
    EXPECT_EQ(t[2], (Tok{4, "HEADER", 1, 9}));
    EXPECT_EQ(t[3], (Tok{T::ID, "Ix", 1, 16}));
    // In ISO-8859-1 the small form of 0xC0 is 0xE0, so a scanner folding by that locale would name
    // the wrong byte.
    EXPECT_EQ(error, "t.vork:1:3: unexpected char: 0xC0");
}

INSTANTIATE_TEST_SUITE_P(Host, Locales,
                         ::testing::Values("tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"), NameByInput());

}  // namespace
