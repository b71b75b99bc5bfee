// The Python 3 module: load(path), loads(data), lint(path), lints(data),
// dumps(value), dump(value, fp), ParseError and LintWarning.
//
// The file is read and parsed with the interpreter lock released (nothing
// there touches a Python object); the tree is rendered with the lock held
// and the cyclic collector paused, since rendering makes only containers
// that cannot form cycles.
#include "py_abi.hpp"

#if defined(VORK_EXPECT_PY_DEBUG) && !defined(Py_DEBUG)
#error "built for the debug interpreter, but its headers do not define Py_DEBUG"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <exception>
#include <new>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <antlr/ANTLRException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

#include "chunk_input.hpp"
#include "lint.hpp"
#include "py3_compat.hpp"
#include "vork.hpp"
#include "vork_parse.hpp"
#include "vork_writer.hpp"

namespace {

PyObject* ParseError = nullptr;   // created once
PyObject* LintWarning = nullptr;  // the same
const std::string STRING_NAME = "<string>";  // the file name of loads()
const std::string STREAM_NAME = "<file>";    // of load() on a file object

// Signals are checked while the parse runs without the interpreter lock:
// when a read is interrupted, and after every few megabytes of input.
// Checking takes the lock for a moment; a handler that raises (Ctrl-C's
// KeyboardInterrupt) stops the parse, its exception already set.
struct Interrupted : std::exception {};

class SignalChecks {
public:
    explicit SignalChecks(PyThreadState*& released) : released_(&released) {}

    // On a thread of the module's own, which handles no signals: a stop
    // asked for by the caller's thread ends the work at the next check.
    explicit SignalChecks(const std::atomic<bool>& stop) : stop_(&stop) {}

    void count(std::size_t bytes)
    {
        since_ += bytes;
        if (since_ >= EVERY) check();
    }

    void check()
    {
        since_ = 0;
        if (!released_) {
            if (stop_->load(std::memory_order_relaxed)) throw Interrupted();
            return;
        }
        PyEval_RestoreThread(*released_);
        int raised = PyErr_CheckSignals();
        *released_ = PyEval_SaveThread();
        if (raised) throw Interrupted();
    }

    bool ownThread() const { return released_ == nullptr; }

private:
    static const std::size_t EVERY = 4 << 20;
    PyThreadState** released_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::size_t since_ = 0;
};

// A read that failed, with its errno.
struct ReadFailed : std::exception {
    explicit ReadFailed(int e) : error_number(e) {}
    int error_number;
};

// A file read chunk by chunk as the lexer asks for it.
class FileInput : public ChunkInput {
public:
    FileInput(int fd, SignalChecks& signals) : fd_(fd), signals_(signals) {}

    std::size_t read(char* into, std::size_t capacity) override
    {
        for (;;) {
            ssize_t n = ::read(fd_, into, capacity);
            if (n >= 0) {
                signals_.count(static_cast<std::size_t>(n));
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) throw ReadFailed(errno);
            signals_.check();
        }
    }

private:
    int fd_;
    SignalChecks& signals_;
};

// Text in memory, handed out with the same checks.
class TextInput : public MemoryInput {
public:
    TextInput(const std::string& text, SignalChecks& signals)
        : MemoryInput(text.data(), text.size()), signals_(signals) {}

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = MemoryInput::read(into, capacity);
        signals_.count(n);
        return n;
    }

private:
    SignalChecks& signals_;
};

