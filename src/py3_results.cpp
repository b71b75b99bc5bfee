#include "py3_results.hpp"

#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "interrupt_retry.hpp"
#include "py3_code_points.hpp"
#include "py3_compat.hpp"
#include "py3_signals.hpp"
#include "py3_token_sequence.hpp"
#include "py3_ref.hpp"

namespace py3 {

// A tuple of a named-tuple class, made as its base makes one (the class adds
// no field), its items made first: no Python code runs.  Consumes the
// references it is given; null when one is null or memory runs out.
PyObject* newNamedTuple(PyObject* type, PyObject* const* items, Py_ssize_t n)
{
    bool all = true;
    for (Py_ssize_t i = 0; i < n; ++i) all = all && items[i];
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(type);
    PyObject* tuple = all ? t->tp_alloc(t, n) : nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (tuple) PyTuple_SET_ITEM(tuple, i, items[i]);
        else Py_XDECREF(items[i]);
    }
    return tuple;
}

PyObject* ParseError = nullptr;
PyObject* LintWarning = nullptr;
PyObject* Token = nullptr;
PyObject* Part = nullptr;

PyObject* text(const std::string& s)
{
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

namespace {

PyObject* position(int n) { return n >= 0 ? PyLong_FromLong(n) : Py_NewRef(Py_None); }

// The error's text begins with the file name as the parse saw it (bytes);
// it is shown as the same str as the error's filename attribute.
PyObject* errorText(const Ending& out, const std::string& nameBytes, PyObject* filename)
{
    if (out.text.compare(0, nameBytes.size(), nameBytes) != 0 || nameBytes.empty())
        return text(out.text);
    PyObject* rest = text(out.text.substr(nameBytes.size()));
    if (!rest) return nullptr;
    PyObject* whole = PyUnicode_Concat(filename, rest);
    Py_DECREF(rest);
    return whole;
}

// A new ParseError for the outcome, not raised.
PyObject* newParseError(const Ending& out, const std::string& nameBytes, PyObject* filename)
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
    if (!ok) Py_CLEAR(error);
    return error;
}

PyObject* raiseParseError(const Ending& out, const std::string& nameBytes, PyObject* filename)
{
    PyObject* error = newParseError(out, nameBytes, filename);
    if (error) PyErr_SetObject(ParseError, error);
    Py_XDECREF(error);
    return nullptr;
}

// Frees a tree without the interpreter lock.
void releaseTree(VORK::File*& tree)
{
    PyThreadState* released = releaseLock();
    VORK::release(tree);
    retakeLock(released);
    tree = nullptr;
}

// Renders the tree with the cyclic collector paused.  No Python code runs
// meanwhile; a Ctrl-C stops it (interrupt_retry.hpp) and is raised again
// once the collector is back as it was.
PyObject* render(VORK::File& tree, VORK::PartialRender* partial)
{
    PyObject* result = nullptr;
    untilDone([&](bool watch) {
        renderWatchesInterrupts() = watch;
        int collecting = pauseCollector();
        result = partial ? partial->finish(tree) : tree.dumpPython();
        resumeCollector(collecting);
        renderWatchesInterrupts() = true;
        return result ? Attempt::DONE : PyErr_Occurred() ? Attempt::FAILED : Attempt::INTERRUPTED;
    });
    return result;
}

// One LintWarning (it adds no field of its own).  Consumes the references.
PyObject* newWarning(PyObject* filename, PyObject* line, PyObject* column, PyObject* rule,
                     PyObject* message)
{
    PyObject* items[] = {filename, line, column, rule, message};
    return newNamedTuple(LintWarning, items, 5);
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
    const std::size_t CHECK_EVERY = 1 << 16;  // warnings between looks for signals
    // The collector is paused meanwhile, as it is for a value: the warnings
    // hold no cycle, and a collection over a large list would keep a
    // Ctrl-C waiting.
    int collecting = pauseCollector();
    PyObject* list = PyList_New(0);
    try {
        for (std::size_t i = 0; list && i < findings.size(); ++i) {
            const LintFinding& f = findings[i];
            PyObject* w = newWarning(Py_NewRef(filename), PyLong_FromLong(f.line),
                                     PyLong_FromLong(f.column), shared(f.rule), shared(f.message));
            if (!w || PyList_Append(list, w) != 0) Py_CLEAR(list);
            Py_XDECREF(w);
            // The list holds whole warnings only, so a handler may meet it.
            if (list && i % CHECK_EVERY == CHECK_EVERY - 1 && PyErr_CheckSignals() != 0)
                Py_CLEAR(list);
        }
    } catch (std::bad_alloc&) {
        Py_CLEAR(list);
        PyErr_NoMemory();
    }
    for (auto& entry : made) Py_DECREF(entry.second);
    resumeCollector(collecting);
    return list;
}

// The tokens as a new list of Token; the kinds are made once.  A token
// starts where the one before ends, so its start, line and column are the
// same ints as that one's end, end line and end column.  text: the str the
// tokens are of, when their offsets count its code points.
PyObject* tokenList(const std::vector<LexToken>& tokens, PyObject* text)
{
    std::unique_ptr<CodePointOffsets> points(text ? new CodePointOffsets(text) : nullptr);
    static std::map<const char*, PyObject*> kinds;  // kept: the module stays loaded
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(tokens.size()));
    if (!list) return nullptr;
    // Filled in order, the collector paused: no Python code runs meanwhile.
    int collecting = pauseCollector();
    // The token before, held by the list; its items are taken (with a
    // reference of their own) before anything else is made.
    PyObject* before = nullptr;
    std::size_t made = 0;
    for (; made < tokens.size(); ++made) {
        const LexToken& t = tokens[made];
        PyObject*& kind = kinds[t.kind];
        if (!kind) kind = PyUnicode_InternFromString(t.kind);
        PyObject* start = before ? Py_NewRef(PyTuple_GET_ITEM(before, 2)) : PyLong_FromLong(0);
        PyObject* line = before ? Py_NewRef(PyTuple_GET_ITEM(before, 5)) : PyLong_FromLong(1);
        PyObject* column = before ? Py_NewRef(PyTuple_GET_ITEM(before, 6)) : PyLong_FromLong(1);
        PyObject* endLine =
            t.endLine == t.line && line ? Py_NewRef(line) : PyLong_FromLong(t.endLine);
        PyObject* end = points ? PyLong_FromSsize_t(points->at(t.end)) : PyLong_FromSize_t(t.end);
        PyObject* items[] = {kind ? Py_NewRef(kind) : nullptr, start, end, line, column, endLine,
                             PyLong_FromLong(t.endColumn)};
        PyObject* token = newNamedTuple(Token, items, 7);
        if (!token) break;
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(made), token);
        before = token;
    }
    if (made < tokens.size()) {
        // The rest of the list is still empty: give it items before it goes.
        for (std::size_t j = made; j < tokens.size(); ++j)
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(j), Py_NewRef(Py_None));
        Py_CLEAR(list);
    }
    resumeCollector(collecting);
    return list;
}

