// The writer: a value laid out as load() returns it, written as the file's
// canonical form, so that reading the file gives the value back (but for
// the statements' line fields, which are not written).
//
// The header's keys come sorted by their bytes, the game's name from the
// header's "name"; exe_name and volumename lines only when not empty; then
// the general statements and the installer and run blocks, a statement a
// line, nested blocks indented.  A condition's postfix list is read back into
// its expression, which must be one that reading a file can give, and written
// in infix form with parentheses exactly where the list has a group.  Values
// are written bare where they read back as the same string, quoted otherwise
// with \" and \\ the only escapes.
#include "vork_writer.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "VORKLexer.hpp"
#include "chunk_input.hpp"
#include "py3_compat.hpp"

namespace {

// The deepest if-blocks and groups go, counted together, as in reading.
const int MAX_NESTING = 200;

// A place in the value, for messages: a chain from the item up to the root.
struct Place {
    // A Place lives on the stack of the method handling the item and points to one further out, so
    // it must not be kept after that method returns.
    const Place* up;
    const char* name;     // a key of the layout ...
    PyObject* key;        // ... or a header key ...
    Py_ssize_t index;     // ... or an index into a list
};

std::string describe(const Place* p)
{
    // The outer places are described first and this one is added to them: index 2 in the general
    // list of the game gives game.general[2], and a header key x gives header['x'].
    if (!p) return std::string();
    std::string s = describe(p->up);
    if (!p->up && !p->name) s = "value";  // an unknown key of the value itself
    if (p->name) {
        if (!s.empty()) s += '.';
        s += p->name;
    } else if (p->key) {
        // The UTF-8 text belongs to r, so it is copied into s before r is released. If the repr
        // fails, "?" takes its place and the error is cleared, leaving room for the message being
        // built.
        PyObject* r = PyObject_Repr(p->key);
        const char* text = r ? PyUnicode_AsUTF8(r) : nullptr;
        s += '[';
        s += text ? text : "?";
        s += ']';
        if (!text) PyErr_Clear();
        Py_XDECREF(r);
    } else {
        s += '[' + std::to_string(p->index) + ']';
    }
    return s;
}

// Why a value cannot be written, and where.
struct CannotWrite {
    // Null when Python already has an exception set; write() then leaves that exception alone and
    // ignores the message.
    PyObject* type;
    std::string message;
};

[[noreturn]] void fail(PyObject* type, const Place* at, const std::string& why)
{
    // The path becomes text before the throw, because unwinding destroys the Places that the chain
    // runs through.
    throw CannotWrite{type, (at ? describe(at) : std::string("value")) + ": " + why};
}

[[noreturn]] void wrongType(const Place* at, const char* wanted, PyObject* got)
{
    fail(PyExc_TypeError, at, std::string("expected ") + wanted + ", not " + Py_TYPE(got)->tp_name);
}

// The language's keywords, from the lexer's own table.
const std::set<std::string>& keywords()
{
    // Built on the first call and kept, so later calls only look words up. The lexer needs an
    // input to be constructed, hence the empty one.
    static const std::set<std::string> words = [] {
        MemoryInput empty("", 0);
        VORKLexer lexer(empty);
        std::vector<std::string> texts = lexer.keywordTexts();
        return std::set<std::string>(texts.begin(), texts.end());
    }();
    return words;
}

bool isKeyword(const std::string& s)
{
    // Only A to Z are folded, by hand and so whatever the locale: "IF" is looked up as "if", and
    // bytes above 127 stay as they are.
    std::string lower = s;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return keywords().count(lower) != 0;
}

// With unsigned char the bytes of a multi-byte UTF-8 character compare as 128 and above, so they
// are neither letters nor digits, and a value such as "é" ends up in quotes.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// An identifier: a letter or '_', then letters, digits, '_' and '.'.
bool readsAsIdentifier(const std::string& s)
{
    if (s.empty() || !(isLetter(s[0]) || s[0] == '_')) return false;
    for (unsigned char c : s)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == '.')) return false;
    return true;
}