// What a parse (or a lint) left behind, gathered without the interpreter
// lock.
struct Outcome {
    // LINT lints instead of building a tree, LINES lints and writes the
    // findings as text lines, CHECK only parses.
    enum Mode { LOAD, LINT, LINES, CHECK };
    explicit Outcome(Mode m) : mode(m) {}
    const Mode mode;
    enum Kind {
        OK, OS_ERROR, PARSE_ERROR, NO_MEMORY, OTHER_ERROR, INTERRUPTED,
        NOT_REGULAR  // not read: a batch reads regular files only
    } kind = OK;
    VORK::File* tree = nullptr;
    std::vector<LintFinding> findings;
    std::string lines;  // LINES: the findings written out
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

void parseInto(ChunkInput& input, const std::string& filename, Outcome& out)
{
    try {
        if (out.mode == Outcome::LINT || out.mode == Outcome::LINES) {
            out.findings = lintDescription(input, filename);
        } else {
            out.tree = parseDescription(input, filename);
            if (out.mode == Outcome::CHECK) {
                VORK::release(out.tree);
                out.tree = nullptr;
            }
        }
    } catch (antlr::TokenStreamRecognitionException& e) {
        recordPositioned(e, out);
    } catch (antlr::RecognitionException& e) {
        recordPositioned(e, out);
    } catch (antlr::ANTLRException& e) {
        out.kind = Outcome::PARSE_ERROR;
        out.text = e.toString();
        out.message = e.getMessage();
    } catch (Interrupted&) {
        out.kind = Outcome::INTERRUPTED;
    } catch (ReadFailed& e) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = e.error_number;
    } catch (std::bad_alloc&) {
        out.kind = Outcome::NO_MEMORY;
    } catch (std::exception& e) {
        out.kind = Outcome::OTHER_ERROR;
        out.text = e.what();
    }
}

// Runs without the interpreter lock, so nothing may leave it by exception:
// what fails while a failure is recorded can only be memory.
void parse(ChunkInput& input, const std::string& filename, Outcome& out) noexcept
{
    try {
        parseInto(input, filename, out);
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

// Opens a file for reading; a FIFO may block here until a writer comes, and
// a signal meanwhile is checked like one during a read.  -1 with the outcome
// set when it cannot be read.  On a thread of the module's own only regular
// files are read (nothing may block there): others are left NOT_REGULAR.
int openFile(const char* path, SignalChecks& signals, Outcome& out)
{
    struct stat st;
    // Opening a FIFO, even without blocking, lets its writer in: look first.
    if (signals.ownThread() && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        out.kind = Outcome::NOT_REGULAR;
        return -1;
    }
    int fd;
    int flags = O_RDONLY | O_CLOEXEC | (signals.ownThread() ? O_NONBLOCK : 0);
    for (;;) {
        fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR) break;
        try {
            signals.check();
        } catch (Interrupted&) {
            out.kind = Outcome::INTERRUPTED;
            return -1;
        }
    }
    if (fd < 0) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = errno;
        return -1;
    }
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.kind = Outcome::OS_ERROR;
        out.error_number = EISDIR;
        return -1;
    }
    if (signals.ownThread() && !(known && S_ISREG(st.st_mode))) {
        ::close(fd);
        out.kind = Outcome::NOT_REGULAR;
        return -1;
    }
    return fd;
}

void readAndParse(const std::string& path, SignalChecks& signals, Outcome& out) noexcept
{
    int fd = openFile(path.c_str(), signals, out);
    if (fd < 0) return;
    FileInput input(fd, signals);
    parse(input, path, out);
    ::close(fd);
}

