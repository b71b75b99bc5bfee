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
#include "py3_writer.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "VORKTokenTypes.hpp"
#include "condition_tree.hpp"
#include "interrupt_retry.hpp"
#include "language.hpp"
#include "layout.hpp"
#include "lexer_probe.hpp"
#include "vork.hpp"
#include "py3_compat.hpp"
#include "py3_ref.hpp"
#include "py3_write_refusal.hpp"

namespace {

using language::MAX_NESTING;
using namespace write_refusal;

// Ctrl-C came while writing (see Writer::watch).
struct Interrupted {};

const char* const OPERATORS[] = {"=", "!=", "<", ">", "<=", ">=", "=~", "contains"};

// Layout keys, made once: a lookup by a str object never clears the
// caller's exception, as a lookup by a C string does.
PyObject* keyObject(const char* key)
{
    static std::map<std::string, PyObject*> made;  // never freed: the module stays loaded
    auto at = made.find(key);
    if (at != made.end()) return at->second;
    PyObject* k = PyUnicode_InternFromString(key);
    if (!k) passOn();
    made.emplace(key, k);
    return k;
}

// What reading a file gives as a line or column goes up to this.
const long long POSITION_LIMIT = INT_MAX;
// No line of fewer bytes can pass the column limit, even all tabs.
const std::size_t SHORTEST_LONG_LINE =
    static_cast<std::size_t>(POSITION_LIMIT / language::TAB_STOP);

// Whether s holds exactly the bytes of a literal: compared inline, as the
// writer asks it of every statement and value.
template <std::size_t N>
bool is(const std::string& s, const char (&literal)[N])
{
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

class Writer {
public:
    explicit Writer(bool watchInterrupts) : watching_(watchInterrupts) {}

    // The text written so far (the last line's end is written by finish()).
    std::string& text() { return layout_.text(); }

    // Only the lookups of layout() (a key's __eq__) and the repr() of a
    // refusal's place run Python code.  Every value met before a lookup is
    // held; after the last one the lists are read in place, borrowed: no
    // Python code runs again until the text is done (a refusal's repr()
    // ends the write).
    void file(PyObject* root_value)
    {
        const Place* root = nullptr;
        Ref items[2];
        layout(root_value, root, {"game", "header"}, items);
        PyObject* game = items[0].get();
        PyObject* header = items[1].get();
        Place headerAt{root, "header", nullptr, 0};
        Place gameAt{root, "game", nullptr, 0};
        if (!PyDict_Check(header)) wrongType(&headerAt, "a dict", header);
        writeHeader(header, &headerAt);
        Ref parts[5];
        layout(game, &gameAt, {"installer", "run", "general", "exe", "volume"}, parts);

        Place exeAt{&gameAt, "exe", nullptr, 0}, volumeAt{&gameAt, "volume", nullptr, 0};
        if (!text(parts[3].get(), &exeAt).empty()) {
            item(1, "exe_name");
            value(scratch_, &exeAt);
        }
        if (!text(parts[4].get(), &volumeAt).empty()) {
            item(1, "volumename");
            value(scratch_, &volumeAt);
        }
        Place generalAt{&gameAt, "general", nullptr, 0};
        statements(parts[2].get(), &generalAt, 1, 0);
        block("installer", parts[0].get(), &gameAt);
        block("run", parts[1].get(), &gameAt);
        layout_.closeBlock(0);
        layout_.put("}", 1);
        layout_.endLine();
        placed(root);
    }

private:
    Layout layout_;
    std::string scratch_;  // the bytes of the string last read

    // The text, to write the current item's words into.
    std::string& out() { return layout_.words(); }

    // A new item at level, its first word written (none when null); the
    // next word goes a blank apart.
    void item(int level, const char* first)
    {
        layout_.startLine(level);
        if (first) {
            out() += first;
            layout_.space();
        }
    }

    // " {" after an item's words, then the block's items from fill(); "}"
    // on a line of its own at level, or "{ }" when nothing was written.
    template <class Fill>
    void braced(int level, Fill fill)
    {
        layout_.space();
        out() += '{';
        layout_.openBlock();
        fill();
        layout_.closeBlock(level);
        out() += '}';
    }
    bool watching_;
    unsigned steps_ = 0;
    // How far the text's lines and columns have been counted, as reading
    // counts them.
    std::size_t counted_ = 0;
    long long line_ = 1, column_ = 1;

    // A long write looks for Ctrl-C now and then, without running a handler.
    void step()
    {
        if (++steps_ % 65536 == 0 && watching_ && PyOS_InterruptOccurred()) throw Interrupted();
    }

    // After each item written: a text long enough to hold a line past the
    // reader's column limit has its new bytes counted.
    void placed(const Place* at)
    {
        const std::string& written = layout_.text();
        if (written.size() < SHORTEST_LONG_LINE) return;
        for (; counted_ < written.size(); ++counted_) {
            char c = written[counted_];
            if (c == '\t' ? column_ > POSITION_LIMIT - language::TAB_STOP
                          : column_ == POSITION_LIMIT)
                fail(PyExc_ValueError, at,
                     "a line longer than 2147483647 columns, more than reading takes");
            column_ = c == '\t' ? language::columnAfterTab(column_) : column_ + 1;
            if (c == '\n') {
                column_ = 1;
                if (++line_ > POSITION_LIMIT)
                    fail(PyExc_ValueError, at,
                         "more than 2147483647 lines, more than reading "
                         "takes");
            }
        }
    }

    // A dict of the layout: exactly these keys, their values in this order,
    // each held from its lookup on.
    void layout(PyObject* dict, const Place* at, std::initializer_list<const char*> keys, Ref* into)
    {
        if (!PyDict_Check(dict)) wrongType(at, "a dict", dict);
        std::size_t i = 0;
        for (const char* key : keys) {
            PyObject* item = PyDict_GetItemWithError(dict, keyObject(key));  // borrowed
            if (!item) {
                if (PyErr_Occurred()) passOn();
                fail(PyExc_ValueError, at, std::string("no '") + key + "' key");
            }
            into[i++].hold(item);
        }
        if (static_cast<std::size_t>(PyDict_GET_SIZE(dict)) == keys.size()) return;
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &key, &item)) {
            bool known = false;
            if (PyUnicode_Check(key)) {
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
        if (PyUnicode_READY(s) != 0) passOn();
#endif
        if (PyUnicode_IS_ASCII(s)) {
            scratch_.assign(static_cast<const char*>(PyUnicode_DATA(s)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
        } else {
            Ref bytes(PyUnicode_AsEncodedString(s, "utf-8", "surrogateescape"));
            if (!bytes.get()) {
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) passOn();
                PyErr_Clear();
                fail(PyExc_ValueError, at,
                     "the string holds a surrogate that stands for no byte, which no file "
                     "can hold");
            }
            scratch_.assign(PyBytes_AS_STRING(bytes.get()),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
            if (holdsEscapedBytes(s) && !readsBackAs(s))
                fail(PyExc_ValueError, at,
                     "the string's escaped bytes (surrogates) together spell UTF-8 text, "
                     "which a file would read back as that text");
        }
        for (unsigned char c : scratch_)
            if (c <= 2)
                fail(PyExc_ValueError, at,
                     "the string holds the byte " + std::to_string(c) +
                         ", which a file cannot hold, not even in quotes");
        return scratch_;
    }

    // Whether s holds a surrogate that stands for a byte (U+DC80 to U+DCFF).
    static bool holdsEscapedBytes(PyObject* s)
    {
        if (PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND) return false;
        Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_UCS4 c = PyUnicode_READ_CHAR(s, i);
            if (c >= 0xDC80 && c <= 0xDCFF) return true;
        }
        return false;
    }

    // Whether scratch_ reads back as s: escaped bytes may spell valid UTF-8,
    // which reading decodes as text.
    bool readsBackAs(PyObject* s) const
    {
        Ref back(PyUnicode_DecodeUTF8(scratch_.data(), static_cast<Py_ssize_t>(scratch_.size()),
                                      "surrogateescape"));
        if (!back.get()) passOn();
        return PyUnicode_Compare(back.get(), s) == 0;
    }

    void quoted(const std::string& s)
    {
        std::string& o = out();
        o += '"';
        std::size_t from = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '"' && s[i] != '\\') continue;
            o.append(s, from, i - from);
            o += '\\';
            from = i;
        }
        o.append(s, from, std::string::npos);
        o += '"';
    }

    // A value: bare where it reads back as the same string.
    void value(const std::string& s, const Place* at)
    {
        int type = is(s, "true") || is(s, "false") ? VORKTokenTypes::ID : tokenType(s);
        if (type == VORKTokenTypes::NUMBER || type == VORKTokenTypes::ID) out() += s;
        else quoted(s);
        placed(at);
    }

    // A key, the bytes of keyObject.
    void key(const std::string& s, PyObject* keyObject, const Place* at)
    {
        if (!readsAsIdentifier(s))
            fail(PyExc_ValueError, at,
                 "the key " + quotedText(keyObject) +
                     " does not read as one identifier (a "
                     "letter or '_', then letters, digits, '_' and '.'; no keyword)");
        out() += s;
    }

    void writeHeader(PyObject* header, const Place* at)
    {
        // Sorted by their bytes, as load() gives them; "name" is the game's.
        struct Entry {
            std::string key;
            PyObject* keyObject;
            PyObject* value;
        };
        std::vector<Entry> entries;
        PyObject *nameKey = nullptr, *name = nullptr;
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(header, &pos, &k, &v)) {
            step();
            Place keyAt{at, nullptr, k, 0};
            const std::string& bytes = text(k, &keyAt);
            if (is(bytes, "name")) {
                nameKey = k;
                name = v;
            } else {
                entries.push_back({bytes, k, v});
            }
        }
        if (!name)
            fail(PyExc_ValueError, at, "no 'name' key: the game's name is the header's name");
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        item(0, "header");
        braced(0, [&] {
            for (const Entry& e : entries) {
                Place keyAt{at, nullptr, e.keyObject, 0};
                item(1, nullptr);
                key(e.key, e.keyObject, &keyAt);
                layout_.space();
                value(text(e.value, &keyAt), &keyAt);
            }
        });
        Place nameAt{at, nullptr, nameKey, 0};
        item(0, "game");
        quoted(text(name, &nameAt));
        placed(&nameAt);
        // The game's block, closed by file().
        layout_.space();
        out() += '{';
        layout_.openBlock();
    }