// A number: an optional '-', digits, and an optional '.' with digits.
bool readsAsNumber(const std::string& s)
{
    // Traced on "-3.50": digits is 1, the first scan stops at the '.' at 2, fraction is 3 and i
    // ends at 5, the size, so it is a number. "-", ".5" and "1." fail because one of their runs of
    // digits is empty.
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    std::size_t digits = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == digits) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    std::size_t fraction = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > fraction && i == s.size();
}

// A comparison's operator must equal one of these exactly, case included.
const char* const OPERATORS[] = {"=", "!=", "<", ">", "<=", ">=", "=~", "contains"};

// Checks and writes in one pass, appending to out as it goes. A failure at any depth throws
// CannotWrite and leaves out half written, so out is of use only once file() has returned. Nothing
// empties out, so a Writer serves one value.
class Writer {
public:
    std::string out;

    // The game's opening brace is written by writeHeader(), which has the name at hand, and closed
    // here at the end.
    void file(PyObject* root_value)
    {
        const Place* root = nullptr;
        // The references put here, and in parts below, are borrowed from the dicts, so none is
        // released.
        PyObject* items[2];
        layout(root_value, root, {"game", "header"}, items);
        PyObject* game = items[0];
        PyObject* header = items[1];
        Place headerAt{root, "header", nullptr, 0};
        Place gameAt{root, "game", nullptr, 0};
        if (!PyDict_Check(header)) wrongType(&headerAt, "a dict", header);
        writeHeader(header, &headerAt);

        PyObject* parts[5];
        layout(game, &gameAt, {"installer", "run", "general", "exe", "volume"}, parts);
        Place exeAt{&gameAt, "exe", nullptr, 0}, volumeAt{&gameAt, "volume", nullptr, 0};
        // Calling text() also checks the type when the string turns out empty. Its bytes stay in
        // scratch_ for value() below, as nothing in between reads another string.
        if (!text(parts[3], &exeAt).empty()) {
            out += "    exe_name ";
            value(scratch_, &exeAt);
            out += '\n';
        }
        if (!text(parts[4], &volumeAt).empty()) {
            out += "    volumename ";
            value(scratch_, &volumeAt);
            out += '\n';
        }
        Place generalAt{&gameAt, "general", nullptr, 0};
        // These stand directly in the game block, so they start at level 1, four spaces in, and at
        // nesting 0, with no if-block around them.
        statements(parts[2], &generalAt, 1, 0);
        block("installer", parts[0], &gameAt);
        block("run", parts[1], &gameAt);
        out += "}\n";
    }

private:
    // text() overwrites this and returns a reference to it, so a string must be used or copied
    // before the next one is read.
    std::string scratch_;  // the bytes of the string last read