void parseText(const std::string& source, const std::string& filename, SignalChecks& signals,
               Outcome& out) noexcept
{
    try {
        TextInput input(source, signals);
        parse(input, filename, out);
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

PyObject* text(const std::string& s)
{
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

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

// Parses bytes held in memory (copied into source under the lock).
PyObject* parseSource(const std::string& source, const std::string& name, Outcome::Mode mode)
{
    PyObject* filename = PyUnicode_FromString(name.c_str());
    if (!filename) return nullptr;
    Outcome out(mode);
    PyThreadState* released = PyEval_SaveThread();
    SignalChecks signals(released);
    parseText(source, name, signals, out);
    PyEval_RestoreThread(released);
    PyObject* result = finish(out, filename, name, filename);
    Py_DECREF(filename);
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

// Appends the bytes of a bytes-like object: 1 when done, 0 (nothing set)
// when it is none or not contiguous, -1 with its own exception set (a
// released view, a closed mmap) or MemoryError.
int appendBuffer(PyObject* o, std::string& into)
{
    Py_buffer view;
    if (!PyObject_CheckBuffer(o)) return 0;
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) != 0) {
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) return -1;
        PyErr_Clear();  // not contiguous
        return 0;
    }
    bool copied = false;
    try {
        into.append(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
        copied = true;
    } catch (...) {
        PyErr_NoMemory();
    }
    PyBuffer_Release(&view);
    return copied ? 1 : -1;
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
PyObject* loadFileObject(PyObject* file, Outcome::Mode mode)
{
    const char* function = mode == Outcome::LOAD ? "load" : "lint";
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
    return parseSource(source, STREAM_NAME, mode);
}

// load() and lint(): a path (str, bytes, os.PathLike), or else an object
// with read().
PyObject* loadAny(PyObject* path, Outcome::Mode mode)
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
            if (readable) return loadFileObject(path, mode);
        }
    }
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path, &bytes)) return nullptr;
    PyObject* filename = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes),
                                                          PyBytes_GET_SIZE(bytes));
    PyObject* result = nullptr;
    if (filename) {
        try {
            std::string name(PyBytes_AS_STRING(bytes),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
            Outcome out(mode);
            PyThreadState* released = PyEval_SaveThread();
            SignalChecks signals(released);
            readAndParse(name, signals, out);
            PyEval_RestoreThread(released);
            // An OSError names the file as it was passed, as open() does.
            result = finish(out, path, name, filename);
        } catch (std::bad_alloc&) {
            result = PyErr_NoMemory();
        }
        Py_DECREF(filename);
    }
    Py_DECREF(bytes);
    return result;
}

// loads() and lints().
PyObject* loadsAny(PyObject* data, Outcome::Mode mode, const char* name)
{
    std::string source;
    bool copied = false;
    if (PyUnicode_Check(data)) {
        PyObject* encoded = PyUnicode_AsEncodedString(data, "utf-8", "surrogateescape");
        if (!encoded) return nullptr;
        copied = copy(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded), source);
        Py_DECREF(encoded);
    } else if (!PyObject_CheckBuffer(data)) {
        PyErr_Format(PyExc_TypeError,
                     "%s() argument must be str or a bytes-like object, not %.100s",
                     name, Py_TYPE(data)->tp_name);
        return nullptr;
    } else {
        int appended = appendBuffer(data, source);
        if (appended == 0)
            PyErr_Format(PyExc_TypeError,
                         "%s() argument must be a contiguous buffer, and this %.100s is "
                         "not: pass bytes(data)",
                         name, Py_TYPE(data)->tp_name);
        if (appended != 1) return nullptr;
        copied = true;
    }
    if (!copied) return PyErr_NoMemory();
    return parseSource(source, STRING_NAME, mode);
}

// LINES: "NAME:LINE:COL: warning: MESSAGE [RULE]" for each finding of a
// chosen rule, NAME as the caller writes it.
void writeLines(Outcome& out, const std::string& shown, const std::set<std::string>& rules) noexcept
{
    if (out.mode != Outcome::LINES || out.kind != Outcome::OK) return;
    try {
        for (const LintFinding& f : out.findings) {
            if (!rules.count(f.rule)) continue;
            out.lines += shown;
            out.lines += ':' + std::to_string(f.line) + ':' + std::to_string(f.column) +
                         ": warning: " + f.message + " [" + f.rule + "]\n";
        }
        out.findings.clear();
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

class Batch {
public:
    Batch(const std::vector<std::string>& names, Outcome::Mode mode,
          const std::set<std::string>& rules, const std::vector<std::string>& shown)
        : names_(names), rules_(rules), shown_(shown)
    {
        outcomes_.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) outcomes_.emplace_back(mode);
    }

    // Runs without the interpreter lock; false when a handler raised.
    bool run(int jobs, PyThreadState*& released)
    {
        std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(jobs), names_.size());
        for (std::size_t t = 0; t < wanted; ++t) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer threads, or the caller's own below
            }
        }
        if (threads_.empty()) {
            SignalChecks signals(released);
            for (std::size_t i = 0; i < names_.size(); ++i) {
                readAndParse(names_[i], signals, outcomes_[i]);
                writeLines(outcomes_[i], shown_[i], rules_);
                if (outcomes_[i].kind == Outcome::INTERRUPTED) return false;
            }
            return true;
        }
        bool raised = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (finished_ < threads_.size()) {
                if (done_.wait_for(lock, std::chrono::milliseconds(50)) !=
                        std::cv_status::timeout || raised)
                    continue;
                lock.unlock();
                PyEval_RestoreThread(released);
                raised = PyErr_CheckSignals() != 0;
                released = PyEval_SaveThread();
                if (raised) stop_ = true;
                lock.lock();
            }
        }
        for (std::thread& t : threads_) t.join();
        return !raised;
    }

    Outcome& outcome(std::size_t i) { return outcomes_[i]; }

