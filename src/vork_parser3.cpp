// The Python 3 module: load(path), loads(data) and ParseError.
//
// The file is read and parsed with the interpreter lock released (nothing
// there touches a Python object); the tree is rendered with the lock held
// and the cyclic collector paused, since rendering makes only containers
// that cannot form cycles.
#include "py_abi.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include <antlr/ANTLRException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

#include "vork.hpp"
#include "vork_parse.hpp"

namespace {

PyObject* ParseError = nullptr;  // created once, shared by both module names
const std::string STRING_NAME = "<string>";  // the file name of loads()

// What a parse left behind, gathered without the interpreter lock.
struct Outcome {
    enum Kind { OK, OS_ERROR, PARSE_ERROR, NO_MEMORY, OTHER_ERROR } kind = OK;
    VORK::File* tree = nullptr;
    int error_number = 0;
    std::string text;     // the error's full text
    std::string message;  // the error's message alone
    int line = -1;
    int column = -1;
};

// Both the parser's errors and the lexer's (wrapped by the token stream)
// carry a position.
template <class Error>
void recordPositioned(const Error& e, Outcome& out)
{
    out.kind = Outcome::PARSE_ERROR;
    out.text = e.toString();
    out.message = e.getMessage();
    out.line = e.getLine();
    out.column = e.getColumn();
}

void parseInto(const std::string& data, const std::string& filename, Outcome& out)
{
    try {
        out.tree = parseDescription(data, filename);
    } catch (antlr::TokenStreamRecognitionException& e) {
        recordPositioned(e, out);
    } catch (antlr::RecognitionException& e) {
        recordPositioned(e, out);
    } catch (antlr::ANTLRException& e) {
        out.kind = Outcome::PARSE_ERROR;
        out.text = e.toString();
        out.message = e.getMessage();
    } catch (std::bad_alloc&) {
        out.kind = Outcome::NO_MEMORY;
    } catch (std::exception& e) {
        out.kind = Outcome::OTHER_ERROR;
        out.text = e.what();
    }
}

// Runs without the interpreter lock, so nothing may leave it by exception:
// what fails while a failure is recorded can only be memory.
void parseText(const std::string& data, const std::string& filename, Outcome& out) noexcept
{
    try {
        parseInto(data, filename, out);
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

bool readFile(const char* path, std::string& data, Outcome& out) noexcept
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.kind = Outcome::OS_ERROR;
        out.error_number = EISDIR;
        return false;
    }
    try {
        if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                out.kind = Outcome::OS_ERROR;
                out.error_number = errno;
                break;
            }
            if (n == 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (std::bad_alloc&) {
        out.kind = Outcome::NO_MEMORY;
    }
    ::close(fd);
    return out.kind == Outcome::OK;
}

void readAndParse(const char* path, Outcome& out) noexcept
{
    try {
        std::string data;
        if (readFile(path, data, out)) parseText(data, path, out);
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;  // the file name could not be copied
    }
}

PyObject* text(const std::string& s)
{
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

PyObject* position(int n) { return n >= 0 ? PyLong_FromLong(n) : Py_NewRef(Py_None); }

PyObject* raiseParseError(const Outcome& out, PyObject* filename)
{
    PyObject* message = text(out.text);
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

// Turns an outcome into the call's result; pathObject names the file in an
// OSError, filename in a ParseError.
PyObject* finish(Outcome& out, PyObject* pathObject, PyObject* filename)
{
    switch (out.kind) {
    case Outcome::OK: break;
    case Outcome::OS_ERROR:
        errno = out.error_number;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, pathObject);
    case Outcome::PARSE_ERROR: return raiseParseError(out, filename);
    case Outcome::NO_MEMORY: return PyErr_NoMemory();
    case Outcome::OTHER_ERROR:
        PyErr_SetString(PyExc_RuntimeError, out.text.c_str());
        return nullptr;
    }
    int collecting = PyGC_Disable();
    PyObject* result = out.tree->dumpPython();
    if (collecting) PyGC_Enable();
    Py_BEGIN_ALLOW_THREADS
    VORK::release(out.tree);
    Py_END_ALLOW_THREADS
    out.tree = nullptr;
    return result;
}

PyObject* load(PyObject* /*module*/, PyObject* path)
{
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path, &bytes)) return nullptr;
    PyObject* filename = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes),
                                                          PyBytes_GET_SIZE(bytes));
    if (!filename) {
        Py_DECREF(bytes);
        return nullptr;
    }
    Outcome out;
    Py_BEGIN_ALLOW_THREADS
    readAndParse(PyBytes_AS_STRING(bytes), out);
    Py_END_ALLOW_THREADS
    // An OSError names the file as it was passed, as open() does.
    PyObject* result = finish(out, path, filename);
    Py_DECREF(filename);
    Py_DECREF(bytes);
    return result;
}

// The text is copied while the lock is held; the parse then owns it.
bool copy(const char* bytes, Py_ssize_t size, std::string& into) noexcept
{
    try {
        into.assign(bytes, static_cast<std::size_t>(size));
        return true;
    } catch (...) {
        return false;
    }
}

PyObject* loads(PyObject* /*module*/, PyObject* data)
{
    std::string source;
    bool copied = false;
    if (PyUnicode_Check(data)) {
        PyObject* encoded = PyUnicode_AsEncodedString(data, "utf-8", "surrogateescape");
        if (!encoded) return nullptr;
        copied = copy(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded), source);
        Py_DECREF(encoded);
    } else {
        Py_buffer view;
        if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
            PyErr_Format(PyExc_TypeError,
                         "loads() argument must be str or a bytes-like object, not %.100s",
                         Py_TYPE(data)->tp_name);
            return nullptr;
        }
        copied = copy(static_cast<const char*>(view.buf), view.len, source);
        PyBuffer_Release(&view);
    }
    if (!copied) return PyErr_NoMemory();
    PyObject* filename = PyUnicode_FromString(STRING_NAME.c_str());
    if (!filename) return nullptr;
    Outcome out;
    Py_BEGIN_ALLOW_THREADS
    parseText(source, STRING_NAME, out);
    Py_END_ALLOW_THREADS
    PyObject* result = finish(out, filename, filename);
    Py_DECREF(filename);
    return result;
}

PyMethodDef methods[] = {
    {"load", load, METH_O,
     "load(path) -> dict\n\nRead one description file and return its content."},
    {"loads", loads, METH_O,
     "loads(data) -> dict\n\nParse a description held in a str or bytes-like object."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definitions[] = {
    {PyModuleDef_HEAD_INIT, "vork_parser", "Reader of game description files.", -1, methods,
     nullptr, nullptr, nullptr, nullptr},
    {PyModuleDef_HEAD_INIT, "vork_parser64", "Reader of game description files.", -1, methods,
     nullptr, nullptr, nullptr, nullptr},
};

PyObject* makeModule(PyModuleDef* definition)
{
    if (!ParseError) {
        ParseError = PyErr_NewExceptionWithDoc(
            "vork_parser.ParseError",
            "A description file breaks the language.\n\n"
            "Attributes: filename, lineno, colno (None when unknown), msg.",
            PyExc_ValueError, nullptr);
        if (!ParseError) return nullptr;
    }
    PyObject* module = PyModule_Create(definition);
    if (!module) return nullptr;
    if (PyModule_AddObjectRef(module, "ParseError", ParseError) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_vork_parser(void) { return makeModule(&definitions[0]); }
PyMODINIT_FUNC PyInit_vork_parser64(void) { return makeModule(&definitions[1]); }