    void block(const char* name, PyObject* list, const Place* game)
    {
        Place at{game, name, nullptr, 0};
        if (!PyList_Check(list)) wrongType(&at, "a list", list);
        item(1, name);
        braced(1, [&] { statements(list, &at, 2, 0); });
    }

    void statements(PyObject* list, const Place* at, int level, int nesting)
    {
        if (!PyList_Check(list)) wrongType(at, "a list", list);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            Place itemAt{at, nullptr, nullptr, i};
            statement(PyList_GET_ITEM(list, i), &itemAt, level, nesting);
        }
    }

    void line(PyObject* s, Py_ssize_t i, const Place* at)
    {
        Place lineAt{at, nullptr, nullptr, i};
        PyObject* n = PyList_GET_ITEM(s, i);
        if (!PyLong_Check(n)) wrongType(&lineAt, "an int (the line)", n);
    }

    void statement(PyObject* s, const Place* at, int level, int nesting)
    {
        step();
        if (!PyList_Check(s)) wrongType(at, "a list (a statement)", s);
        Py_ssize_t n = PyList_GET_SIZE(s);
        if (n == 0) fail(PyExc_ValueError, at, "an empty list is no statement");
        Place tagAt{at, nullptr, nullptr, 0};
        PyObject* tagObject = PyList_GET_ITEM(s, 0);
        std::string tag = text(tagObject, &tagAt);
        auto length = [&](Py_ssize_t wanted) {
            if (n != wanted)
                fail(PyExc_ValueError, at,
                     "a " + quotedText(tagObject) + " statement has " + std::to_string(wanted) +
                         " items, not " + std::to_string(n));
        };
        auto element = [&](Py_ssize_t i, Place& p) {
            p = Place{at, nullptr, nullptr, i};
            return PyList_GET_ITEM(s, i);
        };
        Place p{};
        if (is(tag, "set")) {
            length(5);
            if (!text(element(1, p), &p).empty())
                fail(PyExc_ValueError, &p, "a setting's section is always '' in a file");
            PyObject* k = element(2, p);
            item(level, nullptr);
            key(text(k, &p), k, &p);
            layout_.space();
            PyObject* v = element(3, p);
            value(text(v, &p), &p);
            line(s, 4, at);
        } else if (is(tag, "gamenote")) {
            length(2);
            item(level, "gamenote");
            PyObject* v = element(1, p);
            value(text(v, &p), &p);
        } else if (is(tag, "if")) {
            length(4);
            if (nesting + 1 > MAX_NESTING)
                fail(PyExc_ValueError, at, language::nestingTooDeep("if-blocks and groups nest"));
            line(s, 3, at);
            item(level, "if");
            PyObject* c = element(1, p);
            condition(c, &p, nesting + 1);
            PyObject* body = element(2, p);
            if (!PyList_Check(body)) wrongType(&p, "a list (the block)", body);
            braced(level, [&] { statements(body, &p, level + 1, nesting + 1); });
        } else {
            fail(PyExc_ValueError, &tagAt,
                 "a statement is 'set', 'gamenote' or 'if', not " + quotedText(tagObject));
        }
    }

    // ----------------------------------------------------------------------
    // Conditions

    ConditionTree tree_;
    using Node = ConditionTree::Node;

    void condition(PyObject* list, const Place* at, int nesting)
    {
        if (!PyList_Check(list)) wrongType(at, "a list (a condition)", list);
        Py_ssize_t n = PyList_GET_SIZE(list);
        if (n == 0) fail(PyExc_ValueError, at, "an empty condition: a file always has one");
        tree_.start(nesting);
        try {
            for (Py_ssize_t i = 0; i < n; ++i) {
                step();
                Place elementAt{at, nullptr, nullptr, i};
                int kind = elementKind(PyList_GET_ITEM(list, i), &elementAt);
                try {
                    tree_.add(kind, static_cast<std::size_t>(i));
                } catch (ConditionFault& e) {
                    fail(PyExc_ValueError, &elementAt, e.message);
                }
            }
            tree_.finish();
        } catch (ConditionFault& e) {
            fail(PyExc_ValueError, at, e.message);
        }
        expression(list, tree_.root(), at);
    }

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
        if (kind == -1 && PyErr_Occurred()) passOn();
        if (kind == ConditionTree::TEST) {
            if (n != 4)
                fail(PyExc_ValueError, at, "a comparison has 4 items, not " + std::to_string(n));
            Place opAt{at, nullptr, nullptr, 2};
            PyObject* opObject = PyList_GET_ITEM(e, 2);
            const std::string& op = text(opObject, &opAt);
            bool known = false;
            for (const char* o : OPERATORS) known = known || op == o;
            if (!known)
                fail(PyExc_ValueError, &opAt,
                     quotedText(opObject) +
                         " is not one of the operators =, !=, <, >, <=, "
                         ">=, =~, contains");
            for (Py_ssize_t side : {1, 3}) {
                Place sideAt{at, nullptr, nullptr, side};
                text(PyList_GET_ITEM(e, side), &sideAt);
            }
            return ConditionTree::TEST;
        }
        if (overflow == 0 && (kind == ConditionTree::FALSE || kind == ConditionTree::TRUE ||
                              kind == ConditionTree::AND || kind == ConditionTree::OR ||
                              kind == ConditionTree::OPEN || kind == ConditionTree::CLOSE)) {
            if (n != 1)
                fail(PyExc_ValueError, at,
                     "an element of kind " + std::to_string(kind) + " has 1 item, not " +
                         std::to_string(n));
            return static_cast<int>(kind);
        }
        if (kind == 4 && overflow == 0)
            fail(PyExc_ValueError, &kindAt, "element 4 is never part of a condition");
        fail(PyExc_ValueError, &kindAt,
             "an element's kind is 0, 1, 2, 3, 5, 6 or 7, not " +
                 (overflow ? intText(k) : std::to_string(kind)));
    }

    // An int too large for a long, as repr() shows it, or its size when
    // that would be too long to show.
    static std::string intText(PyObject* k)
    {
        Ref bits(
            PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "bit_length", "O", k));
        if (!bits.get()) passOn();
        long n = PyLong_AsLong(bits.get());
        if (n == -1 && PyErr_Occurred()) passOn();
        if (n > 1024) return "an int of " + std::to_string(n) + " bits";
        Ref r(PyLong_Type.tp_repr(k));
        if (!r.get()) passOn();
        return shownText(r.get());
    }

    // Writes a node of the condition list: the left spine of a chain of
    // operators is walked, not recursed, so that long conditions need no
    // deep stack.
    void expression(PyObject* list, int node, const Place* at)
    {
        std::vector<int> spine;
        while (!ConditionTree::primary(tree_.node(node))) {
            spine.push_back(node);
            node = tree_.node(node).left;
        }
        operand(list, node, at);
        for (auto i = spine.rbegin(); i != spine.rend(); ++i) {
            out() += tree_.node(*i).kind == ConditionTree::AND ? " and " : " or ";
            int right = tree_.node(*i).right;
            if (ConditionTree::primary(tree_.node(right))) operand(list, right, at);
            else expression(list, right, at);  // an and to the right of an or: one level
        }
    }

    void operand(PyObject* list, int node, const Place* at)
    {
        const Node& n = tree_.node(node);
        if (n.kind == ConditionTree::TRUE) {
            out() += "true";
        } else if (n.kind == ConditionTree::FALSE) {
            out() += "false";
        } else if (n.kind == ConditionTree::OPEN) {
            out() += '(';
            expression(list, n.left, at);
            out() += ')';
        } else {
            Py_ssize_t index = static_cast<Py_ssize_t>(n.element);
            Place elementAt{at, nullptr, nullptr, index};
            PyObject* element = PyList_GET_ITEM(list, index);  // a comparison's list
            value(text(PyList_GET_ITEM(element, 1), &elementAt), &elementAt);
            std::string& o = out();
            o += ' ';
            o += text(PyList_GET_ITEM(element, 2), &elementAt);
            o += ' ';
            value(text(PyList_GET_ITEM(element, 3), &elementAt), &elementAt);
        }
    }
};

// The value written, or false with an exception set.  A Ctrl-C stops the
// write as it stops a rendering (interrupt_retry.hpp).
bool write(PyObject* value, std::string& into)
{
    return untilDone([&](bool watch) {
        try {
            Writer writer(watch);
            writer.file(value);
            into.swap(writer.text());
            return Attempt::DONE;
        } catch (Interrupted&) {
            return Attempt::INTERRUPTED;
        } catch (CannotWrite& e) {
            if (e.type) setRefusal(e);
        } catch (std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
        return Attempt::FAILED;
    });
}

}  // namespace

PyObject* vorkDumps(PyObject* /*module*/, PyObject* value)
{
    std::string text;
    if (!write(value, text)) return nullptr;
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
