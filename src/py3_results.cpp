#include "py3_results.hpp"

#include <cerrno>
#include <map>
#include <new>

#include "py3_compat.hpp"

namespace py3 {

PyObject* ParseError = nullptr;
PyObject* LintWarning = nullptr;

PyObject* text(const std::string& s)
{
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

namespace {

PyObject* position(int n) { return n >= 0 ? PyLong_FromLong(n) : Py_NewRef(Py_None); }

// The error's text begins with the file name as the parse saw it (bytes);
// it is shown as the same str as the error's filename attribute.
PyObject* errorText(const Outcome& out, const std::string& nameBytes, PyObject* filename)
{
    if (out.text.compare(0, nameBytes.size(), nameBytes) != 0 || nameBytes.empty())
        return text(out.text);
    PyObject* rest = text(out.text.substr(nameBytes.size()));
    if (!rest) return nullptr;
    PyObject* whole = PyUnicode_Concat(filename, rest);
    Py_DECREF(rest);
    return whole;
}

PyObject* raiseParseError(const Outcome& out, const std::string& nameBytes, PyObject* filename)
{
    PyObject* message = errorText(out, nameBytes, filename);
    PyObject* error = message ? PyObject_CallOneArg(ParseError, message) : nullptr;
    Py_XDECREF(message);
    bool ok = error != nullptr;
    struct {
        const char* name;
        PyObject* value;
    } fields[] = {{"filename", Py_NewRef(filename)},
                  {"lineno", position(out.line)},
                  {"colno", position(out.column)},
                  {"msg", text(out.message)}};
    for (auto& f : fields) {
        ok = ok && f.value && PyObject_SetAttrString(error, f.name, f.value) == 0;
        Py_XDECREF(f.value);
    }
    if (ok) PyErr_SetObject(ParseError, error);
    Py_XDECREF(error);
    return nullptr;
}

// Frees a tree without the interpreter lock.
void releaseTree(Outcome& out)
{
    Py_BEGIN_ALLOW_THREADS
    VORK::release(out.tree);
    Py_END_ALLOW_THREADS
    out.tree = nullptr;
}

// Renders the tree with the cyclic collector paused.  No Python code runs
// meanwhile: a Ctrl-C that comes stops the rendering, which drops what it
// made, and is raised again once the collector is back as it was.  Its
// handler then runs as usual.  When the handler returns, rendering starts
// over once more, no longer looking for Ctrl-C, so that signals that keep
// coming cannot keep it from finishing; they are handled after the call.
PyObject* render(VORK::File& tree)
{
    for (int attempt = 0;; ++attempt) {
        renderWatchesInterrupts() = attempt == 0;
        int collecting = pauseCollector();
        PyObject* result = tree.dumpPython();
        resumeCollector(collecting);
        renderWatchesInterrupts() = true;
        if (result || PyErr_Occurred()) return result;
        PyErr_SetInterrupt();
        if (PyErr_CheckSignals() != 0) return nullptr;
    }
}

// One LintWarning, made as its tuple base makes one (LintWarning adds no
// field of its own), its items made first: no Python code runs, and no item
// is ever seen empty.  Consumes the references it is given.
PyObject* newWarning(PyObject* filename, PyObject* line, PyObject* column, PyObject* rule,
                     PyObject* message)
{
    PyObject* items[] = {filename, line, column, rule, message};
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(LintWarning);
    PyObject* w = nullptr;
    if (line && column && rule && message) w = type->tp_alloc(type, 5);
    for (Py_ssize_t i = 0; i < 5; ++i) {
        if (w)
            PyTuple_SET_ITEM(w, i, items[i]);
        else
            Py_XDECREF(items[i]);
    }
    return w;
}

// The findings as a new list of LintWarning.  Texts that repeat (rules,
// messages) are made once.
PyObject* lintWarnings(const std::vector<LintFinding>& findings, PyObject* filename)
{
    std::map<std::string, PyObject*> made;
    auto shared = [&made](const std::string& s) -> PyObject* {
        auto at = made.find(s);
        if (at == made.end()) {
            PyObject* t = text(s);
            if (!t) return nullptr;
            at = made.emplace(s, t).first;
        }
        return Py_NewRef(at->second);
    };
    PyObject* list = PyList_New(0);
    try {
        for (std::size_t i = 0; list && i < findings.size(); ++i) {
            const LintFinding& f = findings[i];
            PyObject* w = newWarning(Py_NewRef(filename), PyLong_FromLong(f.line),
                                     PyLong_FromLong(f.column), shared(f.rule),
                                     shared(f.message));
            if (!w || PyList_Append(list, w) != 0) Py_CLEAR(list);
            Py_XDECREF(w);
        }
    } catch (std::bad_alloc&) {
        Py_CLEAR(list);
        PyErr_NoMemory();
    }
    for (auto& entry : made) Py_DECREF(entry.second);
    return list;
}

}  // namespace

// Turns an outcome into the call's result; pathObject names the file in an
// OSError, filename (nameBytes as the parse saw it) in a ParseError.
PyObject* finish(Outcome& out, PyObject* pathObject, const std::string& nameBytes,
                 PyObject* filename)
{
    switch (out.kind) {
    case Outcome::OK: break;
    case Outcome::OS_ERROR:
        errno = out.error_number;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, pathObject);
    case Outcome::PARSE_ERROR: return raiseParseError(out, nameBytes, filename);
    case Outcome::NO_MEMORY: return PyErr_NoMemory();
    case Outcome::INTERRUPTED: return nullptr;  // the handler's exception is set
    case Outcome::NOT_REGULAR: return Py_NewRef(Py_None);
    case Outcome::OTHER_ERROR:
        PyErr_SetString(PyExc_RuntimeError, out.text.c_str());
        return nullptr;
    }
    if (out.mode == Outcome::CHECK) return PyList_New(0);
    if (out.mode == Outcome::LINT) return lintWarnings(out.findings, filename);
    if (out.mode == Outcome::LINES)
        return PyBytes_FromStringAndSize(out.lines.data(),
                                         static_cast<Py_ssize_t>(out.lines.size()));
    PyObject* result = render(*out.tree);
    releaseTree(out);
    return result;
}

}  // namespace py3
