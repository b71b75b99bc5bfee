// Interpreter entries, the load call, and the rendering of the description
// tree into Python values.
#include "vork.hpp"

#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <string>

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

namespace {

bool setItem(PyObject* list, Py_ssize_t i, PyObject* item)
{
    // PyList_SetItem steals the item, also when it fails.
    return item && PyList_SetItem(list, i, item) == 0;
}

bool setKey(PyObject* dict, const char* key, PyObject* item)
{
    if (!item) return false;
    int rc = PyDict_SetItemString(dict, key, item);
    Py_DecRef(item);
    return rc == 0;
}

PyObject* str(const std::string& s) { return PyString_FromString(s.c_str()); }

// The statements' tag strings, made once per rendering of a file and
// shared by its statements; outside one (a statement rendered alone) each
// statement makes its own.
struct Tags {
    PyObject* set = nullptr;
    PyObject* gamenote = nullptr;
    PyObject* ifTag = nullptr;
};
thread_local const Tags* sharedTags = nullptr;

PyObject* tag(PyObject* Tags::*which, const char* text)
{
    if (sharedTags && sharedTags->*which) {
        Py_IncRef(sharedTags->*which);
        return sharedTags->*which;
    }
    return PyString_FromString(text);
}

class TagScope {
public:
    TagScope() : outer_(sharedTags)
    {
        tags_.set = PyString_FromString("set");
        tags_.gamenote = tags_.set ? PyString_FromString("gamenote") : nullptr;
        tags_.ifTag = tags_.gamenote ? PyString_FromString("if") : nullptr;
        if (tags_.ifTag) sharedTags = &tags_;
    }
    ~TagScope()
    {
        sharedTags = outer_;
        Py_DecRef(tags_.set);
        Py_DecRef(tags_.gamenote);
        Py_DecRef(tags_.ifTag);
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
    Py_DecRef(o);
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
std::vector<Statement*> File::* const CLAUSES[] = {&File::install_clause, &File::run_clause,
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
    for (int k = 0; made && k < CLAUSE_COUNT; ++k) made = setKey(game, CLAUSE_KEYS[k], clauseList(k));
    if (!made || !setKey(game, "exe", str(f.exe)) || !setKey(game, "volume", str(f.volume))) {
        Py_DecRef(game);
        return discard(root);
    }
    if (!setKey(root, "game", game)) return discard(root);

    PyObject* head = PyDict_New();
    if (!head) return discard(root);
    std::size_t entries = 0;
    for (const auto& entry : f.header) {
        if (!setKey(head, entry.first.c_str(), str(entry.second)) ||
            (++entries % ITEMS_BETWEEN_CHECKS == 0 && interruptPending())) {
            Py_DecRef(head);
            return discard(root);
        }
    }
    if (!setKey(root, "header", head)) return discard(root);
    return root;
}

}  // namespace

PyObject* File::dumpPython()
{
    TagScope tags;
    if (!tags.made()) return nullptr;
    return renderFile(*this, [this](int k) { return renderAll(this->*CLAUSES[k]); });
}

#ifdef VORK_PYTHON3
PartialRender::~PartialRender()
{
    for (PyObject* list : lists_) Py_XDECREF(list);
    Py_XDECREF(tags_[0]);
    Py_XDECREF(tags_[1]);
    Py_XDECREF(tags_[2]);
}

namespace {

// The statements' tags of a partial rendering, shared for a while.
class TagsInUse {
public:
    explicit TagsInUse(PyObject* const* tags) : outer_(sharedTags)
    {
        tags_.set = tags[0];
        tags_.gamenote = tags[1];
        tags_.ifTag = tags[2];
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
    TagsInUse tags(tags_);
    for (int k = 0; k < CLAUSE_COUNT; ++k) {
        std::vector<Statement*>& clause = file.*CLAUSES[k];
        if (clause.empty()) continue;
        PyObject* more = renderAll(clause);
        if (!more) return !PyErr_Occurred();  // a Ctrl-C: the statements wait for the next time
        bool kept = lists_[k] ? extend(lists_[k], more) : (lists_[k] = more, Py_IncRef(more), true);
        Py_DecRef(more);
        if (!kept) return false;
        for (Statement* s : clause) release(s);
        clause.clear();
    }
    return true;
}

PyObject* PartialRender::finish(File& file)
{
    TagScope tags;
    if (!tags.made()) return nullptr;
    // The lists made so far are grown only once the whole value is made, so
    // that a rendering stopped by a Ctrl-C can start over.
    PyObject* rest[CLAUSE_COUNT] = {};
    bool made = true;
    for (int k = 0; made && k < CLAUSE_COUNT; ++k) made = (rest[k] = renderAll(file.*CLAUSES[k])) != nullptr;
    PyObject* value = nullptr;
    if (made) {
        value = renderFile(file, [&rest](int k) {
            Py_IncRef(rest[k]);
            return rest[k];
        });
    }
    for (int k = 0; value && k < CLAUSE_COUNT; ++k) {
        if (!lists_[k]) continue;
        if (!extend(lists_[k], rest[k]) ||
            PyDict_SetItemString(PyDict_GetItemString(value, "game"), CLAUSE_KEYS[k], lists_[k]) != 0)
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
    if (!setItem(list, 0, tag(&Tags::set, "set")) ||
        !setItem(list, 1, str(sec)) ||
        !setItem(list, 2, str(key)) ||
        !setItem(list, 3, str(val)) ||
        !setItem(list, 4, PyInt_FromLong(getLine())))
        return discard(list);
    return list;
}

PyObject* GameNoteStatement::dumpPython()
{
    PyObject* list = PyList_New(2);
    if (!list) return nullptr;
    if (!setItem(list, 0, tag(&Tags::gamenote, "gamenote")) ||
        !setItem(list, 1, str(note)))
        return discard(list);
    return list;
}

PyObject* ConditionalStatement::dumpPython()
{
    PyObject* list = PyList_New(4);
    if (!list) return nullptr;
    if (!setItem(list, 0, tag(&Tags::ifTag, "if")) ||
        !setItem(list, 1, renderAll(conditionals)) ||
        !setItem(list, 2, renderAll(subblock)) ||
        !setItem(list, 3, PyInt_FromLong(getLine())))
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
    if (!setItem(list, 0, PyInt_FromLong(TEST)) ||
        !setItem(list, 1, str(operands[0])) ||
        !setItem(list, 2, str(op)) ||
        !setItem(list, 3, str(operands[1])))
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
    if (Py_InitModule4_64)
        Py_InitModule4_64(name, foo_methods, nullptr, nullptr, apiver);
    else if (Py_InitModule4)
        Py_InitModule4(name, foo_methods, nullptr, nullptr, apiver);
}

VORK_EXPORT void initvork_parser() { registerModule("vork_parser"); }
VORK_EXPORT void initvork_parser64() { registerModule("vork_parser64"); }

namespace {

PyObject* wrongArgumentCount(Py_ssize_t given)
{
    std::string message = "load() takes exactly one argument (" +
                          std::to_string(given) + " given)";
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