    // A dict of the layout: exactly these keys, their values in this order.
    void layout(PyObject* dict, const Place* at, std::initializer_list<const char*> keys,
                PyObject** into)
    {
        if (!PyDict_Check(dict)) wrongType(at, "a dict", dict);
        std::size_t i = 0;
        for (const char* key : keys) {
            PyObject* item = PyDict_GetItemString(dict, key);  // borrowed
            if (!item) {
                if (PyErr_Occurred()) throw CannotWrite{nullptr, std::string()};
                fail(PyExc_ValueError, at, std::string("no '") + key + "' key");
            }
            into[i++] = item;
        }
        // The wanted keys were all found above, so an equal count proves that there is no other.
        // Otherwise the loop looks for an extra key, to name it in the message.
        if (static_cast<std::size_t>(PyDict_GET_SIZE(dict)) == keys.size()) return;
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &key, &item)) {
            bool known = false;
            if (PyUnicode_Check(key)) {
                // A key with a lone surrogate has no UTF-8 form and gives null. It cannot equal a
                // wanted key, so the error is cleared and the key counts as unknown.
                const char* k = PyUnicode_AsUTF8(key);
                if (!k) PyErr_Clear();
                for (const char* wanted : keys) known = known || (k && std::strcmp(k, wanted) == 0);
            }
            if (!known) {
                Place keyAt{at, nullptr, key, 0};
                fail(PyExc_ValueError, &keyAt, "not a key of this dict");
            }
        }
    }

    // The bytes of a str, as loads() decoded them, into scratch_.
    const std::string& text(PyObject* s, const Place* at)
    {
        if (!PyUnicode_Check(s)) wrongType(at, "a str", s);
#if PY_VERSION_HEX < 0x030C0000
        // Before Python 3.12 a str may not have its final storage yet, and the macros below need
        // it.
        if (PyUnicode_READY(s) != 0) throw CannotWrite{nullptr, std::string()};
#endif
        // The storage of an ASCII string is already its UTF-8 form, so no bytes object has to be
        // made.
        if (PyUnicode_IS_ASCII(s)) {
            scratch_.assign(static_cast<const char*>(PyUnicode_DATA(s)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
        } else {
            // surrogateescape turns U+DC80 to U+DCFF back into the single bytes 0x80 to 0xFF, so
            // input that was not valid UTF-8 comes out unchanged. Other surrogates raise
            // UnicodeEncodeError, which becomes a ValueError naming the place; a different error,
            // such as lack of memory, stays as Python set it.
            PyObject* bytes = PyUnicode_AsEncodedString(s, "utf-8", "surrogateescape");
            if (!bytes) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
                    throw CannotWrite{nullptr, std::string()};
                PyErr_Clear();
                fail(PyExc_ValueError, at,
                     "the string holds a surrogate that stands for no byte, which no file "
                     "can hold");
            }
            scratch_.assign(PyBytes_AS_STRING(bytes),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
            Py_DECREF(bytes);
        }
        for (unsigned char c : scratch_)
            if (c <= 2)
                fail(PyExc_ValueError, at,
                     "the string holds the byte " + std::to_string(c) +
                         ", which a file cannot hold, not even in quotes");
        return scratch_;
    }

    void quoted(const std::string& s)
    {
        out += '"';
        std::size_t from = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '"' && s[i] != '\\') continue;
            out.append(s, from, i - from);
            out += '\\';
            from = i;
        }
        out.append(s, from, std::string::npos);
        out += '"';
    }

    // A value: bare where it reads back as the same string.
    void value(const std::string& s, const Place*)
    {
        // A number is copied digit for digit, so "007" and "1.50" keep their zeros. The empty
        // string passes none of these tests and comes out as a pair of quotes.
        if (readsAsNumber(s) || s == "true" || s == "false" ||
            (readsAsIdentifier(s) && !isKeyword(s)))
            out += s;
        else
            quoted(s);
    }

    // Unlike a value, a key cannot fall back on quotes, so one that is not a plain identifier is
    // an error.
    void key(const std::string& s, const Place* at)
    {
        if (!readsAsIdentifier(s) || isKeyword(s))
            fail(PyExc_ValueError, at,
                 "the key '" + s + "' does not read as one identifier (a letter or '_', then "
                 "letters, digits, '_' and '.'; no keyword)");
        out += s;
    }

    void writeHeader(PyObject* header, const Place* at)
    {
        // Sorted by their bytes, as load() gives them; "name" is the game's.
        struct Entry {
            std::string key;
            PyObject* keyObject;
            PyObject* value;
        };
        // Sorting needs the keys side by side, so each is copied out of scratch_; the key object
        // is kept for messages and the value is read when its line is written.
        std::vector<Entry> entries;
        PyObject *nameKey = nullptr, *name = nullptr;
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(header, &pos, &k, &v)) {
            Place keyAt{at, nullptr, k, 0};
            const std::string& bytes = text(k, &keyAt);
            if (bytes == "name") {
                nameKey = k;
                name = v;
            } else {
                entries.push_back({bytes, k, v});
            }
        }
        if (!name) fail(PyExc_ValueError, at, "no 'name' key: the game's name is the header's name");
        // std::string compares its characters as unsigned bytes, so "B" comes before "_a", and
        // "_a" before "a".
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        // With nothing but the name in it, the header opens and closes on this line, the loop does
        // nothing, and the closing brace below is skipped.
        out += entries.empty() ? "header { }\n" : "header {\n";
        for (const Entry& e : entries) {
            Place keyAt{at, nullptr, e.keyObject, 0};
            out += "    ";
            key(e.key, &keyAt);
            out += ' ';
            value(text(e.value, &keyAt), &keyAt);
            out += '\n';
        }
        if (!entries.empty()) out += "}\n";
        Place nameAt{at, nullptr, nameKey, 0};
        out += "game ";
        // The name is quoted even where it would read as an identifier, so value() is not used
        // here.
        quoted(text(name, &nameAt));
        out += " {\n";
    }

    // An empty list still gives a line, "{ }", whereas an empty exe or volume gives none.
    void block(const char* name, PyObject* list, const Place* game)
    {
        Place at{game, name, nullptr, 0};
        if (!PyList_Check(list)) wrongType(&at, "a list", list);
        out += "    ";
        out += name;
        if (PyList_GET_SIZE(list) == 0) {
            out += " { }\n";
            return;
        }
        out += " {\n";
        // The block itself stands at level 1, so its statements are at 2. Nesting is still 0,
        // because only if-blocks and groups count towards MAX_NESTING.
        statements(list, &at, 2, 0);
        out += "    }\n";
    }

    void indent(int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

    // level sets the indentation and nesting counts the if-blocks around the list; statement()
    // raises both by one when it calls back here for a body.
    void statements(PyObject* list, const Place* at, int level, int nesting)
    {
        if (!PyList_Check(list)) wrongType(at, "a list", list);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            Place itemAt{at, nullptr, nullptr, i};
            statement(PyList_GET_ITEM(list, i), &itemAt, level, nesting);
        }
    }

    // The number leaves no trace in the text, but a value whose line is not an int is still
    // refused.
    void line(PyObject* s, Py_ssize_t i, const Place* at)
    {
        Place lineAt{at, nullptr, nullptr, i};
        PyObject* n = PyList_GET_ITEM(s, i);
        if (!PyLong_Check(n)) wrongType(&lineAt, "an int (the line)", n);
    }

    void statement(PyObject* s, const Place* at, int level, int nesting)
    {
        if (!PyList_Check(s)) wrongType(at, "a list (a statement)", s);
        Py_ssize_t n = PyList_GET_SIZE(s);
        if (n == 0) fail(PyExc_ValueError, at, "an empty list is no statement");
        Place tagAt{at, nullptr, nullptr, 0};
        // Copied so that it outlasts the text() calls in the branches, which overwrite scratch_.
        std::string tag = text(PyList_GET_ITEM(s, 0), &tagAt);
        auto length = [&](Py_ssize_t wanted) {
            if (n != wanted)
                fail(PyExc_ValueError, at,
                     "a '" + tag + "' statement has " + std::to_string(wanted) + " items, not " +
                         std::to_string(n));
        };
        // Points p at item i, so that a message names it, and returns the item. The one p is
        // shared, so finish with an item before asking for the next. PyList_GET_ITEM does not
        // check its index, so length() must come first.
        auto item = [&](Py_ssize_t i, Place& p) {
            p = Place{at, nullptr, nullptr, i};
            return PyList_GET_ITEM(s, i);
        };
        Place p{};
        if (tag == "set") {
            length(5);
            if (!text(item(1, p), &p).empty())
                fail(PyExc_ValueError, &p, "a setting's section is always '' in a file");
            PyObject* k = item(2, p);
            indent(level);
            key(text(k, &p), &p);
            out += ' ';
            PyObject* v = item(3, p);
            value(text(v, &p), &p);
            out += '\n';
            line(s, 4, at);
        } else if (tag == "gamenote") {
            length(2);
            indent(level);
            out += "gamenote ";
            PyObject* v = item(1, p);
            value(text(v, &p), &p);
            out += '\n';
        } else if (tag == "if") {
            length(4);
            // An outermost if has nesting 0 and counts as 1, so the 200th level passes and the
            // 201st fails. Testing before going deeper bounds the recursion, and ends it for a
            // body that contains its own statement.
            if (nesting + 1 > MAX_NESTING)
                fail(PyExc_ValueError, at, "if-blocks and groups nest deeper than 200 levels");
            line(s, 3, at);
            indent(level);
            out += "if ";
            PyObject* c = item(1, p);
            condition(c, &p, nesting + 1);
            // The condition is fully written by now, so p can move on to the body, and the
            // conditions inside the body can reuse nodes_.
            PyObject* body = item(2, p);
            if (!PyList_Check(body)) wrongType(&p, "a list (the block)", body);
            if (PyList_GET_SIZE(body) == 0) {
                out += " { }\n";
                return;
            }
            out += " {\n";
            statements(body, &p, level + 1, nesting + 1);
            indent(level);
            out += "}\n";
        } else {
            fail(PyExc_ValueError, &tagAt,
                 "a statement is 'set', 'gamenote' or 'if', not '" + tag + "'");
        }
    }

    // ----------------------------------------------------------------------
    // Conditions

    enum Kind { FALSE = 0, TRUE = 1, AND = 2, OR = 3, OPEN = 5, CLOSE = 6, TEST = 7 };

    // Operands are indexes into nodes_ rather than pointers, because the vector may move its nodes
    // as it grows. An operand is added before the node that uses it, so its index is always lower.
    struct Node {
        int kind;  // TEST, TRUE, FALSE, AND, OR, or OPEN for a group
        int left = -1, right = -1;  // operands; a group's inside is left
        PyObject* element = nullptr;  // a comparison's list
        Py_ssize_t index = 0;         // of the comparison's list
    };

    // Holds one condition at a time: condition() empties it first and has written the text before
    // it returns.
    std::vector<Node> nodes_;

    static bool primary(const Node& n) { return n.kind != AND && n.kind != OR; }

    // Rebuilds the tree with a stack of node indexes, then has expression() write it. For a, OPEN,
    // b, c, OR, CLOSE, AND the stack grows to 0, -1, 1, 2; OR makes it 0, -1, 3; CLOSE puts group
    // 4 in place of the -1, giving 0, 4; AND leaves 5, the root. The text is a and (b or c).
    void condition(PyObject* list, const Place* at, int nesting)
    {
        if (!PyList_Check(list)) wrongType(at, "a list (a condition)", list);
        Py_ssize_t n = PyList_GET_SIZE(list);
        if (n == 0) fail(PyExc_ValueError, at, "an empty condition: a file always has one");
        nodes_.clear();
        std::vector<int> stack;       // operands, and -1 for an open group
        int groups = 0;
        for (Py_ssize_t i = 0; i < n; ++i) {
            Place elementAt{at, nullptr, nullptr, i};
            PyObject* e = PyList_GET_ITEM(list, i);
            int kind = elementKind(e, &elementAt);
            switch (kind) {
            case TEST:
            case TRUE:
            case FALSE:
                nodes_.push_back(Node{kind, -1, -1, e, i});
                stack.push_back(static_cast<int>(nodes_.size()) - 1);
                break;
            case OPEN:
                // groups counts the groups open at the same time, since CLOSE lowers it again. In
                // an outermost if, nesting is 1, so 199 may be open at once.
                if (nesting + ++groups > MAX_NESTING)
                    fail(PyExc_ValueError, &elementAt,
                         "if-blocks and groups nest deeper than 200 levels");
                stack.push_back(-1);
                break;
            case CLOSE: {
                bool opened = false;
                // Knowing that a -1 is somewhere on the stack makes the back() calls below valid,
                // including the one after the pop. A well-formed group has exactly one operand
                // above its -1.
                for (int s : stack) opened = opened || s < 0;
                if (!opened) fail(PyExc_ValueError, &elementAt, "a group closes that never opened");
                if (stack.back() < 0) fail(PyExc_ValueError, &elementAt, "an empty group");
                int inside = stack.back();
                stack.pop_back();
                if (stack.back() >= 0)
                    fail(PyExc_ValueError, &elementAt, "two operands without an operator");
                stack.back() = static_cast<int>(nodes_.size());
                nodes_.push_back(Node{OPEN, inside, -1, nullptr, i});
                --groups;
                break;
            }
            case AND:
            case OR: {
                // A -1 among the top two means that an operand lies outside the innermost open
                // group, which an operator may not reach across.
                if (stack.size() < 2 || stack[stack.size() - 1] < 0 || stack[stack.size() - 2] < 0)
                    fail(PyExc_ValueError, &elementAt,
                         std::string("an '") + (kind == AND ? "and" : "or") +
                             "' without its two operands");
                int right = stack.back();
                stack.pop_back();
                int left = stack.back();
                // l and r point into nodes_ and may dangle once push_back() below moves it, so the
                // new node is made from the indexes instead.
                const Node& l = nodes_[left];
                const Node& r = nodes_[right];
                // Without a group, a, b, OR, c, AND would be written "a or b and c", the same text
                // as a, b, c, AND, OR. Two lists cannot share a text and both be read back, so
                // this one is refused.
                if (kind == AND && (l.kind == OR || r.kind == OR))
                    fail(PyExc_ValueError, &elementAt,
                         "an 'or' inside an 'and' without the group that reading such a "
                         "condition always records");
                // Likewise a, b, c, AND, AND would give "a and b and c", the text of a, b, AND, c,
                // AND. Chains may therefore lean only to the left, which expression() relies on.
                if (kind == AND && r.kind == AND)
                    fail(PyExc_ValueError, &elementAt,
                         "an 'and' as the right operand of an 'and' without the group that "
                         "reading such a condition always records");
                if (kind == OR && r.kind == OR)
                    fail(PyExc_ValueError, &elementAt,
                         "an 'or' as the right operand of an 'or' without the group that "
                         "reading such a condition always records");
                stack.back() = static_cast<int>(nodes_.size());
                nodes_.push_back(Node{kind, left, right, nullptr, i});
                break;
            }
            }
        }
        // Open groups are looked for first, so that they get their own message and are not counted
        // as operands. The stack is never empty here, because each kind of element leaves at least
        // one entry.
        for (int s : stack)
            if (s < 0) fail(PyExc_ValueError, at, "a group that never closes");
        if (stack.size() != 1) fail(PyExc_ValueError, at, "two operands without an operator");
        expression(stack.back(), at);
    }

    // Checks an element completely, its strings included, before it becomes a node, so operand()
    // can take items 1 to 3 of a comparison without testing again.
    int elementKind(PyObject* e, const Place* at)
    {
        if (!PyList_Check(e)) wrongType(at, "a list (a condition's element)", e);
        Py_ssize_t n = PyList_GET_SIZE(e);
        if (n == 0) fail(PyExc_ValueError, at, "an empty element");
        Place kindAt{at, nullptr, nullptr, 0};
        PyObject* k = PyList_GET_ITEM(e, 0);
        if (!PyLong_Check(k)) wrongType(&kindAt, "an int (the element's kind)", k);
        int overflow = 0;
        long kind = PyLong_AsLongAndOverflow(k, &overflow);
        // A number too big for a long comes back as -1 with overflow set, so it cannot be mistaken
        // for a comparison.
        if (kind == TEST) {
            if (n != 4)
                fail(PyExc_ValueError, at,
                     "a comparison has 4 items, not " + std::to_string(n));
            Place opAt{at, nullptr, nullptr, 2};
            const std::string& op = text(PyList_GET_ITEM(e, 2), &opAt);
            bool known = false;
            for (const char* o : OPERATORS) known = known || op == o;
            if (!known)
                fail(PyExc_ValueError, &opAt,
                     "'" + op + "' is not one of the operators =, !=, <, >, <=, >=, =~, "
                     "contains");
            // The two sides are read just for the checks in text(), while the exact item can still
            // be named; operand() reads them again to write them.
            for (Py_ssize_t side : {1, 3}) {
                Place sideAt{at, nullptr, nullptr, side};
                text(PyList_GET_ITEM(e, side), &sideAt);
            }
            return TEST;
        }
        if (overflow == 0 && (kind == FALSE || kind == TRUE || kind == AND || kind == OR ||
                              kind == OPEN || kind == CLOSE)) {
            if (n != 1)
                fail(PyExc_ValueError, at,
                     "an element of kind " + std::to_string(kind) + " has 1 item, not " +
                         std::to_string(n));
            return static_cast<int>(kind);
        }
        if (kind == 4 && overflow == 0)
            fail(PyExc_ValueError, &kindAt, "element 4 is never part of a condition");
        // -1 can be the element's real number or the sign of a failed conversion, and only
        // PyErr_Occurred() tells the two apart.
        if (kind == -1 && PyErr_Occurred()) throw CannotWrite{nullptr, std::string()};
        fail(PyExc_ValueError, &kindAt,
             "an element's kind is 0, 1, 2, 3, 5, 6 or 7, not " +
                 (overflow ? std::string("that") : std::to_string(kind)));
    }

    // Writes a node: the left spine of a chain of operators is walked, not
    // recursed, so that long conditions need no deep stack.
    void expression(int node, const Place* at)
    {
        // For a and b and c the nodes are a 0, b 1, and 2, c 3, and 4. From 4 the walk collects 4
        // and 2 and stops at 0; a is written, then the spine backwards, 2 adding " and b" and 4
        // adding " and c".
        std::vector<int> spine;
        while (!primary(nodes_[node])) {
            spine.push_back(node);
            node = nodes_[node].left;
        }
        operand(node, at);
        for (auto i = spine.rbegin(); i != spine.rend(); ++i) {
            out += nodes_[*i].kind == AND ? " and " : " or ";
            int right = nodes_[*i].right;
            // The rules in condition() leave one case for the recursion, an and under an or, and
            // the right operands of that and are primary. Deeper recursion comes from groups
            // alone, which MAX_NESTING limits.
            if (primary(nodes_[right]))
                operand(right, at);
            else
                expression(right, at);  // an and to the right of an or: one level
        }
    }

    void operand(int node, const Place* at)
    {
        const Node& n = nodes_[node];
        if (n.kind == TRUE) {
            out += "true";
        } else if (n.kind == FALSE) {
            out += "false";
        } else if (n.kind == OPEN) {
            // Parentheses come from group nodes and nowhere else, so the text has exactly the
            // groups of the list.
            out += '(';
            expression(n.left, at);
            out += ')';
        } else {
            Place elementAt{at, nullptr, nullptr, n.index};
            value(text(PyList_GET_ITEM(n.element, 1), &elementAt), &elementAt);
            out += ' ';
            // Written directly, as value() would put an operator such as "=" in quotes;
            // elementKind() has already matched it against OPERATORS.
            out += text(PyList_GET_ITEM(n.element, 2), &elementAt);
            out += ' ';
            value(text(PyList_GET_ITEM(n.element, 3), &elementAt), &elementAt);
        }
    }
};

