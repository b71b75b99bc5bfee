#include "py3_sources.hpp"

#include <fcntl.h>

#include <climits>
#include <new>
#include <string>

#include "py3_compat.hpp"
#include "py3_read.hpp"
#include "py3_ref.hpp"
#include "py3_results.hpp"

namespace py3 {
namespace {

const std::string STRING_NAME = "<string>";  // the file name of loads()
const std::string STREAM_NAME = "<file>";    // of load() on a file object

// Does the job on bytes held in memory, which stay where they are for the
// call.  A job that needs its text whole has it copied first, with the lock
// held.
PyObject* parseSource(const char* data, std::size_t size, const std::string& name, Job& job)
{
    std::string source;
    if (job.readsTextWhole()) {
        try {
            source.assign(data, size);
        } catch (...) {
            return PyErr_NoMemory();
        }
    }
    PyObject* filename = PyUnicode_FromString(name.c_str());
    if (!filename) return nullptr;
    PyThreadState* released = releaseLock();
    SignalChecks signals(released);
    if (job.readsTextWhole()) parseBytes(source.data(), source.size(), name, signals, job, &source);
    else parseBytes(data, size, name, signals, job);
    retakeLock(released);
    PyObject* result = finish(job, filename, name, filename);
    Py_DECREF(filename);
    return result;
}

// Looks up an attribute that may be missing: 1 with a new reference in
// *found, 0 when it is absent, -1 with the lookup's own exception set.
int optionalAttribute(PyObject* o, const char* name, PyObject** found)
{
    *found = PyObject_GetAttrString(o, name);
    if (*found) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

// Holds the bytes of a bytes-like object for as long as it lives.
class HeldBuffer {
public:
    HeldBuffer() = default;
    ~HeldBuffer()
    {
        if (held_ && holdsLock()) PyBuffer_Release(&view_);
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    // 1 when held, 0 (nothing set) when o is none or not contiguous, -1
    // with its own exception set (a released view, a closed mmap).
    int hold(PyObject* o)
    {
        if (!PyObject_CheckBuffer(o)) return 0;
        if (PyObject_GetBuffer(o, &view_, PyBUF_SIMPLE) != 0) {
            if (!PyErr_ExceptionMatches(PyExc_BufferError)) return -1;
            PyErr_Clear();  // not contiguous
            return 0;
        }
        held_ = true;
        return 1;
    }

    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_;
    bool held_ = false;
};

// Appends the bytes of a bytes-like object: 1 when done, 0 (nothing set)
// when it is none or not contiguous, -1 with its own exception set or
// MemoryError.
int appendBuffer(PyObject* o, std::string& into)
{
    HeldBuffer view;
    int held = view.hold(o);
    if (held != 1) return held;
    try {
        into.append(view.data(), view.size());
        return 1;
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
}

// Appends one chunk that read() returned; false with an exception set when
// it is not bytes-like.
bool appendChunk(PyObject* chunk, std::string& into, const char* function)
{
    if (PyUnicode_Check(chunk)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() needs a file opened in binary mode (its read() returned str, "
                     "not bytes): open it with 'rb'",
                     function);
        return false;
    }
    int appended = appendBuffer(chunk, into);
    if (appended == 0)
        PyErr_Format(PyExc_TypeError,
                     "%s() needs read() to return bytes or another contiguous "
                     "bytes-like object, not %.100s",
                     function, Py_TYPE(chunk)->tp_name);
    return appended == 1;
}

PyObject* noDataFromNonBlockingRead(const char* function)
{
    PyErr_Format(PyExc_BlockingIOError,
                 "%s() read a non-blocking file, and its read() returned no data (None) "
                 "before the end of the file: wait until the whole file can be read, or "
                 "open it in blocking mode",
                 function);
    return nullptr;
}

// 1 when the file object stands on a descriptor in non-blocking mode, 0
// when not or when it has no descriptor (io.BytesIO), -1 with the object's
// own exception set when asking it failed otherwise.
int nonBlocking(PyObject* file)
{
    PyObject* number = PyObject_CallMethod(file, "fileno", nullptr);
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError) &&
            !PyErr_ExceptionMatches(PyExc_OSError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            return -1;
        PyErr_Clear();
        return 0;
    }
    long fd = PyLong_Check(number) ? PyLong_AsLong(number) : -1;
    Py_DECREF(number);
    if (fd < 0 || fd > INT_MAX) {
        PyErr_Clear();
        return 0;
    }
    int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) ? 1 : 0;
}

// load() of an object with read(): the whole of what read() returns.  On a
// non-blocking descriptor one read() may stop where data stops coming, so
// reading goes on there until it gives an empty chunk.
PyObject* loadFileObject(PyObject* file, Job& job, const char* function)
{
    std::string source;
    bool more = true;
    for (int round = 0; more; ++round) {
        PyObject* chunk = PyObject_CallMethod(file, "read", nullptr);
        if (!chunk) return nullptr;
        if (chunk == Py_None) {
            Py_DECREF(chunk);
            return noDataFromNonBlockingRead(function);
        }
        std::size_t before = source.size();
        bool appended = appendChunk(chunk, source, function);
        Py_DECREF(chunk);
        if (!appended) return nullptr;
        int again = source.size() > before ? (round > 0 ? 1 : nonBlocking(file)) : 0;
        if (again < 0) return nullptr;
        more = again == 1;
    }
    return parseSource(source.data(), source.size(), STREAM_NAME, job);
}

}  // namespace

// load() and lint(): a path (str, bytes, os.PathLike), or else an object
// with read().
PyObject* loadAny(PyObject* path, Job& job, const char* function)
{
    if (!PyUnicode_Check(path) && !PyBytes_Check(path)) {
        PyObject* found = nullptr;
        int pathLike = optionalAttribute(path, "__fspath__", &found);
        Py_XDECREF(found);
        if (pathLike < 0) return nullptr;
        if (!pathLike) {
            int readable = optionalAttribute(path, "read", &found);
            Py_XDECREF(found);
            if (readable < 0) return nullptr;
            if (readable) return loadFileObject(path, job, function);
        }
    }
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path, &bytes)) return nullptr;
    PyObject* filename =
        PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    PyObject* result = nullptr;
    if (filename) {
        try {
            std::string name(PyBytes_AS_STRING(bytes),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
            PyThreadState* released = releaseLock();
            SignalChecks signals(released);
            readAndParse(name, signals, job);
            retakeLock(released);
            // An OSError names the file as it was passed, as open() does.
            result = finish(job, path, name, filename);
        } catch (std::bad_alloc&) {
            result = PyErr_NoMemory();
        }
        Py_DECREF(filename);
    }
    Py_DECREF(bytes);
    return result;
}

// loads() and lints().  The bytes are parsed where they are: a str's own
// when it is ASCII, else its UTF-8 (surrogateescape) form, or the buffer of
// a bytes-like object, held for the call.
PyObject* loadsAny(PyObject* data, Job& job, const char* name)
{
    if (PyUnicode_Check(data)) {
        if (PyUnicode_IS_ASCII(data)) {
            Py_ssize_t size;
            const char* bytes = PyUnicode_AsUTF8AndSize(data, &size);  // the str's own
            if (!bytes) return nullptr;
            return parseSource(bytes, static_cast<std::size_t>(size), STRING_NAME, job);
        }
        job.countsCodePointsOf(data);
        Ref encoded(PyUnicode_AsEncodedString(data, "utf-8", "surrogateescape"));
        if (!encoded.get()) return nullptr;
        return parseSource(PyBytes_AS_STRING(encoded.get()),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())), STRING_NAME,
                           job);
    }
    if (!PyObject_CheckBuffer(data)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument must be str or a bytes-like object, not %.100s", name,
                     Py_TYPE(data)->tp_name);
        return nullptr;
    }
    HeldBuffer view;
    int held = view.hold(data);
    if (held == 0)
        PyErr_Format(PyExc_TypeError,
                     "%s() argument must be a contiguous buffer, and this %.100s is "
                     "not: pass bytes(data)",
                     name, Py_TYPE(data)->tp_name);
    if (held != 1) return nullptr;
    return parseSource(view.data(), view.size(), STRING_NAME, job);
}

}  // namespace py3