// Spans as a new list of (start, end); text: the str they are of, when
// they count its code points.
PyObject* spanList(const std::vector<std::pair<std::size_t, std::size_t>>& spans, PyObject* text)
{
    std::unique_ptr<CodePointOffsets> points(text ? new CodePointOffsets(text) : nullptr);
    Ref list(PyList_New(0));
    if (!list.get()) return nullptr;
    for (const auto& s : spans) {
        Py_ssize_t start = points ? points->at(s.first) : static_cast<Py_ssize_t>(s.first);
        Py_ssize_t end = points ? points->at(s.second) : static_cast<Py_ssize_t>(s.second);
        Ref span(Py_BuildValue("(nn)", start, end));
        if (!span.get() || PyList_Append(list.get(), span.get()) != 0) return nullptr;
    }
    return list.release();
}

// A span as a new (start, end), or None when it was not read.
PyObject* spanOf(const ShapeSpan& s)
{
    if (s.start == ShapeSpan::NONE || s.end == ShapeSpan::NONE) return Py_NewRef(Py_None);
    return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(s.start), static_cast<Py_ssize_t>(s.end));
}

// The parts as a new list of Part, each part's own parts in its list.
PyObject* partList(const std::vector<ShapePart>& parts)
{
    static const char* const names[] = {"header", "game",     "installer", "run",       "if",
                                        "set",    "gamenote", "exe_name",  "volumename"};
    static PyObject* kinds[sizeof names / sizeof names[0]];  // kept: the module stays loaded
    PyObject* top = PyList_New(0);
    if (!top) return nullptr;
    // Each part's list, held by the part: a part comes after the one it
    // stands in.
    std::vector<PyObject*> lists;
    try {
        lists.reserve(parts.size());
    } catch (std::bad_alloc&) {
        Py_DECREF(top);
        return PyErr_NoMemory();
    }
    for (const ShapePart& p : parts) {
        PyObject*& kind = kinds[p.kind];
        if (!kind) kind = PyUnicode_InternFromString(names[p.kind]);
        bool braces = p.kind <= ShapeListener::IF;
        PyObject* own = braces ? PyList_New(0) : Py_NewRef(Py_None);
        PyObject* items[] = {kind ? Py_NewRef(kind) : nullptr,
                             spanOf(p.word),
                             spanOf(p.value),
                             spanOf(p.open),
                             spanOf(p.close),
                             own};
        PyObject* part = newNamedTuple(Part, items, 6);
        PyObject* into = p.parent < 0 ? top : lists[static_cast<std::size_t>(p.parent)];
        if (!part || PyList_Append(into, part) != 0) {
            Py_XDECREF(part);
            Py_DECREF(top);
            return nullptr;
        }
        Py_DECREF(part);
        lists.push_back(own);  // borrowed: the part holds it, and a list holds the part
    }
    return top;
}

