// Interpreter entries, the load call, and the rendering of the description
// tree into Python values.
#include "py_abi.hpp"
#include "vork.hpp"
#ifdef VORK_PYTHON3
#include "py3_ref.hpp"
#endif

#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <cstring>

#include <antlr/ANTLRException.hpp>

#ifndef VORK_PYTHON3
#include <fcntl.h>
#include <unistd.h>

#include "chunk_input.hpp"
#include "vork_parse.hpp"
#endif

// ---------------------------------------------------------------------------
// Rendering
//
// Every function returns a new reference, or null with the interpreter's
// exception set, having released whatever it had made.  The helpers below
// take a new reference (possibly null) and always consume it.

#ifdef VORK_PYTHON3
namespace {

// An ASCII string made by copying its bytes: no decoding to do.
PyObject* asciiString(const char* bytes, std::size_t size)
{
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (o) std::memcpy(PyUnicode_1BYTE_DATA(o), bytes, size);
    return o;
}

}  // namespace

namespace VORK {

// Short ASCII strings repeat, above all in conditions (the operators, the
// names compared, the values they are compared with): while a file renders,
// each is made once and shared.  A
// table indexed by a hash of the bytes; a string that meets another's slot
// takes it.
class ShortStrings {
public:
    static const std::size_t LONGEST = 15;

    ShortStrings() = default;
    ~ShortStrings()
    {
        for (Entry& e : table_) Py_XDECREF(e.object);
    }
    ShortStrings(const ShortStrings&) = delete;
    ShortStrings& operator=(const ShortStrings&) = delete;

    // size at most LONGEST, every byte ASCII: a new reference, or null.
    PyObject* get(const char* bytes, std::size_t size)
    {
        unsigned h = static_cast<unsigned>(size);
        for (std::size_t i = 0; i < size; ++i) h = h * 31 + static_cast<unsigned char>(bytes[i]);
        Entry& e = table_[(h ^ (h >> 9)) % SLOTS];
        if (e.object && e.size == size && std::memcmp(e.text, bytes, size) == 0) {
            Py_INCREF(e.object);
            return e.object;
        }
        PyObject* o = asciiString(bytes, size);
        if (!o) return nullptr;
        Py_XDECREF(e.object);
        Py_INCREF(o);
        e.object = o;
        e.size = static_cast<unsigned char>(size);
        std::memcpy(e.text, bytes, size);
        return o;
    }

private:
    static const std::size_t SLOTS = 256;
    struct Entry {
        PyObject* object = nullptr;
        unsigned char size = 0;
        char text[LONGEST];
    };
    Entry table_[SLOTS];
};

}  // namespace VORK
#else
namespace VORK {
class ShortStrings;
}
#endif

namespace {

// References taken and dropped: inline on Python 3, through the
// interpreter's functions on Python 2 (whose object layout the module does
// not see).  drop() takes null.
inline void hold(PyObject* o)
{
#ifdef VORK_PYTHON3
    Py_INCREF(o);
#else
    Py_IncRef(o);
#endif
}

inline void drop(PyObject* o)
{
#ifdef VORK_PYTHON3
    Py_XDECREF(o);
#else
    Py_DecRef(o);
#endif
}

// Fills slot i of a list just made with room for it.
bool setItem(PyObject* list, Py_ssize_t i, PyObject* item)
{
#ifdef VORK_PYTHON3
    if (!item) return false;
    PyList_SET_ITEM(list, i, item);  // takes the item
    return true;
#else
    // PyList_SetItem steals the item, also when it fails.
    return item && PyList_SetItem(list, i, item) == 0;
#endif
}

bool setKey(PyObject* dict, const char* key, PyObject* item)
{
    if (!item) return false;
    int rc = PyDict_SetItemString(dict, key, item);
    drop(item);
    return rc == 0;
}

using VORK::ShortStrings;

// The statements' tag strings, made once per rendering of a file and
// shared by its statements, and its short strings; outside one (a
// statement rendered alone) each statement makes its own.
struct Tags {
    PyObject* set = nullptr;
    PyObject* gamenote = nullptr;
    PyObject* ifTag = nullptr;
    ShortStrings* strings = nullptr;
};
thread_local const Tags* sharedTags = nullptr;

#ifdef VORK_PYTHON3
// The module's str of a string's bytes: UTF-8 with surrogateescape, as
// PyString_FromString.  shared: the string is one that tends to repeat,
// made once while a file renders.
PyObject* str(const std::string& s, bool shared = false)
{
    const char* bytes = s.data();
    std::size_t size = s.size();
    // The lexer takes no byte below 3, so no string of the tree holds a NUL.
    if (!shared || size > ShortStrings::LONGEST || !sharedTags || !sharedTags->strings)
        return PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), "surrogateescape");
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), "surrogateescape");
    return sharedTags->strings->get(bytes, size);
}
#else
PyObject* str(const std::string& s, bool = false) { return PyString_FromString(s.c_str()); }
#endif

