/*
 * Answers questions about warnings and directives for Python callers: it copies their bytes into
 * C++ strings, asks the shared C++ routines and builds plain Python values from the answers.
 * Nothing is kept between calls. Each entry point turns std::bad_alloc into MemoryError, since a
 * C++ exception must not unwind through the interpreter's C frames. The schema search runs without
 * the interpreter lock, so its input is copied first.
 */
#include "py3_helpers.hpp"

#include <new>
#include <string>

#include "chunk_input.hpp"
#include "directives.hpp"
#include "lint.hpp"
#include "py3_compat.hpp"
#include "py3_signals.hpp"
#include "py3_ref.hpp"
#include "py3_results.hpp"

namespace py3 {

PyObject* warningLineOf(PyObject* /*module*/, PyObject* args)
{
    const char* shown;
    Py_ssize_t shownSize;
    int line, column;
    const char* message;
    Py_ssize_t messageSize;
    const char* rule;
    // y# gives a pointer with a length, so shown and message may hold null bytes. The pointers
    // borrow from args and stay valid for this call.
    if (!PyArg_ParseTuple(args, "y#iiy#s:_warning_line", &shown, &shownSize, &line, &column,
                          &message, &messageSize, &rule))
        return nullptr;
    try {
        std::string out =
            warningLine(std::string(shown, static_cast<std::size_t>(shownSize)), line, column,
                        std::string(message, static_cast<std::size_t>(messageSize)), rule);
        return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

namespace {

// Gives a new reference on both paths, so directiveTuple() can release either alike; a form
// outside the four becomes None.
PyObject* formName(CheckDirective::Scope form)
{
    const char* name = form == CheckDirective::LINE        ? "disable"
                       : form == CheckDirective::NEXT_LINE ? "disable-next-line"
                       : form == CheckDirective::FILE      ? "disable-file"
                       : form == CheckDirective::SCHEMA    ? "schema"
                                                           : nullptr;
    return name ? PyUnicode_FromString(name) : Py_NewRef(Py_None);
}

// One directive as a new tuple.
PyObject* directiveTuple(const CheckDirective& d)
{
    Ref rules(PyList_New(0));
    for (const std::string& r : d.rules) {
        Ref name(text(r));
        if (!rules.get() || !name.get() || PyList_Append(rules.get(), name.get()) != 0)
            return nullptr;
    }
    if (!rules.get()) return nullptr;
    Ref form(formName(d.form));
    // The reason is read only when scope is BAD. form is passed on apart from it, so a bad
    // directive can still tell which form it named.
    Ref why(d.scope == CheckDirective::BAD ? text(d.why) : Py_NewRef(Py_None));
    if (!form.get() || !why.get()) return nullptr;
    return Py_BuildValue("(OOnO)", form.get(), rules.get(), static_cast<Py_ssize_t>(d.end),
                         why.get());
}

}  // namespace

PyObject* checkDirectivesOf(PyObject* /*module*/, PyObject* comment)
{
    if (!PyBytes_Check(comment)) {
        PyErr_SetString(PyExc_TypeError, "_check_directives() takes bytes");
        return nullptr;
    }
    try {
        std::string bytes(PyBytes_AS_STRING(comment),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(comment)));
        Ref out(PyList_New(0));
        for (const CheckDirective& d : checkDirectives(bytes, 1, 1)) {
            Ref one(directiveTuple(d));
            if (!out.get() || !one.get() || PyList_Append(out.get(), one.get()) != 0)
                return nullptr;
        }
        // out drops its reference on return, so the caller needs one of its own. A failed
        // PyList_New() with no directives gives null here, its exception set.
        PyObject* result = out.get();
        Py_XINCREF(result);
        return result;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* schemaDirectiveOf(PyObject* /*module*/, PyObject* data)
{
    if (!PyBytes_Check(data)) {
        PyErr_SetString(PyExc_TypeError, "_schema_directive() takes bytes");
        return nullptr;
    }
    try {
        std::string bytes(PyBytes_AS_STRING(data),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
        SchemaDirective found;
        bool failed = false;
        PyThreadState* released = releaseLock();
        try {
            MemoryInput input(bytes.data(), bytes.size());
            found = findSchemaDirective(input, "<string>");
        } catch (...) {
            // Every exception stops here: one that left this block would skip retakeLock(), and
            // Python would then be used without the lock.
            failed = true;
        }
        retakeLock(released);
        if (failed) return PyErr_NoMemory();
        if (found.path.empty()) Py_RETURN_NONE;
        Ref path(text(found.path));
        return path.get() ? Py_BuildValue("(Oi)", path.get(), found.line) : nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

}  // namespace py3
