/*
 * Implements the small part of the Python 2 C API that a module needs to build lists, dicts,
 * strings and integers, together with controls for tests. Objects that modules create come from
 * make, which counts them and can be told to fail; Py_DecRef frees them and takes them off the
 * count. Errors are kept as one pending type and message, which the API functions set and the test
 * side reads and clears. The counters, the pending error and the last registration are plain
 * globals without locks, so one thread at a time may use them. A test arms a failure, calls the
 * module, reads result or error, drops its references and then expects the live count to be zero.
 */
#include "standin.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

// One struct serves every kind, and kind decides which fields mean something: value for INT, items
// for LIST and TUPLE, entries for DICT. Containers own one reference to each element. The objects
// are built with positional initializers, so the order of the fields must not change without them.
struct _object {
    enum Kind { STR, INT, LIST, DICT, TUPLE, TYPE, MODULE };
    Kind kind;
    long refs = 1;
    // Immortal objects are neither freed nor part of the live count.
    bool immortal = false;
    std::string text;  // STR: the bytes; TYPE, MODULE: the name
    long value = 0;
    std::vector<PyObject*> items;
    // Being sorted by key, the map makes dict output independent of the order of insertion.
    std::map<std::string, PyObject*> entries;
};

namespace {

// Bypasses make on purpose: exception types exist for the whole run and would otherwise keep the
// live count above zero.
PyObject* makeType(const char* name)
{
    PyObject* t = new _object{_object::TYPE, 1, false, {}, 0, {}, {}};
    t->immortal = true;
    t->text = name;
    return t;
}

}  // namespace

extern "C" {
PyObject* PyExc_TypeError = makeType("TypeError");
PyObject* PyExc_ValueError = makeType("ValueError");
PyObject* PyExc_MemoryError = makeType("MemoryError");
PyObject* PyExc_RuntimeError = makeType("RuntimeError");
PyObject* PyExc_SystemError = makeType("SystemError");
}