// VOCABULARY: a new list of ("header", key, value), ("statement", key,
// block, value) and ("condition", name, operator, value).
PyObject* vocabularyList(const std::vector<VocabularyItem>& items)
{
    PyObject* list = PyList_New(0);
    for (std::size_t i = 0; list && i < items.size(); ++i) {
        const VocabularyItem& v = items[i];
        PyObject* key = text(v.key);
        PyObject* value = key ? text(v.value) : nullptr;
        PyObject* item = nullptr;
        if (value) {
            if (v.kind == VocabularyItem::HEADER)
                item = Py_BuildValue("(sOO)", "header", key, value);
            else if (v.kind == VocabularyItem::STATEMENT)
                item = Py_BuildValue("(sOsO)", "statement", key, v.block, value);
            else
                item = Py_BuildValue("(sOs#O)", "condition", key, v.op.data(),
                                     static_cast<Py_ssize_t>(v.op.size()), value);
        }
        Py_XDECREF(key);
        Py_XDECREF(value);
        if (!item || PyList_Append(list, item) != 0) Py_CLEAR(list);
        Py_XDECREF(item);
    }
    return list;
}

// Each finding's replacement (None when it has none), as a new list.
PyObject* replacementList(const std::vector<LintFinding>& findings)
{
    PyObject* list = PyList_New(0);
    for (std::size_t i = 0; list && i < findings.size(); ++i) {
        const std::string& r = findings[i].replacement;
        PyObject* item = r.empty() ? Py_NewRef(Py_None) : text(r);
        if (!item || PyList_Append(list, item) != 0) Py_CLEAR(list);
        Py_XDECREF(item);
    }
    return list;
}

PyObject* bytesOf(const std::string& s)
{
    return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace

PyObject* Job::parseFailure(const std::string& nameBytes, PyObject* filename)
{
    return raiseParseError(ending, nameBytes, filename);
}

PyObject* LoadJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    if (checkOnly_) return PyList_New(0);
    PyObject* value = render(*tree_, partial_.get());
    releaseTree(tree_);
    return value;
}

// The value rendered so far goes with the exception, freed when the
// handler is done with it: freeing a large value one object at a time
// would keep a Ctrl-C from reaching the caller for a while.
void LoadJob::interrupted()
{
    if (!partial_) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* lists = value ? partial_->takeLists() : nullptr;
    if (lists) PyObject_SetAttrString(value, "_vork_dropped", lists);
    PyErr_Clear();  // should the value not go with it, it is freed here after all
    Py_XDECREF(lists);
    PyErr_Restore(type, value, traceback);
}

PyObject* JsonJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    return bytesOf(json_);
}

PyObject* LintJob::result(const std::string& /*nameBytes*/, PyObject* filename)
{
    return lintWarnings(findings_, filename);
}

PyObject* LinesJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    return bytesOf(lines_);
}

PyObject* VocabularyJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    return vocabularyList(vocabulary_);
}

// (parts, warnings, None, replacements), or after a parse error (the parts
// read, [], the ParseError, []).  An outline has None for its warnings and
// replacements.
PyObject* ShapeJob::result(const std::string& nameBytes, PyObject* filename)
{
    bool ok = ending.kind == Ending::OK;
    PyObject* parts = partList(parts_);
    PyObject* warnings = !parts     ? nullptr
                         : outline_ ? Py_NewRef(Py_None)
                         : ok       ? lintWarnings(findings_, filename)
                                    : PyList_New(0);
    PyObject* replacements = !warnings  ? nullptr
                             : outline_ ? Py_NewRef(Py_None)
                             : ok       ? replacementList(findings_)
                                        : PyList_New(0);
    PyObject* error = !replacements ? nullptr
                      : ok          ? Py_NewRef(Py_None)
                                    : newParseError(ending, nameBytes, filename);
    PyObject* result = error ? PyTuple_Pack(4, parts, warnings, error, replacements) : nullptr;
    Py_XDECREF(parts);
    Py_XDECREF(warnings);
    Py_XDECREF(replacements);
    Py_XDECREF(error);
    return result;
}

