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

void parseText(const std::string& data, const std::string& filename, Outcome& out)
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
    } catch (...) {
        out.kind = Outcome::OTHER_ERROR;
        out.text = "unknown exception";
    }
}

bool readFile(const char* path, std::string& data, Outcome& out)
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
    const char* fsPath = PyBytes_AS_STRING(bytes);
    const std::string fsName(fsPath, static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Outcome out;
    Py_BEGIN_ALLOW_THREADS
    std::string data;
    if (readFile(fsPath, data, out)) parseText(data, fsName, out);
    Py_END_ALLOW_THREADS
    // An OSError names the file as it was passed, as open() does.
    PyObject* result = finish(out, path, filename);
    Py_DECREF(filename);
    Py_DECREF(bytes);
    return result;
}

PyObject* loads(PyObject* /*module*/, PyObject* data)
{
    std::string source;
    if (PyUnicode_Check(data)) {
        Py_ssize_t size = 0;
        PyObject* encoded = PyUnicode_AsEncodedString(data, "utf-8", "surrogateescape");
        if (!encoded) return nullptr;
        size = PyBytes_GET_SIZE(encoded);
        source.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(size));
        Py_DECREF(encoded);
    } else {
        Py_buffer view;
        if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) {
            PyErr_Format(PyExc_TypeError,
                         "loads() argument must be str or a bytes-like object, not %.100s",
                         Py_TYPE(data)->tp_name);
            return nullptr;
        }
        source.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
        PyBuffer_Release(&view);
    }
    PyObject* filename = PyUnicode_FromString("<string>");
    if (!filename) return nullptr;
    Outcome out;
    Py_BEGIN_ALLOW_THREADS
    parseText(source, "<string>", out);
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