PyObject* tag(PyObject* Tags::*which, const char* text)
{
    if (sharedTags && sharedTags->*which) {
        hold(sharedTags->*which);
        return sharedTags->*which;
    }
    return PyString_FromString(text);
}

class TagScope {
public:
    // shareStrings: short strings that tend to repeat are shared too (worth
    // its table for a file of some size).
    explicit TagScope(bool shareStrings = false) : outer_(sharedTags)
    {
        tags_.set = PyString_FromString("set");
        tags_.gamenote = tags_.set ? PyString_FromString("gamenote") : nullptr;
        tags_.ifTag = tags_.gamenote ? PyString_FromString("if") : nullptr;
#ifdef VORK_PYTHON3
        if (shareStrings) tags_.strings = new (std::nothrow) ShortStrings;  // or share none
#else
        (void)shareStrings;
#endif
        if (tags_.ifTag) sharedTags = &tags_;
    }
    ~TagScope()
    {
        sharedTags = outer_;
        drop(tags_.set);
        drop(tags_.gamenote);
        drop(tags_.ifTag);
#ifdef VORK_PYTHON3
        delete tags_.strings;
#endif
    }
    bool made() const { return tags_.ifTag != nullptr; }
    TagScope(const TagScope&) = delete;
    TagScope& operator=(const TagScope&) = delete;

private:
    Tags tags_;
    const Tags* outer_;
};

// A Ctrl-C is looked for after this many items of one list.
const std::size_t ITEMS_BETWEEN_CHECKS = 1 << 16;

PyObject* discard(PyObject* o)
{
    drop(o);
    return nullptr;
}

// A new list of the values of the vector's elements, in order.
template <class T>
PyObject* renderAll(const std::vector<T*>& v)
{
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!setItem(list, static_cast<Py_ssize_t>(i), v[i]->dumpPython())) return discard(list);
        if (i % ITEMS_BETWEEN_CHECKS == ITEMS_BETWEEN_CHECKS - 1 && interruptPending())
            return discard(list);
    }
    return list;
}

}  // namespace

// The tree's own rendering reads its vectors in place; these two are the
// by-value entries for other callers.
PyObject* statementVectorToPyList(std::vector<VORK::Statement*> v) { return renderAll(v); }

PyObject* conditionalVectorToPyList(std::vector<VORK::Conditional*> v) { return renderAll(v); }

