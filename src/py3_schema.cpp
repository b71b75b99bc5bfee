/*
 * Compiles a plan dict into a SchemaHandle owned by a capsule, and finds that handle again when a
 * call passes the capsule in. compileSchema() builds three sections, each key's rule read by
 * keyRule(), then compiles the pattern list; a rule refers to a pattern by its index in that list,
 * which SchemaPatterns uses to match. The reading helpers throw BadPlan, and the entry points that
 * call them turn it into a TypeError.
 */
#include "py3_schema.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <new>
#include <string>

#include "py3_compat.hpp"
#include "py3_ref.hpp"
#include "py3_results.hpp"

namespace py3 {
namespace {

// The capsule keeps this pointer rather than a copy, so the string must outlive every capsule.
const char CAPSULE_NAME[] = "vork_parser.schema";

// A section of this many names finds the nearest to an unknown one through
// an index: fewer are compared one by one sooner than the index is made.
const std::size_t MANY_NAMES = 512;

// The plan is the package's own: a fault in it is a TypeError naming what.
// Only exact dicts with exact str keys, lists, strs, ints, floats and bools
// are read, so that reading it runs no Python code (a key's __eq__ could
// empty a dict) and its borrowed items stay valid.
struct BadPlan {
    std::string what;
};

// An item of a dict made by the package, borrowed; null when absent.
PyObject* item(PyObject* dict, const char* key)
{
    if (!PyDict_CheckExact(dict)) throw BadPlan{std::string("not a dict where ") + key + " is"};
    Py_ssize_t at = 0;
    PyObject *name, *value;
    // The whole dict is scanned before the lookup, which could otherwise compare against a foreign
    // key and run its __eq__.
    while (PyDict_Next(dict, &at, &name, &value))
        if (!PyUnicode_CheckExact(name))
            throw BadPlan{std::string("a key that is not a str beside ") + key};
    return PyDict_GetItemString(dict, key);
}

// A str's bytes, as loads() encodes text.
std::string bytesOf(PyObject* s, const char* what)
{
    // Null is refused like a wrong type, so an absent item that is required ends here too.
    if (!s || !PyUnicode_CheckExact(s)) throw BadPlan{std::string(what) + " is not a str"};
    Ref encoded(PyUnicode_AsEncodedString(s, "utf-8", "surrogateescape"));
    if (!encoded.get()) throw BadPlan{std::string(what) + " cannot be encoded"};
    // The size is passed along so that a NUL inside the text does not cut it short.
    return std::string(PyBytes_AS_STRING(encoded.get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

std::vector<std::string> strings(PyObject* list, const char* what)
{
    std::vector<std::string> out;
    // Absent and None both give an empty list; a caller that must tell them from an empty one
    // looks at the item itself.
    if (!list || list == Py_None) return out;
    if (!PyList_CheckExact(list)) throw BadPlan{std::string(what) + " is not a list"};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        out.push_back(bytesOf(PyList_GET_ITEM(list, i), what));
    return out;
}

bool present(PyObject* o) { return o && o != Py_None; }

double number(PyObject* o, const char* what)
{
    // The exact check also refuses True and False, since bool is a subclass of int.
    if (!PyFloat_CheckExact(o) && !PyLong_CheckExact(o))
        throw BadPlan{std::string(what) + " is not a number"};
    double d = PyFloat_AsDouble(o);
    // -1.0 is a valid number as well as the error mark, so the exception decides: -1 passes, while
    // 10**400 overflows a double and is refused.
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw BadPlan{std::string(what) + " is not a number"};
    }
    return d;
}

KeyRule keyRule(PyObject* plan)
{
    static const std::pair<const char*, KeyRule::Type> TYPES[] = {
        {"text", KeyRule::TEXT},
        {"integer", KeyRule::INTEGER},
        {"number", KeyRule::NUMBER},
        {"identifier", KeyRule::IDENTIFIER},
        {"boolean", KeyRule::BOOLEAN}};
    KeyRule rule;
    std::string type = bytesOf(item(plan, "type"), "type");
    bool known = false;
    for (const auto& t : TYPES)
        if (type == t.first) {
            rule.type = t.second;
            known = true;
        }
    if (!known) throw BadPlan{"type " + type};
    PyObject* values = item(plan, "enum");
    // Kept apart from the values: an empty list sets hasEnum with nothing allowed, while None
    // leaves it unset.
    rule.hasEnum = present(values);
    rule.values = strings(values, "enum");
    // The plan's order stays in values; the copy is sorted by bytes.
    rule.sortedValues = rule.values;
    std::sort(rule.sortedValues.begin(), rule.sortedValues.end());
    if (PyObject* min = item(plan, "min"); present(min)) {
        rule.hasMin = true;
        rule.min = number(min, "min");
        // A bound must come with its text: min without min_text is a BadPlan.
        rule.minText = bytesOf(item(plan, "min_text"), "min_text");
    }
    if (PyObject* max = item(plan, "max"); present(max)) {
        rule.hasMax = true;
        rule.max = number(max, "max");
        rule.maxText = bytesOf(item(plan, "max_text"), "max_text");
    }
    if (PyObject* pattern = item(plan, "pattern"); present(pattern)) {
        rule.pattern = PyLong_CheckExact(pattern) ? static_cast<int>(PyLong_AsLong(pattern)) : -1;
        // Catches a non-int, a negative index and an int too big for a long, for which
        // PyLong_AsLong gives -1 and sets the exception cleared here.
        if (rule.pattern < 0) {
            PyErr_Clear();
            throw BadPlan{"pattern is not an index"};
        }
        rule.patternText = bytesOf(item(plan, "pattern_text"), "pattern_text");
    }
    if (PyObject* blocks = item(plan, "blocks"); present(blocks)) {
        if (!PyLong_CheckExact(blocks)) throw BadPlan{"blocks is not an int"};
        // Only the three low bits are kept, and no size of int raises: 13 becomes 5.
        rule.blocks = static_cast<unsigned>(PyLong_AsUnsignedLongMask(blocks)) & 7u;
    }
    if (PyObject* deprecated = item(plan, "deprecated"); present(deprecated)) {
        rule.deprecated = true;
        rule.deprecation = bytesOf(deprecated, "deprecated");
    }
    if (PyObject* replaced = item(plan, "replaced_by"); present(replaced))
        rule.replacedBy = bytesOf(replaced, "replaced_by");
    return rule;
}

SchemaSection section(PyObject* plan)
{
    SchemaSection s;
    if (!present(plan)) return s;
    s.required = strings(item(plan, "required"), "required");
    PyObject* additional = item(plan, "additional");
    if (present(additional) && !PyBool_Check(additional)) throw BadPlan{"additional is not a bool"};
    // Extra names are allowed unless the plan says False; True is a single object, so comparing
    // pointers is enough.
    s.additional = !present(additional) || additional == Py_True;
    PyObject* keys = item(plan, "keys");
    if (present(keys)) {
        if (!PyDict_CheckExact(keys)) throw BadPlan{"keys is not a dict"};
        Py_ssize_t at = 0;
        PyObject *name, *rule;
        // PyDict_Next needs the dict unchanged during the loop, which holds because keyRule() runs
        // no Python code.
        while (PyDict_Next(keys, &at, &name, &rule)) {
            std::string n = bytesOf(name, "a key's name");
            s.keys[n] = keyRule(rule);
            s.names.push_back(n);
        }
    }
    std::sort(s.names.begin(), s.names.end());
    if (s.names.size() >= MANY_NAMES) s.near = NearWords(s.names);
    return s;
}

void freeHandle(PyObject* capsule)
{
    auto* handle = static_cast<SchemaHandle*>(PyCapsule_GetPointer(capsule, CAPSULE_NAME));
    if (!handle) {
        // A destructor has no caller to report to, so the failed lookup's exception is dropped.
        PyErr_Clear();
        return;
    }
    delete handle;
}

std::unique_ptr<re2::RE2> compilePattern(const std::string& text)
{
    re2::RE2::Options options;
    // RE2 would otherwise log a bad pattern itself; callers here read ok() and error() instead.
    options.set_log_errors(false);
    return std::unique_ptr<re2::RE2>(new re2::RE2(text, options));
}

}  // namespace

// Defined here, where RE2 is a complete type: the header only declares it, and unique_ptr needs
// the whole type to delete it.
SchemaHandle::SchemaHandle() = default;
SchemaHandle::~SchemaHandle() = default;

PyObject* compileSchema(PyObject* /*module*/, PyObject* plan)
{
    // Declared outside the try so that the handlers can free a half-built handle.
    SchemaHandle* handle = nullptr;
    try {
        handle = new SchemaHandle;
        handle->schema.header = section(item(plan, "header"));
        handle->schema.statements = section(item(plan, "statements"));
        handle->schema.conditions = section(item(plan, "conditions"));
        std::vector<std::string> patterns = strings(item(plan, "patterns"), "a pattern");
        // strings() hides absence, so it is checked here; None passes as no patterns.
        if (!item(plan, "patterns")) throw BadPlan{"patterns is missing"};
        for (const std::string& text : patterns) {
            // Stored in plan order, which keeps the rules' indexes right.
            handle->patterns.push_back(compilePattern(text));
            if (!handle->patterns.back()->ok())
                throw BadPlan{"pattern " + text +
                              " does not compile: " + handle->patterns.back()->error()};
        }
    } catch (BadPlan& e) {
        delete handle;
        PyErr_Format(PyExc_TypeError, "_compile_schema(): %s", e.what.c_str());
        return nullptr;
    } catch (std::bad_alloc&) {
        delete handle;
        return PyErr_NoMemory();
    }
    PyObject* capsule = PyCapsule_New(handle, CAPSULE_NAME, freeHandle);
    // The capsule owns the handle only once it exists.
    if (!capsule) delete handle;
    return capsule;
}

PyObject* patternError(PyObject* /*module*/, PyObject* pattern)
{
    try {
        std::string text = bytesOf(pattern, "_pattern_error() takes a str: the pattern");
        std::unique_ptr<re2::RE2> compiled = compilePattern(text);
        if (compiled->ok()) Py_RETURN_NONE;
        return PyUnicode_DecodeUTF8(compiled->error().data(),
                                    static_cast<Py_ssize_t>(compiled->error().size()),
                                    "surrogateescape");
    } catch (BadPlan& e) {
        PyErr_SetString(PyExc_TypeError, e.what.c_str());
        return nullptr;
    } catch (std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

const SchemaHandle* schemaOf(PyObject* capsule, bool& failed)
{
    // Null alone is ambiguous, so failed separates a wrong object from no schema.
    failed = false;
    if (!capsule || capsule == Py_None) return nullptr;
    if (!PyCapsule_IsValid(capsule, CAPSULE_NAME)) {
        PyErr_SetString(PyExc_TypeError,
                        "schema must be a vork_parser.Schema (from load_schema or loads_schema)");
        failed = true;
        return nullptr;
    }
    // The handle is borrowed and lives only as long as the capsule.
    return static_cast<const SchemaHandle*>(PyCapsule_GetPointer(capsule, CAPSULE_NAME));
}

bool SchemaPatterns::fullMatch(int pattern, const std::string& value)
{
    // An index outside the list counts as a match, so such a rule rejects nothing.
    if (pattern < 0 || static_cast<std::size_t>(pattern) >= handle_.patterns.size()) return true;
    // The whole value must match: a+ accepts aa but not aab.
    return re2::RE2::FullMatch(value, *handle_.patterns[static_cast<std::size_t>(pattern)]);
}

}  // namespace py3
