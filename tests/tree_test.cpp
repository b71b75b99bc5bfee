// The description tree and its rendering into Python values.
#include <gtest/gtest.h>

#include "standin.hpp"
#include "support.hpp"
#include "vork.hpp"

namespace {

using VORK::Conditional;

// Pins what the constructors set and the numeric values of the condition types. Those numbers
// matter outside the enum, because rendering writes them as the first item of each condition.
TEST(Tree, Construction)
{
    VORK::File f;
    EXPECT_TRUE(f.header.empty());
    EXPECT_TRUE(f.install_clause.empty() && f.run_clause.empty() && f.general_clause.empty());
    EXPECT_EQ(f.exe, "");
    EXPECT_EQ(f.volume, "");

    for (Conditional::Type t : {Conditional::FALSE, Conditional::TRUE, Conditional::AND,
                                Conditional::OR, Conditional::END, Conditional::INCREMENT,
                                Conditional::DECREMENT, Conditional::TEST}) {
        Conditional c(t);
        EXPECT_EQ(c.ctype, t);
        EXPECT_EQ(c.operands[0], "");
        EXPECT_EQ(c.operands[1], "");
        EXPECT_EQ(c.op, "");
    }
    EXPECT_EQ(Conditional::FALSE, 0);
    EXPECT_EQ(Conditional::TEST, 7);

    // The arguments come in reading order, left side, operator, right side, while the two sides
    // are stored together in operands.
    Conditional test("x", "y", "z");
    EXPECT_EQ(test.ctype, Conditional::TEST);
    EXPECT_EQ(test.operands[0], "x");
    EXPECT_EQ(test.op, "y");
    EXPECT_EQ(test.operands[1], "z");

    VORK::DefineStatement d("s", "k", "v");
    EXPECT_EQ(d.sec, "s");
    EXPECT_EQ(d.key, "k");
    EXPECT_EQ(d.val, "v");
    EXPECT_EQ(d.getLine(), 0);
    d.setLine(12);
    EXPECT_EQ(d.getLine(), 12);
}

// A tree holding every kind of statement and condition element.
VORK::File* richTree()
{
    // The caller owns the tree and gives it back with VORK::release. Strings and line numbers
    // differ between nodes, so a value rendered in the wrong place shows up.
    auto* f = new VORK::File;
    f->header["version"] = "2";
    f->header["name"] = "Foo";
    f->exe = "foo.exe";
    f->volume = "FOO";

    auto* set = new VORK::DefineStatement("", "locale", "de");
    set->setLine(3);
    f->general_clause.push_back(set);
    f->install_clause.push_back(new VORK::GameNoteStatement("hello"));

    std::vector<Conditional*> all;
    // Types 0 to 6 are built from the number alone. TEST, number 7, follows separately because it
    // carries two operands and an operator.
    for (int t = 0; t <= 6; ++t) all.push_back(new Conditional(static_cast<Conditional::Type>(t)));
    all.push_back(new Conditional("lang", "=", "de"));
    auto* inner = new VORK::ConditionalStatement({new Conditional(Conditional::TRUE)}, {});
    inner->setLine(9);
    // The inner conditional is put only into the outer one's body and not into run_clause, so
    // rendering has to descend to reach it.
    auto* outer = new VORK::ConditionalStatement(all, {inner, new VORK::GameNoteStatement("n")});
    outer->setLine(8);
    f->run_clause.push_back(outer);
    return f;
}

TEST(Rendering, Layout)
{
    VORK::File empty;
    EXPECT_EQ(renderTree(empty),
              "{'game': {'exe': '', 'general': [], 'installer': [], 'run': [], 'volume': ''},\n"
              " 'header': {}}");

    VORK::File* f = richTree();
    // Keys come out sorted, so 'name' precedes 'version' although it was set later. A set
    // statement and a conditional end with their line number (3, 8 and 9 here), while a gamenote
    // has none.
    EXPECT_EQ(renderTree(*f),
              "{'game': {'exe': 'foo.exe',\n"
              "          'general': [['set', '', 'locale', 'de', 3]],\n"
              "          'installer': [['gamenote', 'hello']],\n"
              "          'run': [['if',\n"
              "                   [[0],\n"
              "                    [1],\n"
              "                    [2],\n"
              "                    [3],\n"
              "                    [4],\n"
              "                    [5],\n"
              "                    [6],\n"
              "                    [7, 'lang', '=', 'de']],\n"
              "                   [['if', [[1]], [], 9], ['gamenote', 'n']],\n"
              "                   8]],\n"
              "          'volume': 'FOO'},\n"
              " 'header': {'name': 'Foo', 'version': '2'}}");
    VORK::release(f);
}

TEST(Rendering, StringsEndAtTheirFirstNul)
{
    VORK::File f;
    // The explicit length is needed: without it the string would already end at the NUL, and the
    // test would prove nothing. Here 5 covers a, b, the NUL, c and d.
    f.exe = std::string("ab\0cd", 5);
    f.header[std::string("k\0x", 3)] = std::string("v\0y", 3);
    f.general_clause.push_back(new VORK::GameNoteStatement(std::string("\0z", 2)));
    std::string text = renderTree(f);
    EXPECT_NE(text.find("'exe': 'ab'"), std::string::npos) << text;
    EXPECT_NE(text.find("'header': {'k': 'v'}"), std::string::npos) << text;
    EXPECT_NE(text.find("[['gamenote', '']]"), std::string::npos) << text;
    // The file itself is a local variable, so only the statement allocated with new is released.
    for (VORK::Statement* s : f.general_clause) VORK::release(s);
}

// Whichever creation the interpreter refuses, rendering gives up cleanly:
// null, MemoryError set, and nothing left alive.
TEST(Rendering, InterpreterFailuresLeaveNothingBehind)
{
    VORK::File* f = richTree();
    // A first complete rendering counts the creations, and that total is the number of places
    // where a failure can be injected. The lower bound of 40 guards against a loop that tests next
    // to nothing.
    standin::resetCreations();
    PyObject* whole = f->dumpPython();
    ASSERT_TRUE(whole);
    Py_DecRef(whole);
    long total = standin::creations();
    ASSERT_GT(total, 40);

    // Counting starts at 1 for the next creation, so n = total refuses the very last one.
    for (long n = 1; n <= total; ++n) {
        standin::failCreationAt(n);
        PyObject* value = f->dumpPython();
        // Failing is switched off before the checks, so that it cannot carry over into later work.
        standin::failCreationAt(0);
        std::string type;
        EXPECT_EQ(value, nullptr) << "creation " << n;
        EXPECT_TRUE(standin::pendingError(&type, nullptr) && type == "MemoryError") << n;
        // The error is cleared in each round; a leftover MemoryError would otherwise satisfy the
        // check in a later round that set none.
        standin::clearError();
        Py_DecRef(value);
        EXPECT_EQ(standin::liveObjects(), 0) << "creation " << n;
    }
    VORK::release(f);
}

}  // namespace