namespace VORK {

namespace {

// The clauses in the order the value names them.
std::vector<Statement*> File::*const CLAUSES[] = {&File::install_clause, &File::run_clause,
                                                  &File::general_clause};
const char* const CLAUSE_KEYS[] = {"installer", "run", "general"};
const int CLAUSE_COUNT = 3;

// The file's value, each clause's list made by clauseList(k): a new
// reference, or null with an exception set (or, for a Ctrl-C, none).
template <class ClauseList>
PyObject* renderFile(File& f, ClauseList clauseList)
{
    PyObject* root = PyDict_New();
    if (!root) return nullptr;
    PyObject* game = PyDict_New();
    if (!game) return discard(root);
    bool made = true;
    for (int k = 0; made && k < CLAUSE_COUNT; ++k)
        made = setKey(game, CLAUSE_KEYS[k], clauseList(k));
    if (!made || !setKey(game, "exe", str(f.exe)) || !setKey(game, "volume", str(f.volume))) {
        drop(game);
        return discard(root);
    }
    if (!setKey(root, "game", game)) return discard(root);

    PyObject* head = PyDict_New();
    if (!head) return discard(root);
    std::size_t entries = 0;
    for (const auto& entry : f.header) {
        if (!setKey(head, entry.first.c_str(), str(entry.second)) ||
            (++entries % ITEMS_BETWEEN_CHECKS == 0 && interruptPending())) {
            drop(head);
            return discard(root);
        }
    }
    if (!setKey(root, "header", head)) return discard(root);
    return root;
}

// A file of this many statements at the top of its clauses shares its
// short strings.
const std::size_t SHARING_FROM = 256;

bool worthSharing(const File& f)
{
    return f.install_clause.size() + f.run_clause.size() + f.general_clause.size() >= SHARING_FROM;
}

}  // namespace

PyObject* File::dumpPython()
{
    TagScope tags(worthSharing(*this));
    if (!tags.made()) return nullptr;
    return renderFile(*this, [this](int k) { return renderAll(this->*CLAUSES[k]); });
}

#ifdef VORK_PYTHON3
PartialRender::~PartialRender()
{
    if (!holdsLock()) return;  // the thread ends at the interpreter's exit
    for (PyObject* list : lists_) Py_XDECREF(list);
    Py_XDECREF(tags_[0]);
    Py_XDECREF(tags_[1]);
    Py_XDECREF(tags_[2]);
    delete strings_;
}

PyObject* PartialRender::takeLists()
{
    if (!lists_[0] && !lists_[1] && !lists_[2]) return nullptr;
    PyObject* held = PyTuple_New(3);
    if (!held) return nullptr;
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (!lists_[i]) {
            Py_INCREF(Py_None);
            lists_[i] = Py_None;
        }
        PyTuple_SET_ITEM(held, i, lists_[i]);
        lists_[i] = nullptr;
    }
    return held;
}

namespace {

// The statements' tags of a partial rendering, shared for a while.
class TagsInUse {
public:
    TagsInUse(PyObject* const* tags, ShortStrings* strings) : outer_(sharedTags)
    {
        tags_.set = tags[0];
        tags_.gamenote = tags[1];
        tags_.ifTag = tags[2];
        tags_.strings = strings;
        sharedTags = &tags_;
    }
    ~TagsInUse() { sharedTags = outer_; }
    TagsInUse(const TagsInUse&) = delete;
    TagsInUse& operator=(const TagsInUse&) = delete;

private:
    Tags tags_;
    const Tags* outer_;
};

// list grown by the items of more; false with an exception set.
bool extend(PyObject* list, PyObject* more)
{
    Py_ssize_t n = PyList_GET_SIZE(list);
    return PyList_SetSlice(list, n, n, more) == 0;
}

}  // namespace

