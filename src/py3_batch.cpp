#include "py3_batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lint.hpp"
#include "py3_compat.hpp"
#include "py3_read.hpp"
#include "py3_ref.hpp"
#include "py3_results.hpp"
#include "py3_schema.hpp"

namespace py3 {
namespace {

using JobMaker = std::function<std::unique_ptr<Job>(std::size_t)>;

class Batch {
public:
    // make(i): the job for file i.
    Batch(const std::vector<std::string>& names, const JobMaker& make) : names_(names)
    {
        jobs_.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) jobs_.push_back(make(i));
    }

    // A batch left by the forced unwind that ends its thread at the
    // interpreter's exit stops its threads first.
    ~Batch()
    {
        stop_ = true;
        joinAll();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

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
                readAndParse(names_[i], signals, *jobs_[i]);
                if (jobs_[i]->ending.kind == Ending::INTERRUPTED) return false;
            }
            return true;
        }
        bool raised = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (finished_ < threads_.size()) {
                if (finishedOne_.wait_for(lock, std::chrono::milliseconds(20)) !=
                        std::cv_status::timeout ||
                    raised)
                    continue;
                lock.unlock();
                if (!releasedWhileExiting() && interpreterExiting()) {
                    // The threads stop before this one waits for the end.
                    stop_ = true;
                    joinAll();
                }
                retakeLock(released);
                raised = PyErr_CheckSignals() != 0;
                released = releaseLock();
                if (raised) stop_ = true;
                lock.lock();
            }
        }
        joinAll();
        return !raised;
    }

    Job& job(std::size_t i) { return *jobs_[i]; }