// The value written, or null with an exception set.
bool write(PyObject* value, std::string& into)
{
    // No C++ exception may pass into the interpreter, so each one caught here becomes a Python
    // exception. The text is handed over only on success, so into is unchanged after a failure.
    try {
        Writer writer;
        writer.file(value);
        into.swap(writer.out);
        return true;
    } catch (CannotWrite& e) {
        if (e.type) PyErr_SetString(e.type, e.message.c_str());
    } catch (std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught before the general case.
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return false;
}

}  // namespace

PyObject* vorkDumps(PyObject* /*module*/, PyObject* value)
{
    std::string text;
    if (!write(value, text)) return nullptr;
    // The result is bytes, not str, since strings read with surrogateescape may hold bytes that
    // are not valid UTF-8.
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* vorkDump(PyObject* module, PyObject* args)
{
    PyObject *value, *fp;
    // "O" gives borrowed references, so value and fp are not released below.
    if (!PyArg_ParseTuple(args, "OO:dump", &value, &fp)) return nullptr;
    PyObject* io = PyImport_ImportModule("io");
    if (!io) return nullptr;
    PyObject* textBase = PyObject_GetAttrString(io, "TextIOBase");
    Py_DECREF(io);
    if (!textBase) return nullptr;
    int isText = PyObject_IsInstance(fp, textBase);
    Py_DECREF(textBase);
    if (isText < 0) return nullptr;
    // Tested before the value is turned into text, so a file opened in the wrong mode is reported
    // at once.
    if (isText) {
        PyErr_SetString(PyExc_TypeError,
                        "dump() needs a file opened in binary mode (this one is a text "
                        "stream): open it with 'wb'");
        return nullptr;
    }
    // The whole text is made before write() is called, so a value that cannot be written leaves fp
    // untouched.
    PyObject* data = vorkDumps(module, value);
    if (!data) return nullptr;
    PyObject* written = PyObject_CallMethod(fp, "write", "O", data);
    Py_DECREF(data);
    if (!written) return nullptr;
    Py_DECREF(written);
    Py_RETURN_NONE;
}