private:
    void work() noexcept
    {
        SignalChecks signals(stop_);
        for (std::size_t i; !stop_ && (i = next_++) < names_.size();) {
            readAndParse(names_[i], signals, outcomes_[i]);
            writeLines(outcomes_[i], shown_[i], rules_);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        done_.notify_one();
    }

    const std::vector<std::string>& names_;
    const std::set<std::string>& rules_;
    const std::vector<std::string>& shown_;
    std::vector<Outcome> outcomes_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t finished_ = 0;
};

// The exception now set, as a value (its traceback dropped).
PyObject* takeException()
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

// _lint_paths(paths, jobs, warnings, rules, shown): lint() of many files on
// threads of the module's own, the interpreter lock released for the whole
// batch, so that the lock does not change hands per file.  The caller's
// thread meanwhile handles signals; a handler that raises stops the batch.
// Item i of the result is lint(paths[i])'s list, or the exception it would
// raise, or None for a file that is not a regular one (a FIFO, a device),
// which the caller reads itself.  With warnings false the files are only
// checked: lists are empty.  Given rules, each file's findings of those
// rules come as the bytes of vork-check's text lines instead of a list,
// the file named as shown[i] (bytes).
PyObject* lintPaths(PyObject* /*module*/, PyObject* args)
{
    PyObject* paths;
    int jobs;
    int warnings = 1;
    PyObject* lineRules = Py_None;
    PyObject* shownNames = Py_None;
    if (!PyArg_ParseTuple(args, "Oi|pOO:_lint_paths", &paths, &jobs, &warnings, &lineRules,
                          &shownNames))
        return nullptr;
    if (jobs < 1) {
        PyErr_SetString(PyExc_ValueError, "_lint_paths() needs at least one job");
        return nullptr;
    }
    // A tuple of its own: a path's __fspath__ may change the caller's list.
    PyObject* items = PySequence_Tuple(paths);
    if (!items) return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    // Grown by appending: Python code runs while it is made (LintWarning),
    // and must never meet an empty slot.
    PyObject* results = PyList_New(0);
    std::vector<PyObject*> filenames(static_cast<std::size_t>(n), nullptr);
    try {
        std::set<std::string> rules;
        if (results && lineRules != Py_None) {
            PyObject* chosen = PySequence_Fast(lineRules, "_lint_paths() rules must be a sequence");
            for (Py_ssize_t i = 0; chosen && i < PySequence_Fast_GET_SIZE(chosen); ++i) {
                const char* rule = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(chosen, i));
                if (!rule) {
                    Py_CLEAR(chosen);
                    break;
                }
                rules.insert(rule);
            }
            if (!chosen) Py_CLEAR(results);
            Py_XDECREF(chosen);
        }
        std::vector<std::string> shown(static_cast<std::size_t>(n));
        if (results && lineRules != Py_None) {
            PyObject* given = PySequence_Fast(shownNames, "_lint_paths() needs shown names");
            if (given && PySequence_Fast_GET_SIZE(given) != n) {
                PyErr_SetString(PyExc_ValueError, "_lint_paths() needs a shown name a path");
                Py_CLEAR(given);
            }
            for (Py_ssize_t i = 0; given && i < n; ++i) {
                PyObject* b = PySequence_Fast_GET_ITEM(given, i);
                if (!PyBytes_Check(b)) {
                    PyErr_SetString(PyExc_TypeError, "_lint_paths() shown names are bytes");
                    Py_CLEAR(given);
                    break;
                }
                shown[i].assign(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
            }
            if (!given) Py_CLEAR(results);
            Py_XDECREF(given);
        }
        std::vector<std::string> names;
        for (Py_ssize_t i = 0; results && i < n; ++i) {
            PyObject* bytes = nullptr;
            if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(items, i), &bytes)) {
                Py_CLEAR(results);
                break;
            }
            names.emplace_back(PyBytes_AS_STRING(bytes),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
            filenames[i] = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes),
                                                            PyBytes_GET_SIZE(bytes));
            Py_DECREF(bytes);
            if (!filenames[i]) Py_CLEAR(results);
        }
        if (results) {
            Outcome::Mode mode = !warnings ? Outcome::CHECK
                                 : lineRules != Py_None ? Outcome::LINES : Outcome::LINT;
            Batch batch(names, mode, rules, shown);
            PyThreadState* released = PyEval_SaveThread();
            bool finished = batch.run(jobs, released);
            PyEval_RestoreThread(released);
            if (!finished) Py_CLEAR(results);
            for (Py_ssize_t i = 0; results && i < n; ++i) {
                PyObject* one = finish(batch.outcome(i), PySequence_Fast_GET_ITEM(items, i),
                                       names[i], filenames[i]);
                if (!one) one = takeException();
                if (!one || PyList_Append(results, one) != 0) Py_CLEAR(results);
                Py_XDECREF(one);
            }
        }
    } catch (std::bad_alloc&) {
        Py_CLEAR(results);
        PyErr_NoMemory();
    }
    for (PyObject* f : filenames) Py_XDECREF(f);
    Py_DECREF(items);
    return results;
}