private:
    void joinAll()
    {
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

    // Only the forced unwind that ends a thread at the interpreter's exit
    // (taking the lock for a pattern) leaves it early.
    void work()
    {
        SignalChecks signals(stop_);
        for (std::size_t i; !stop_ && (i = next_++) < names_.size();) {
            readAndParse(names_[i], signals, *jobs_[i]);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        finishedOne_.notify_one();
    }

    const std::vector<std::string>& names_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finishedOne_;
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

// A file's result when it names a schema of its own: ("schema", path,
// line), for the caller to lint it again with that schema.
PyObject* namedSchema(const SchemaDirective& named)
{
    PyObject* path = text(named.path);
    if (!path) return nullptr;
    PyObject* marker = Py_BuildValue("(sNi)", "schema", path, named.line);
    return marker;
}

// The batch over items (a tuple of paths), make(i) giving each file's job:
// a new list of each file's result or exception, or nullptr with an
// exception set.  With directives, a file that names a schema gives
// namedSchema() instead.
PyObject* runBatch(PyObject* items, int jobs, const JobMaker& make, bool directives = false)
{
    Py_ssize_t n = PyTuple_GET_SIZE(items);
    // Grown by appending: Python code runs while it is made (LintWarning),
    // and must never meet an empty slot.
    PyObject* results = PyList_New(0);
    std::vector<PyObject*> filenames(static_cast<std::size_t>(n), nullptr);
    try {
        std::vector<std::string> names;
        for (Py_ssize_t i = 0; results && i < n; ++i) {
            PyObject* bytes = nullptr;
            if (!PyUnicode_FSConverter(PyTuple_GET_ITEM(items, i), &bytes)) {
                Py_CLEAR(results);
                break;
            }
            names.emplace_back(PyBytes_AS_STRING(bytes),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
            filenames[i] =
                PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
            Py_DECREF(bytes);
            if (!filenames[i]) Py_CLEAR(results);
        }
        if (results) {
            Batch batch(names, make);
            PyThreadState* released = releaseLock();
            bool finished = batch.run(jobs, released);
            retakeLock(released);
            if (!finished) Py_CLEAR(results);
            for (Py_ssize_t i = 0; results && i < n; ++i) {
                Job& job = batch.job(i);
                const SchemaDirective* named = job.directive();
                PyObject* one =
                    directives && job.ending.kind == Ending::OK && named && !named->path.empty()
                        ? namedSchema(*named)
                        : finish(job, PyTuple_GET_ITEM(items, i), names[i], filenames[i]);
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
    return results;
}

}  // namespace

// _lint_paths(paths, jobs, warnings, rules, shown, schema, directives):
// lint() of many files on
// threads of the module's own, the interpreter lock released for the whole
// batch, so that the lock does not change hands per file.  The caller's
// thread meanwhile handles signals; a handler that raises stops the batch.
// Item i of the result is lint(paths[i])'s list, or the exception it would
// raise, or None for a file that is not a regular one (a FIFO, a device),
// which the caller reads itself.  With warnings false the files are only
// checked: lists are empty.  Given rules, each file's findings of those
// rules come as the bytes of vork-check's text lines instead of a list,
// the file named as shown[i] (bytes).  schema (a Schema) is checked
// against; with directives, a file that names its own schema gives
// ("schema", path, line) instead, for the caller to lint it again.
PyObject* lintPaths(PyObject* /*module*/, PyObject* args)
{
    PyObject* paths;
    int jobs;
    int warnings = 1;
    PyObject* lineRules = Py_None;
    PyObject* shownNames = Py_None;
    PyObject* schemaObject = Py_None;
    int directives = 0;
    if (!PyArg_ParseTuple(args, "Oi|pOOOp:_lint_paths", &paths, &jobs, &warnings, &lineRules,
                          &shownNames, &schemaObject, &directives))
        return nullptr;
    // Held for the batch: the compiled form the threads read.
    Ref compiled(schemaObject == Py_None ? nullptr
                                         : PyObject_GetAttrString(schemaObject, "_compiled"));
    if (schemaObject != Py_None && !compiled.get()) return nullptr;
    bool failed = false;
    const SchemaHandle* schema = schemaOf(compiled.get(), failed);
    if (failed) return nullptr;
    if (jobs < 1) {
        PyErr_SetString(PyExc_ValueError, "_lint_paths() needs at least one job");
        return nullptr;
    }
    // A tuple of its own: a path's __fspath__ may change the caller's list.
    PyObject* items = PySequence_Tuple(paths);
    if (!items) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(items);
    PyObject* results = nullptr;
    bool ok = true;  // the arguments so far
    try {
        std::set<std::string> rules;
        if (ok && lineRules != Py_None) {
            PyObject* chosen = PySequence_Fast(lineRules, "_lint_paths() rules must be a sequence");
            for (Py_ssize_t i = 0; chosen && i < PySequence_Fast_GET_SIZE(chosen); ++i) {
                const char* rule = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(chosen, i));
                if (!rule) {
                    Py_CLEAR(chosen);
                    break;
                }
                rules.insert(rule);
            }
            if (!chosen) ok = false;
            Py_XDECREF(chosen);
        }
        std::vector<std::string> shown(static_cast<std::size_t>(n));
        if (ok && lineRules != Py_None) {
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
                shown[i].assign(PyBytes_AS_STRING(b),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
            }
            if (!given) ok = false;
            Py_XDECREF(given);
        }
        if (ok) {
            bool lines = lineRules != Py_None;
            JobMaker make = [&](std::size_t i) -> std::unique_ptr<Job> {
                if (!warnings) return std::unique_ptr<Job>(new LoadJob(true));
                if (lines) return std::unique_ptr<Job>(new LinesJob(schema, shown[i], rules));
                return std::unique_ptr<Job>(new LintJob(schema));
            };
            results = runBatch(items, jobs, make, directives != 0);
        }
    } catch (std::bad_alloc&) {
        Py_CLEAR(results);
        PyErr_NoMemory();
    }
    Py_DECREF(items);
    return results;
}

namespace {

// A batch of paths whose jobs take nothing of the caller's: name(paths, jobs).
template <class Kind>
PyObject* pathsBatch(PyObject* args, const char* format, const char* name)
{
    PyObject* paths;
    int jobs;
    if (!PyArg_ParseTuple(args, format, &paths, &jobs)) return nullptr;
    if (jobs < 1) {
        PyErr_Format(PyExc_ValueError, "%s() needs at least one job", name);
        return nullptr;
    }
    PyObject* items = PySequence_Tuple(paths);
    if (!items) return nullptr;
    PyObject* results = nullptr;
    try {
        JobMaker make = [](std::size_t) { return std::unique_ptr<Job>(new Kind); };
        results = runBatch(items, jobs, make);
    } catch (std::bad_alloc&) {
        Py_CLEAR(results);
        PyErr_NoMemory();
    }
    Py_DECREF(items);
    return results;
}

}  // namespace

// _vocabulary_paths(paths, jobs): the vocabulary of many files, read on the
// module's threads: item i is a list of ("header", key, value),
// ("statement", key, block, value) and ("condition", name, operator,
// value), the exception lint() would raise, or None for a file that is not
// a regular one.
PyObject* vocabularyPaths(PyObject* /*module*/, PyObject* args)
{
    return pathsBatch<VocabularyJob>(args, "Oi:_vocabulary_paths", "_vocabulary_paths");
}

// _reformat_paths(paths, jobs): reformat() of many files, read whole and
// laid out on the module's threads as _lint_paths reads them.  Item i is
// False when the file is laid out already, (its bytes, the formatted
// bytes) when it would change, the exception reformat() would raise, or
// None for a file that is not a regular one.
PyObject* reformatPaths(PyObject* /*module*/, PyObject* args)
{
    return pathsBatch<FormatFileJob>(args, "Oi:_reformat_paths", "_reformat_paths");
}

}  // namespace py3