bool PartialRender::add(File& file)
{
    if (!tags_[2]) {
        const char* const texts[] = {"set", "gamenote", "if"};
        for (int i = 0; i < 3; ++i)
            if (!tags_[i] && !(tags_[i] = PyString_FromString(texts[i]))) return false;
    }
    if (!strings_) strings_ = new (std::nothrow) ShortStrings;  // without it, nothing is shared
    TagsInUse tags(tags_, strings_);
    for (int k = 0; k < CLAUSE_COUNT; ++k) {
        std::vector<Statement*>& clause = file.*CLAUSES[k];
        if (clause.empty()) continue;
        PyObject* more = renderAll(clause);
        if (!more) {
            if (PyErr_Occurred()) return false;
            // A Ctrl-C, which looking for it took: it is made pending again
            // for the signal check after the step, and the statements wait
            // for the next step.
            PyErr_SetInterrupt();
            return true;
        }
        bool kept = lists_[k] ? extend(lists_[k], more) : (lists_[k] = more, hold(more), true);
        drop(more);
        if (!kept) return false;
        for (Statement* s : clause) release(s);
        clause.clear();
    }
    return true;
}

PyObject* PartialRender::finish(File& file)
{
    // The tags and strings of the steps, or new ones when there were none.
    if (tags_[2]) {
        TagsInUse tags(tags_, strings_);
        return finishValue(file);
    }
    TagScope tags(worthSharing(file));
    if (!tags.made()) return nullptr;
    return finishValue(file);
}

PyObject* PartialRender::finishValue(File& file)
{
    // The lists made so far are grown only once the whole value is made, so
    // that a rendering stopped by a Ctrl-C can start over.
    PyObject* rest[CLAUSE_COUNT] = {};
    bool made = true;
    for (int k = 0; made && k < CLAUSE_COUNT; ++k)
        made = (rest[k] = renderAll(file.*CLAUSES[k])) != nullptr;
    PyObject* value = nullptr;
    if (made) {
        value = renderFile(file, [&rest](int k) {
            hold(rest[k]);
            return rest[k];
        });
    }
    // The game's dict lives as long as value, which no one else holds; the
    // lists it replaces stay held by rest.
    PyObject* game = value ? PyDict_GetItemString(value, "game") : nullptr;
    for (int k = 0; value && k < CLAUSE_COUNT; ++k) {
        if (!lists_[k]) continue;
        if (!extend(lists_[k], rest[k]) ||
            PyDict_SetItemString(game, CLAUSE_KEYS[k], lists_[k]) != 0)
            value = discard(value);
    }
    for (PyObject* list : rest) Py_XDECREF(list);
    return value;
}
#endif

PyObject* DefineStatement::dumpPython()
{
    PyObject* list = PyList_New(5);
    if (!list) return nullptr;
    if (!setItem(list, 0, tag(&Tags::set, "set")) || !setItem(list, 1, str(sec)) ||
        !setItem(list, 2, str(key)) || !setItem(list, 3, str(val)) ||
        !setItem(list, 4, PyInt_FromLong(getLine())))
        return discard(list);
    return list;
}

PyObject* GameNoteStatement::dumpPython()
{
    PyObject* list = PyList_New(2);
    if (!list) return nullptr;
    if (!setItem(list, 0, tag(&Tags::gamenote, "gamenote")) || !setItem(list, 1, str(note)))
        return discard(list);
    return list;
}

PyObject* ConditionalStatement::dumpPython()
{
    PyObject* list = PyList_New(4);
    if (!list) return nullptr;
    if (!setItem(list, 0, tag(&Tags::ifTag, "if")) || !setItem(list, 1, renderAll(conditionals)) ||
        !setItem(list, 2, renderAll(subblock)) || !setItem(list, 3, PyInt_FromLong(getLine())))
        return discard(list);
    return list;
}

PyObject* Conditional::dumpPython()
{
    if (ctype != TEST) {
        PyObject* list = PyList_New(1);
        if (!list) return nullptr;
        if (!setItem(list, 0, PyInt_FromLong(ctype))) return discard(list);
        return list;
    }
    PyObject* list = PyList_New(4);
    if (!list) return nullptr;
    if (!setItem(list, 0, PyInt_FromLong(TEST)) || !setItem(list, 1, str(operands[0], true)) ||
        !setItem(list, 2, str(op, true)) || !setItem(list, 3, str(operands[1], true)))
        return discard(list);
    return list;
}

}  // namespace VORK