PyObject* load(PyObject* /*module*/, PyObject* path) { return loadAny(path, Outcome::LOAD); }
PyObject* loads(PyObject* /*module*/, PyObject* data)
{
    return loadsAny(data, Outcome::LOAD, "loads");
}
PyObject* lint(PyObject* /*module*/, PyObject* path) { return loadAny(path, Outcome::LINT); }
PyObject* lints(PyObject* /*module*/, PyObject* data)
{
    return loadsAny(data, Outcome::LINT, "lints");
}

// The first line of this and the other docs has a fixed form: the name, the signature in brackets,
// then "--" and a blank line. The interpreter cuts it off as __text_signature__, which help() and
// inspect.signature() read, and shows the rest as __doc__. A slip in that form puts the signature
// back into the text. $module marks the bound module argument, which is left out when the
// signature is shown.
const char LOAD_DOC[] =
    "load($module, file, /)\n--\n\n"
    "Read one description file and return its content.\n\n"
    "file is a path (str, bytes or os.PathLike) or a file opened in binary\n"
    "mode.  The value is\n\n"
    "    {'game': {'installer': [statement, ...], 'run': [...],\n"
    "              'general': [...], 'exe': str, 'volume': str},\n"
    "     'header': {key: value, ..., 'name': game}}\n\n"
    "where a statement is ['set', '', key, value, line], ['gamenote', text]\n"
    "or ['if', condition, [statement, ...], line], and a condition is a\n"
    "postfix list of elements: [7, left, operator, right], [1] true,\n"
    "[0] false, [2] and, [3] or, [5] and [6] open and close a group.\n\n"
    "Raises ParseError (a ValueError with filename, lineno, colno and msg)\n"
    "when the file breaks the language, and OSError as open() does.";

const char LOADS_DOC[] =
    "loads($module, data, /)\n--\n\n"
    "Parse a description held in a str or a bytes-like object.\n\n"
    "The value is laid out as load() returns it; errors name the file\n"
    "'<string>'.";

const char LINT_DOC[] =
    "lint($module, file, /)\n--\n\n"
    "Find the places where a description file loads without error but not\n"
    "as its writer most likely meant.\n\n"
    "file is what load() takes.  Returns a list of LintWarning, in order of\n"
    "line, column and rule; [] for a clean file.  Raises ParseError and\n"
    "OSError exactly as load() does.  A comment holding\n"
    "'vork-check: disable=RULES' silences those rules on its line,\n"
    "'disable-next-line=RULES' on the next, 'disable-file=RULES' in the file.";

const char LINTS_DOC[] =
    "lints($module, data, /)\n--\n\n"
    "Lint a description held in a str or a bytes-like object, as lint()\n"
    "does a file; its warnings and errors name the file '<string>'.";