namespace {

// Objects made and not yet freed; a clean run brings it back to zero.
long live = 0;
// Counts attempts, including those that fail and those that only grow a container.
long created = 0;
// Attempts left until the planned failure; zero or less means none is planned.
long failAt = 0;
// Null means no error is pending. No reference is held, as the types are immortal.
PyObject* errorType = nullptr;
std::string errorMessage;
standin::Registration registration;

void setError(PyObject* type, const std::string& message)
{
    errorType = type;
    errorMessage = message;
}

// Every creation passes here; a planned failure sets MemoryError.
bool mayCreate()
{
    ++created;
    // With failAt at 3 two attempts pass and the third fails. The countdown then rests at zero, so
    // later attempts succeed and the cleanup path of the module can be watched.
    if (failAt > 0 && --failAt == 0) {
        setError(PyExc_MemoryError, "");
        return false;
    }
    return true;
}

// The new object has one reference, which belongs to the caller. Null means the planned failure
// struck, with MemoryError already set.
PyObject* make(_object::Kind kind)
{
    if (!mayCreate()) return nullptr;
    ++live;
    return new _object{kind, 1, false, {}, 0, {}, {}};
}

const char* typeName(PyObject* o)
{
    switch (o->kind) {
    case _object::STR: return "str";
    case _object::INT: return "int";
    case _object::LIST: return "list";
    case _object::DICT: return "dict";
    case _object::TUPLE: return "tuple";
    case _object::TYPE: return "type";
    case _object::MODULE: return "module";
    }
    return "object";
}

void incRef(PyObject* o)
{
    if (o) ++o->refs;
}

[[noreturn]] void crash(const char* what)
{
    // Where CPython would crash, fail loudly instead of guessing.
    std::fprintf(stderr, "standin: %s\n", what);
    std::abort();
}

PyObject* registerModule(const char* entry, const char* name, PyMethodDef* methods,
                         const char* doc, PyObject* self, int apiver)
{
    if (!name || !methods) crash("registration without name or methods");
    if (doc || self) crash("registration with a doc string or self");
    registration.name = name;
    registration.entry = entry;
    registration.apiver = apiver;
    registration.methods = methods;
    // One module object is shared by all registrations and merely renamed. It is made outside
    // make, so it does not show up as a leak.
    static PyObject* module = nullptr;
    if (!module) {
        module = new _object{_object::MODULE, 1, false, {}, 0, {}, {}};
        module->immortal = true;
    }
    module->text = name;
    return module;  // borrowed, as in CPython
}

// repr() of a Python 2 byte string.
std::string reprString(const std::string& s)
{
    char quote = '\'';
    // Double quotes are chosen only when the text has a single quote and no double one: it's
    // prints as "it's". With both kinds present, single quotes are used and the inner ones
    // escaped.
    if (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) quote = '"';
    std::string out(1, quote);
    // Reading bytes as unsigned keeps those from 0x80 up out of the range below a blank, and makes
    // %02x print two digits.
    for (unsigned char c : s) {
        if (c == quote || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < ' ' || c >= 0x7f) {
            // Room for a backslash, x, two digits and the final NUL.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + quote;
}

// Neither o nor an element may be null, so a list from PyList_New has to be filled before it is
// printed.
std::string repr(PyObject* o)
{
    switch (o->kind) {
    case _object::STR: return reprString(o->text);
    case _object::INT: return std::to_string(o->value);
    case _object::LIST:
    case _object::TUPLE: {
        std::string out = o->kind == _object::LIST ? "[" : "(";
        for (std::size_t i = 0; i < o->items.size(); ++i) {
            if (i) out += ", ";
            out += repr(o->items[i]);
        }
        // The comma tells a tuple of one from a parenthesized value: (1,).
        if (o->kind == _object::TUPLE && o->items.size() == 1) out += ",";
        return out + (o->kind == _object::LIST ? "]" : ")");
    }
    case _object::DICT: {
        std::string out = "{";
        bool first = true;
        for (const auto& e : o->entries) {
            if (!first) out += ", ";
            first = false;
            out += reprString(e.first) + ": " + repr(e.second);
        }
        return out + "}";
    }
    default: return "<" + std::string(typeName(o)) + " '" + o->text + "'>";
    }
}

// PrettyPrinter._format of CPython 2.7 with width 80 and indent 1.
void format(PyObject* o, std::string& out, std::size_t indent, std::size_t allowance)
{
    const std::size_t width = 80;
    std::string rep = repr(o);
    // Breaks into lines once the one-line form, its indent and the closing brackets still to come
    // exceed 79 columns. At the outermost level 79 characters stay on one line and 80 do not.
    bool sepLines = rep.size() + indent + allowance > width - 1;
    if (o->kind == _object::DICT) {
        out += '{';
        indent += 1;
        bool first = true;
        for (const auto& e : o->entries) {
            std::string key = reprString(e.first);
            if (first)
                out += key + ": ";
            else if (sepLines)
                out += ",\n" + std::string(indent, ' ') + key + ": ";
            else
                out += ", " + key + ": ";
            first = false;
            // A value is indented past its key, the colon and the blank. For 'game' at indent 1
            // that is 1 + 6 + 2 = 9, and the brace of the inner dict makes it 10. The allowance
            // grows by one for the bracket this level has yet to close.
            format(e.second, out, indent + key.size() + 2, allowance + 1);
        }
        out += '}';
    } else if (o->kind == _object::LIST || o->kind == _object::TUPLE) {
        out += o->kind == _object::LIST ? '[' : '(';
        indent += 1;
        for (std::size_t i = 0; i < o->items.size(); ++i) {
            if (i) out += sepLines ? ",\n" + std::string(indent, ' ') : std::string(", ");
            format(o->items[i], out, indent, allowance + 1);
        }
        if (o->kind == _object::TUPLE && o->items.size() == 1) out += ',';
        out += o->kind == _object::LIST ? ']' : ')';
    } else {
        out += rep;
    }
}

}  // namespace

extern "C" {

#if !defined(STANDIN_PYTHON24) && defined(__x86_64__)
// Only one of the two entry points is exported. 64-bit Python from 2.5 on uses the name with _64,
// so a module built for the other interface does not find its symbol. Default visibility lets the
// loaded module bind to it.
__attribute__((visibility("default")))
PyObject* Py_InitModule4_64(const char* name, PyMethodDef* methods, const char* doc,
                            PyObject* self, int apiver)
{
    return registerModule("Py_InitModule4_64", name, methods, doc, self, apiver);
}
#else
__attribute__((visibility("default")))
PyObject* Py_InitModule4(const char* name, PyMethodDef* methods, const char* doc,
                         PyObject* self, int apiver)
{
    return registerModule("Py_InitModule4", name, methods, doc, self, apiver);
}
#endif

#ifndef STANDIN_PYTHON24
// Left out of the 2.4 build, as Python has this function only from 2.5 on; a module that calls it
// then does not resolve.
PyObject* PyInt_FromSsize_t(Py_ssize_t v) { return PyInt_FromLong(static_cast<long>(v)); }
#endif

char* PyString_AsString(PyObject* o)
{
    if (!o) crash("PyString_AsString(NULL)");
    if (o->kind != _object::STR) {
        setError(PyExc_TypeError,
                 std::string("expected string or Unicode object, ") + typeName(o) + " found");
        return nullptr;
    }
    // Points into the object itself, so it is valid only while the object lives.
    return &o->text[0];
}

int PyString_AsStringAndSize(PyObject* o, char** buffer, Py_ssize_t* length)
{
    if (!o || !buffer) crash("PyString_AsStringAndSize(NULL)");
    if (o->kind != _object::STR) {
        setError(PyExc_TypeError,
                 std::string("expected string or Unicode object, ") + typeName(o) + " found");
        return -1;
    }
    *buffer = &o->text[0];
    // Without a length the caller could not notice a NUL inside the text, so such a string is
    // refused. With a length all bytes are accepted.
    if (length) {
        *length = static_cast<Py_ssize_t>(o->text.size());
    } else if (o->text.find('\0') != std::string::npos) {
        setError(PyExc_TypeError, "expected string without null bytes");
        return -1;
    }
    return 0;
}

PyObject* PyString_FromString(const char* s)
{
    if (!s) crash("PyString_FromString(NULL)");
    PyObject* o = make(_object::STR);
    // Copies up to the first NUL; standin::string is the one that keeps later bytes.
    if (o) o->text = s;
    return o;
}

PyObject* PyInt_FromLong(long v)
{
    PyObject* o = make(_object::INT);
    if (o) o->value = v;
    return o;
}

PyObject* PyList_New(Py_ssize_t size)
{
    if (size < 0) {
        setError(PyExc_SystemError, "bad argument to internal function");
        return nullptr;
    }
    PyObject* o = make(_object::LIST);
    // The slots start out null, to be filled with PyList_SetItem.
    if (o) o->items.assign(static_cast<std::size_t>(size), nullptr);
    return o;
}

// Takes over the caller's reference to item even when it fails, so the caller must not drop it in
// either case.
int PyList_SetItem(PyObject* list, Py_ssize_t index, PyObject* item)
{
    if (!list || list->kind != _object::LIST) {
        Py_DecRef(item);
        setError(PyExc_SystemError, "bad argument to internal function");
        return -1;
    }
    // The negative case is tested first, because the cast would turn it into a huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= list->items.size()) {
        Py_DecRef(item);
        setError(PyExc_SystemError, "list assignment index out of range");
        return -1;
    }
    PyObject* old = list->items[static_cast<std::size_t>(index)];
    list->items[static_cast<std::size_t>(index)] = item;
    // Dropped after the slot holds the new item, so the list never points at a freed object; a
    // null old slot is ignored.
    Py_DecRef(old);
    return 0;
}

// Unlike PyList_SetItem this adds a reference of its own, and the caller keeps and must drop its
// own one, on success and on failure.
int PyList_Append(PyObject* list, PyObject* item)
{
    if (!list || list->kind != _object::LIST || !item) {
        setError(PyExc_SystemError, "bad argument to internal function");
        return -1;
    }
    if (!mayCreate()) return -1;  // growing the list may fail
    incRef(item);
    list->items.push_back(item);
    return 0;
}

PyObject* PyDict_New(void) { return make(_object::DICT); }

int PyDict_SetItemString(PyObject* dict, const char* key, PyObject* item)
{
    if (!dict || dict->kind != _object::DICT || !key || !item) {
        setError(PyExc_SystemError, "bad argument to internal function");
        return -1;
    }
    if (!mayCreate()) return -1;  // the key string and the table may fail
    // The new reference is taken before the old one is dropped, so storing the same object under
    // its key again does not free it.
    incRef(item);
    // A new key gets a null slot here, which Py_DecRef later ignores.
    PyObject*& slot = dict->entries[key];
    PyObject* old = slot;
    slot = item;
    Py_DecRef(old);
    return 0;
}

// Null and any other kind give -1 with a pending SystemError, so a caller using this as a mere
// test has to clear the error.
Py_ssize_t PyTuple_Size(PyObject* o)
{
    if (!o || o->kind != _object::TUPLE) {
        setError(PyExc_SystemError, "bad argument to internal function");
        return -1;
    }
    return static_cast<Py_ssize_t>(o->items.size());
}

void Py_IncRef(PyObject* o)
{
    if (o && !o->immortal) ++o->refs;
}

void Py_DecRef(PyObject* o)
{
    if (!o || o->immortal) return;
    if (o->refs <= 0) crash("reference count below zero");
    if (--o->refs > 0) return;
    // Drops the references the container owned, recursively; unfilled list slots are null and
    // skipped.
    for (PyObject* item : o->items) Py_DecRef(item);
    for (auto& e : o->entries) Py_DecRef(e.second);
    // Balances the increment in make; immortal objects have returned above.
    --live;
    delete o;
}

void PyErr_SetString(PyObject* type, const char* message)
{
    if (!type || type->kind != _object::TYPE || !message) crash("bad PyErr_SetString");
    setError(type, message);
}

// Always returns null, so a function can set the error and return in one statement.
PyObject* PyErr_NoMemory(void)
{
    setError(PyExc_MemoryError, "");
    return nullptr;
}

void PyErr_Clear(void)
{
    errorType = nullptr;
    errorMessage.clear();
}

}  // extern "C"

namespace standin {

PyObject* string(const std::string& bytes)
{
    PyObject* o = make(_object::STR);
    if (o) o->text = bytes;
    return o;
}

PyObject* integer(long value) { return PyInt_FromLong(value); }

// Takes over the references in items without raising their counts; dropping the tuple then drops
// them as well.
PyObject* tuple(const std::vector<PyObject*>& items)
{
    PyObject* o = make(_object::TUPLE);
    if (o) o->items = items;
    return o;
}

// The reference is borrowed and lasts only as long as the sequence holds it. Null stands for a
// null sequence or an index past the end, and for a dict, whose items are empty.
PyObject* item(PyObject* sequence, std::size_t i)
{
    if (!sequence || i >= sequence->items.size()) return nullptr;
    return sequence->items[i];
}

long liveObjects() { return live; }
// Counts from the next attempt on: 1 fails the very next one, 0 turns the plan off.
void failCreationAt(long n) { failAt = n; }
long creations() { return created; }
void resetCreations() { created = 0; }

// Leaves the error pending, so clearError has to follow. Either pointer may be null if that part
// is not wanted.
bool pendingError(std::string* type, std::string* message)
{
    if (!errorType) return false;
    if (type) *type = errorType->text;
    if (message) *message = errorMessage;
    return true;
}

void clearError() { PyErr_Clear(); }

// The leading colons reach the function of the unnamed namespace; without them this would call
// itself without end.
std::string repr(PyObject* o) { return ::repr(o); }

std::string pformat(PyObject* o)
{
    std::string out;
    format(o, out, 0, 0);
    return out;
}

// Refers to the single record, which the next registration overwrites.
const Registration& lastRegistration() { return registration; }

}  // namespace standin