PyObject* ShapeJob::parseFailure(const std::string& nameBytes, PyObject* filename)
{
    return result(nameBytes, filename);
}

PyObject* TokensJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    if (wantEscapes_) {
        Ref tokens(tokenSequence(tokens_, text_));
        Ref escapes(tokens.get() ? spanList(escapes_, text_) : nullptr);
        if (!escapes.get()) return nullptr;
        return PyTuple_Pack(2, tokens.get(), escapes.get());
    }
    if (compact_) return tokenSequence(std::move(compact_), text_);
    return asList_ ? tokenList(tokens_, text_) : tokenSequence(tokens_, text_);
}

// (fixed bytes, [(edits, made), ...]): each round's edits as (start, end,
// the replacement's length), and its fixes as (rule, what, the warning's
// offset), of the text the round before made.
PyObject* FixJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    Ref rounds(PyList_New(0));
    if (!rounds.get()) return nullptr;
    for (const FixRound& r : fixed_.rounds) {
        Ref edits(PyList_New(0)), made(PyList_New(0));
        if (!edits.get() || !made.get()) return nullptr;
        for (const FixRound::Edit& e : r.edits) {
            Ref item(Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(e.start),
                                   static_cast<Py_ssize_t>(e.end),
                                   static_cast<Py_ssize_t>(e.length)));
            if (!item.get() || PyList_Append(edits.get(), item.get()) != 0) return nullptr;
        }
        for (const FixRound::Made& m : r.made) {
            Ref rule(text(m.rule)), what(text(m.what));
            if (!rule.get() || !what.get()) return nullptr;
            Ref item(Py_BuildValue("(OOn)", rule.get(), what.get(), static_cast<Py_ssize_t>(m.at)));
            if (!item.get() || PyList_Append(made.get(), item.get()) != 0) return nullptr;
        }
        Ref round(PyTuple_Pack(2, edits.get(), made.get()));
        if (!round.get() || PyList_Append(rounds.get(), round.get()) != 0) return nullptr;
    }
    Ref fixed(bytesOf(fixed_.text));
    if (!fixed.get()) return nullptr;
    return PyTuple_Pack(2, fixed.get(), rounds.get());
}

// [(start, end, replacement bytes, what, whether it renames) or None, ...]
PyObject* FixEditsJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    auto editTuple = [](const FixEdit& e) -> PyObject* {
        Ref replacement(bytesOf(e.replacement)), what(text(e.what));
        if (!replacement.get() || !what.get()) return nullptr;
        return Py_BuildValue("(nnOOO)", static_cast<Py_ssize_t>(e.start),
                             static_cast<Py_ssize_t>(e.end), replacement.get(), what.get(),
                             e.renames ? Py_True : Py_False);
    };
    Ref out(PyList_New(0));
    if (!out.get()) return nullptr;
    for (const std::optional<FixEdit>& e : edits_) {
        Ref item(e ? editTuple(*e) : Py_NewRef(Py_None));
        if (!item.get() || PyList_Append(out.get(), item.get()) != 0) return nullptr;
    }
    return out.release();
}

PyObject* ReformatJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    return bytesOf(formatted_);
}

// False when the file is laid out already, else (its bytes, the formatted
// bytes).
PyObject* FormatFileJob::result(const std::string& /*nameBytes*/, PyObject* /*filename*/)
{
    if (!changed_) return Py_NewRef(Py_False);
    return Py_BuildValue("(y#y#)", source_.data(), static_cast<Py_ssize_t>(source_.size()),
                         formatted_.data(), static_cast<Py_ssize_t>(formatted_.size()));
}

// Turns a job's ending into the call's result; pathObject names the file in
// an OSError, filename (nameBytes as the parse saw it) in a ParseError.
PyObject* finish(Job& job, PyObject* pathObject, const std::string& nameBytes, PyObject* filename)
{
    const Ending& out = job.ending;
    switch (out.kind) {
    case Ending::OK: return job.result(nameBytes, filename);
    case Ending::OS_ERROR:
        errno = out.error_number;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, pathObject);
    case Ending::PARSE_ERROR: return job.parseFailure(nameBytes, filename);
    case Ending::NO_MEMORY: return PyErr_NoMemory();
    case Ending::INTERRUPTED: job.interrupted(); return nullptr;  // the handler's exception is set
    case Ending::NOT_REGULAR: return Py_NewRef(Py_None);
    case Ending::OTHER_ERROR: PyErr_SetString(PyExc_RuntimeError, out.text.c_str()); return nullptr;
    }
    return nullptr;
}

}  // namespace py3