const char DUMPS_DOC[] =
    "dumps($module, value, /)\n--\n\n"
    "Write a value laid out as load() returns it as a description file.\n\n"
    "Returns the file's bytes, in its canonical form: loads(dumps(v))\n"
    "equals v but for the statements' line fields, which are not written.\n"
    "Strings are encoded as loads() decodes them (UTF-8, surrogateescape).\n"
    "Comments and layout are not kept: the value holds neither.  Raises\n"
    "TypeError for an item of the wrong type and ValueError for what no file\n"
    "can hold, naming the place (game.run[2]: ...); nothing is written then.";

const char DUMP_DOC[] =
    "dump($module, value, fp, /)\n--\n\n"
    "Write dumps(value) to fp, a file opened in binary mode.\n\n"
    "fp.write() is called until it has taken every byte.  A raw stream in\n"
    "non-blocking mode whose write() returns None (it would block) raises\n"
    "BlockingIOError, its characters_written saying how much went.";

PyMethodDef methods[] = {
    {"load", load, METH_O, LOAD_DOC},
    {"loads", loads, METH_O, LOADS_DOC},
    {"lint", lint, METH_O, LINT_DOC},
    {"lints", lints, METH_O, LINTS_DOC},
    {"dumps", vorkDumps, METH_O, DUMPS_DOC},
    {"dump", vorkDump, METH_VARARGS, DUMP_DOC},
    {"_lint_paths", lintPaths, METH_VARARGS,
     "_lint_paths(paths, jobs, warnings=True, rules=None, shown=None)\n--\n\n"
     "lint() of many files on jobs threads, for vork-check."},
    {nullptr, nullptr, 0, nullptr},
};

// The extension inside the vork_parser package, which gives its names.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "vork_parser._vork_parser",
                          "Reader of game description files.", -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

// A tuple of five named fields, whose str() is the line an editor reads.
const char LINT_WARNING_SOURCE[] =
    "import collections\n"
    "class LintWarning(collections.namedtuple('LintWarning', "
    "'filename lineno colno rule msg')):\n"
    "    \"\"\"A place where a description loads, but not as its writer meant.\n\n"
    "    filename, lineno and colno (from 1; tab stops every 8 columns) say\n"
    "    where, rule names the rule and msg says what happens there and what\n"
    "    to write instead.  str() gives FILENAME:LINE:COL: MSG [RULE].\"\"\"\n"
    "    __slots__ = ()\n"
    "    def __str__(self):\n"
    "        return '%s:%d:%d: %s [%s]' % (self.filename, self.lineno, self.colno,\n"
    "                                     self.msg, self.rule)\n";

// Defines LintWarning in a namespace named like the module, so that its
// instances pickle as vork_parser.LintWarning.
PyObject* makeLintWarning()
{
    PyObject* globals = Py_BuildValue("{s:O,s:s}", "__builtins__", PyEval_GetBuiltins(),
                                      "__name__", "vork_parser");
    if (!globals) return nullptr;
    PyObject* done = PyRun_String(LINT_WARNING_SOURCE, Py_file_input, globals, globals);
    PyObject* type = nullptr;
    if (done) {
        type = PyDict_GetItemString(globals, "LintWarning");  // borrowed
        Py_XINCREF(type);
        Py_DECREF(done);
    }
    Py_DECREF(globals);
    return type;
}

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
    if (!LintWarning) {
        LintWarning = makeLintWarning();
        if (!LintWarning) return nullptr;
    }
    PyObject* module = PyModule_Create(definition);
    if (!module) return nullptr;
    if (PyModule_AddObjectRef(module, "ParseError", ParseError) != 0 ||
        PyModule_AddObjectRef(module, "LintWarning", LintWarning) != 0 ||
        PyModule_AddStringConstant(module, "__version__", VORK_VERSION) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

// The import system looks for PyInit_ followed by the last part of the module's name, so this name
// must change together with "vork_parser._vork_parser" in the definition. It stands outside the
// unnamed namespace because a function in there would not be visible to the loader.
PyMODINIT_FUNC PyInit__vork_parser(void) { return makeModule(&definition); }
