// dump(): the writer's bytes handed to a file object, as many write() calls
// as it takes.
#include <cerrno>

#include "py3_compat.hpp"
#include "py3_ref.hpp"
#include "py3_writer.hpp"

namespace {

const char TEXT_STREAM_ADVICE[] =
    "dump() needs a file opened in binary mode (this one is a text stream): open it with 'wb'";

// The exception set now, replaced by a TypeError with the advice to open
// the file in binary mode, the original as its cause.
void adviseBinaryMode()
{
    PyObject *type, *original, *traceback;
    PyErr_Fetch(&type, &original, &traceback);
    PyErr_NormalizeException(&type, &original, &traceback);
    if (traceback && original) PyException_SetTraceback(original, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyErr_SetString(PyExc_TypeError, TEXT_STREAM_ADVICE);
    if (!original) return;
    PyObject* advice;
    PyErr_Fetch(&type, &advice, &traceback);
    PyErr_NormalizeException(&type, &advice, &traceback);
    if (advice) PyException_SetCause(advice, original);  // takes original
    else Py_DECREF(original);
    PyErr_Restore(type, advice, traceback);
}

// Writes all of data to fp, as many write() calls as it takes.  write()
// gives how much it took; None from a raw stream means it would have
// blocked, from any other object that it took everything (as a plain object
// with a write method says nothing more).
bool writeAll(PyObject* fp, PyObject* data, bool raw)
{
    Py_ssize_t size = PyBytes_GET_SIZE(data);
    Ref view(PyMemoryView_FromObject(data));
    if (!view.get()) return false;
    Py_ssize_t done = 0;
    do {
        Ref rest(done == 0 ? Py_NewRef(data) : PySequence_GetSlice(view.get(), done, size));
        if (!rest.get()) return false;
        Ref written(PyObject_CallMethod(fp, "write", "O", rest.get()));
        if (!written.get()) {
            // A stream that takes only str refuses bytes with a TypeError.
            if (done == 0 && PyErr_ExceptionMatches(PyExc_TypeError)) adviseBinaryMode();
            return false;
        }
        if (written.get() == Py_None && raw) {
            Ref message(PyUnicode_FromFormat(
                "dump() wrote %zd of %zd bytes to a non-blocking stream, whose write() then "
                "returned None (it would block): write to a blocking stream instead",
                done, size));
            if (!message.get()) return false;
            Ref error(
                PyObject_CallFunction(PyExc_BlockingIOError, "iOn", EAGAIN, message.get(), done));
            if (error.get()) PyErr_SetObject(PyExc_BlockingIOError, error.get());
            return false;
        }
        if (!PyLong_Check(written.get())) return true;
        Py_ssize_t n = PyLong_AsSsize_t(written.get());
        if (n == -1 && PyErr_Occurred()) return false;
        if (n <= 0 || n > size - done) {
            PyErr_Format(PyExc_OSError, "dump() wrote %zd of %zd bytes, then write() returned %zd",
                         done, size, n);
            return false;
        }
        done += n;
    } while (done < size);
    return true;
}

// Whether fp is an instance of io's class NAME; -1 with an exception set.
int isIO(PyObject* fp, const char* name)
{
    Ref io(PyImport_ImportModule("io"));
    if (!io.get()) return -1;
    Ref base(PyObject_GetAttrString(io.get(), name));
    if (!base.get()) return -1;
    return PyObject_IsInstance(fp, base.get());
}

}  // namespace

PyObject* vorkDump(PyObject* module, PyObject* args)
{
    PyObject *value, *fp;  // held by args for the call
    if (!PyArg_ParseTuple(args, "OO:dump", &value, &fp)) return nullptr;
    int isText = isIO(fp, "TextIOBase");
    if (isText < 0) return nullptr;
    if (isText) {
        PyErr_SetString(PyExc_TypeError, TEXT_STREAM_ADVICE);
        return nullptr;
    }
    int raw = isIO(fp, "RawIOBase");
    if (raw < 0) return nullptr;
    Ref data(vorkDumps(module, value));
    if (!data.get() || !writeAll(fp, data.get(), raw == 1)) return nullptr;
    Py_RETURN_NONE;
}