#ifndef VORK_PYTHON3
// ---------------------------------------------------------------------------
// The Python 2 module

#define VORK_EXPORT extern "C" __attribute__((visibility("default")))

static PyObject* load_func(PyObject* self, PyObject* args);

static PyMethodDef foo_methods[] = {
    {"load", load_func, METH_OLDARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Registers through whichever entry the host interpreter has, claiming the
// interface it speaks.
static void registerModule(const char* name)
{
    int apiver = PyInt_FromSsize_t ? PYTHON_API_VERSION_25 : PYTHON_API_VERSION;
    if (Py_InitModule4_64) Py_InitModule4_64(name, foo_methods, nullptr, nullptr, apiver);
    else if (Py_InitModule4) Py_InitModule4(name, foo_methods, nullptr, nullptr, apiver);
}

VORK_EXPORT void initvork_parser() { registerModule("vork_parser"); }
VORK_EXPORT void initvork_parser64() { registerModule("vork_parser64"); }

namespace {

PyObject* wrongArgumentCount(Py_ssize_t given)
{
    std::string message = "load() takes exactly one argument (" + std::to_string(given) + " given)";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return nullptr;
}

// Under the old calling convention a call with several arguments passes them
// as a tuple, and a call with none passes null.
bool takePath(PyObject* args, std::string& filename)
{
    if (!args) {
        wrongArgumentCount(0);
        return false;
    }
    Py_ssize_t count = PyTuple_Size(args);
    if (count == 1) {
        // load(("a",)) arrives as the tuple itself, as load("a", "b") does.
        PyErr_SetString(PyExc_TypeError, "load() argument must be a string, not tuple");
        return false;
    }
    if (count >= 0) {
        wrongArgumentCount(count);
        return false;
    }
    PyErr_Clear();  // not a tuple
    // A path with a NUL byte would open another file: refuse it, as open()
    // does.
    char* path = nullptr;
    if (PyString_AsStringAndSize(args, &path, nullptr) != 0) return false;
    filename = path;
    return true;
}

}  // namespace

namespace {

// A file read a chunk at a time.  A file that cannot be opened or read reads
// as ending there, as a stream of the standard library does.
class FileInput : public ChunkInput {
public:
    // Files past 2 GB open on a 32-bit build too, as with a standard stream.
    explicit FileInput(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC | O_LARGEFILE)) {}
    ~FileInput() override
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::size_t read(char* into, std::size_t capacity) override
    {
        while (fd_ >= 0) {
            ssize_t n = ::read(fd_, into, capacity);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) break;
        }
        return 0;
    }

private:
    int fd_;
};

PyObject* load(PyObject* args)
{
    std::string filename;
    if (!takePath(args, filename)) return nullptr;

    PyObject* result = nullptr;
    try {
        FileInput input(filename.c_str());
        // The tree goes first when the scope ends, however it ends; then the
        // file.
        VORK::Owner<VORK::File> gf(parseDescription(input, filename));
        result = gf->dumpPython();
    } catch (antlr::ANTLRException& e) {
        std::string text = e.toString();
        std::cerr << "Parse exception: " << text << std::endl;
        PyErr_SetString(PyExc_ValueError, text.c_str());
    } catch (std::bad_alloc& e) {
        std::cerr << "exception: " << e.what() << std::endl;
        PyErr_NoMemory();
    } catch (std::exception& e) {
        std::cerr << "exception: " << e.what() << std::endl;
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        std::cerr << "exception: unknown exception" << std::endl;
        PyErr_SetString(PyExc_RuntimeError, "unknown exception");
    }
    return result;
}

}  // namespace

static PyObject* load_func(PyObject* /*self*/, PyObject* args)
{
    try {
        return load(args);
    } catch (...) {
        // Only copying the path or a report's text can fail out here.
        return PyErr_NoMemory();
    }
}

#endif  // VORK_PYTHON3
