// The Python 3 module's table: load(path), loads(data), lint(path),
// lints(data), dumps(value), dump(value, fp), ParseError, LintWarning and
// the rule table RULES, with their docs.
//
// A call runs through the pipeline of the py3_ files: py3_sources takes the
// argument (a path, a file object, bytes), py3_read reads and parses it with
// the interpreter lock released (nothing there touches a Python object, and
// py3_signals looks for Ctrl-C meanwhile), and py3_results renders the tree
// with the lock held and the cyclic collector paused (rendering makes only
// containers that cannot form cycles), or raises the error.  py3_batch runs
// many files for vork-check.
#include "py_abi.hpp"

#if defined(VORK_EXPECT_PY_DEBUG) && !defined(Py_DEBUG)
#error "built for the debug interpreter, but its headers do not define Py_DEBUG"
#endif

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "language.hpp"
#include "lint_rules.hpp"
#include "py3_batch.hpp"
#include "py3_helpers.hpp"
#include "py3_ref.hpp"
#include "py3_schema.hpp"
#include "py3_compat.hpp"
#include "py3_render_steps.hpp"
#include "py3_results.hpp"
#include "py3_sources.hpp"
#include "py3_token_sequence.hpp"
#include "py3_writer.hpp"

namespace {

using py3::LintWarning;
using py3::ParseError;
using py3::Token;

// The job lives in this frame, so it is destroyed after loadAny() has returned, with the
// interpreter lock held again. LoadJob needs that, because a partly rendered value holds Python
// objects.
PyObject* load(PyObject* /*module*/, PyObject* path)
{
    py3::LoadJob job;
    return py3::loadAny(path, job, "load");
}
// Differs from load() only in the way in: loadsAny() takes the text itself where loadAny() takes a
// path or a file. The job is the same, so both give the same kind of value.
PyObject* loads(PyObject* /*module*/, PyObject* data)
{
    py3::LoadJob job;
    return py3::loadsAny(data, job, "loads");
}
// A call's schema keyword: compiled holds the schema's compiled form for
// the call; false with an exception set when it cannot be used.
bool schemaArgument(PyObject* given, Ref& compiled, const py3::SchemaHandle** schema)
{
    *schema = nullptr;
    // None means no schema: the pointer stays null, compiled stays empty, and the linting job
    // leaves the schema's checks out.
    if (given == Py_None) return true;
    // A schema object carries its compiled form in _compiled. An object without that attribute is
    // tried as the compiled form itself, so the failed lookup's exception is cleared and
    // schemaOf() judges the object instead.
    Ref found(PyObject_GetAttrString(given, "_compiled"));
    if (!found.get()) PyErr_Clear();
    // found lets go of its reference when this function returns, so the caller's compiled is what
    // keeps the object alive while a job uses the pointer taken from it.
    compiled.hold(found.get() ? found.get() : given);
    bool failed = false;
    *schema = py3::schemaOf(compiled.get(), failed);
    // failed tells an error from success, so callers need not read a meaning into the pointer.
    return !failed;
}

// The one argument of lint() or lints() and their schema keyword: false
// with an exception set when they do not parse.  compiled holds the
// schema's compiled form for the call.
bool lintArguments(PyObject* args, PyObject* kwargs, const char* format, PyObject** what,
                   Ref& compiled, const py3::SchemaHandle** schema)
{
    // The empty name makes the first argument positional only, and the $ in the callers' formats
    // makes schema keyword only. The names must match the format's units in number and order:
    // lint(path, schema=s) parses, lint(path, s) raises TypeError.
    static const char* keywords[] = {"", "schema", nullptr};
    // An optional argument that is not given leaves its variable untouched, so this is the
    // default.
    PyObject* given = Py_None;
    // what and given receive borrowed references. The call's own arguments keep the objects alive
    // until it returns.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), what,
                                     &given))
        return false;
    return schemaArgument(given, compiled, schema);
}
// compiled is declared before the job and so destroyed after it: the job keeps only a raw pointer
// to the schema. The same order holds in the other functions here that take a schema.
PyObject* lint(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    PyObject* path;
    Ref compiled;
    const py3::SchemaHandle* schema;
    if (!lintArguments(args, kwargs, "O|$O:lint", &path, compiled, &schema)) return nullptr;
    py3::LintJob job(schema);
    return py3::loadAny(path, job, "lint");
}
// The text after the colon in the format is the name Python puts in its argument errors, so it has
// to follow the function's name in the table.
PyObject* lints(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    PyObject* data;
    Ref compiled;
    const py3::SchemaHandle* schema;
    if (!lintArguments(args, kwargs, "O|$O:lints", &data, compiled, &schema)) return nullptr;
    py3::LintJob job(schema);
    return py3::loadsAny(data, job, "lints");
}
// With outline false, ShapeJob lints as well as parses, so one parse gives both the parts and the
// warnings, and the schema matters.
PyObject* parseParts(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    PyObject* data;
    Ref compiled;
    const py3::SchemaHandle* schema;
    if (!lintArguments(args, kwargs, "O|$O:_parse_parts", &data, compiled, &schema)) return nullptr;
    py3::ShapeJob job(schema, false);
    return py3::loadsAny(data, job, "_parse_parts");
}
// An outline never reaches the linter, so there is no schema to take and a null one is passed.
PyObject* parseOutline(PyObject* /*module*/, PyObject* data)
{
    py3::ShapeJob job(nullptr, true);
    return py3::loadsAny(data, job, "_parse_outline");
}
// The arguments of _fix() and _fix_edits(): the text, which is bytes-like
// (the offsets given back count bytes), what to fix, and the unsafe and
// schema keywords.  False with an exception set when they do not parse.
bool fixArguments(PyObject* args, PyObject* kwargs, const char* format, const char* name,
                  PyObject** data, PyObject** what, bool* unsafe, Ref& compiled,
                  const py3::SchemaHandle** schema)
{
    // The two empty names are the text and what to fix. The callers' OO|$pO matches this list: two
    // objects by position, then a truth value and an object by keyword only.
    static const char* keywords[] = {"", "", "unsafe", "schema", nullptr};
    PyObject* given = Py_None;
    // The p unit writes a whole int, so it must not be pointed at the caller's bool; the value is
    // narrowed once parsing has succeeded.
    int unsafeGiven = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), data, what,
                                     &unsafeGiven, &given))
        return false;
    // A str has no buffer interface and is refused here, although loadsAny() takes one for other
    // calls: its offsets would count characters, not bytes. The type's name is cut at 100 bytes in
    // the message.
    if (!PyObject_CheckBuffer(*data)) {
        PyErr_Format(PyExc_TypeError, "%s() takes a bytes-like object, not %.100s", name,
                     Py_TYPE(*data)->tp_name);
        return false;
    }
    *unsafe = unsafeGiven != 0;
    // unsafe is set by now. On the earlier returns it is left unset, so callers must stop at false
    // before they read it.
    return schemaArgument(given, compiled, schema);
}

// Each item of an iterable handed to add, which says whether it is one
// that is wanted; false with an exception set (what, when add sets none)
// when one is not.
template <class Add>
bool eachOf(PyObject* iterable, const char* what, Add add)
{
    // Any iterable will do, a generator included, and it is walked once. An object that cannot be
    // iterated leaves Python's own TypeError set.
    Ref iterator(PyObject_GetIter(iterable));
    if (!iterator.get()) return false;
    // PyIter_Next() gives null both at the end and when the iterator raises; the last line of the
    // function tells the two apart.
    while (PyObject* item = PyIter_Next(iterator.get())) {
        // The item arrives as a new reference, and held releases it at the end of each round, on
        // the early return too. add must therefore copy whatever it wants to keep.
        Ref held(item);
        if (!add(item)) {
            // An exception that add has set is more exact than what and is kept. For _fix(), the
            // number 5 as a rule gets the general message, while a str that cannot be encoded as
            // UTF-8 keeps its UnicodeEncodeError.
            if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "%s", what);
            return false;
        }
    }
    return !PyErr_Occurred();
}

// Builds the set of rules before the job starts, so a bad argument fails before any text is
// parsed. Naming a rule twice changes nothing, and an empty iterable gives an empty set.
PyObject* fix(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    PyObject *data, *rulesGiven;
    bool unsafe;
    Ref compiled;
    const py3::SchemaHandle* schema;
    if (!fixArguments(args, kwargs, "OO|$pO:_fix", "_fix", &data, &rulesGiven, &unsafe, compiled,
                      &schema))
        return nullptr;
    std::set<std::string> rules;
    if (!eachOf(rulesGiven, "_fix() rules must be str", [&rules](PyObject* item) {
            // PyUnicode_AsUTF8() needs a str, so the type is tested first. Its buffer belongs to
            // the item, and insert() copies it into a std::string before the item is released.
            const char* name = PyUnicode_Check(item) ? PyUnicode_AsUTF8(item) : nullptr;
            if (name) rules.insert(name);
            return name != nullptr;
        }))
        return nullptr;
    py3::FixJob job(schema, std::move(rules), unsafe);
    return py3::loadsAny(data, job, "_fix");
}

// Unlike the rules of fix(), the wanted warnings go into a vector, which keeps their order and any
// repeats, so that each result can be matched to its request by position.
PyObject* fixEdits(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    PyObject *data, *wantedGiven;
    bool unsafe;
    Ref compiled;
    const py3::SchemaHandle* schema;
    if (!fixArguments(args, kwargs, "OO|$pO:_fix_edits", "_fix_edits", &data, &wantedGiven, &unsafe,
                      compiled, &schema))
        return nullptr;
    std::vector<FixWanted> wanted;
    if (!eachOf(wantedGiven, "_fix_edits() wants (rule, line, column) tuples",
                [&wanted](PyObject* item) {
                    const char* rule;
                    int line, column;
                    // PyArg_ParseTuple() treats an argument that is not a tuple as an internal
                    // error, so the type is tested first and a list gets the TypeError above. A
                    // tuple of the wrong length or types keeps the exception that parsing sets.
                    if (!PyTuple_Check(item) ||
                        !PyArg_ParseTuple(item, "sii", &rule, &line, &column))
                        return false;
                    wanted.push_back({rule, line, column});
                    return true;
                }))
        return nullptr;
    py3::FixEditsJob job(schema, std::move(wanted), unsafe);
    return py3::loadsAny(data, job, "_fix_edits");
}

// Shared by tokens() and _token_list(), which differ only in format and list. There is no $ in
// their formats, so errors may also be given by position, as in tokens(data, 'keep').
PyObject* tokensOf(PyObject* args, PyObject* kwargs, const char* format, bool list)
{
    static const char* keywords[] = {"", "errors", nullptr};
    PyObject* data;
    const char* errors = "strict";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &data,
                                     &errors))
        return nullptr;
    // Only the two exact spellings are taken. Anything else, such as 'Keep' or an empty str,
    // raises ValueError before the data is looked at.
    bool keep = std::strcmp(errors, "keep") == 0;
    if (!keep && std::strcmp(errors, "strict") != 0) {
        PyErr_Format(PyExc_ValueError, "tokens() errors must be 'strict' or 'keep', not '%.100s'",
                     errors);
        return nullptr;
    }
    // Escapes are never asked for here, so a strict call with list false is the one that meets
    // TokensJob's test for compact storage.
    py3::TokensJob job(keep, false, list);
    return py3::loadsAny(data, job, "tokens");
}
PyObject* tokens(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    return tokensOf(args, kwargs, "O|s:tokens", false);
}
// The same tokens as a list made at once: the plain path the sequence is
// checked against.
PyObject* tokenList(PyObject* /*module*/, PyObject* args, PyObject* kwargs)
{
    return tokensOf(args, kwargs, "O|s:_token_list", true);
}
// Both flags are set, so the job fills its full token vector and the escape spans in a single pass
// of the lexer, and text that does not lex becomes error tokens rather than a ParseError.
PyObject* tokensAndEscapes(PyObject* /*module*/, PyObject* data)
{
    py3::TokensJob job(true, true, false);
    return py3::loadsAny(data, job, "_tokens_and_escapes");
}
// Takes the same input as loads(), but the job turns the tree into text while the lock is
// released, so other Python threads can run during that step too.
PyObject* loadJson(PyObject* /*module*/, PyObject* data)
{
    py3::JsonJob job;
    return py3::loadsAny(data, job, "_load_json");
}
PyObject* reformat(PyObject* /*module*/, PyObject* data)
{
    py3::ReformatJob job;
    return py3::loadsAny(data, job, "reformat");
}

// Reads and replaces the step that LoadJob::work() looks at. Returning the old size lets a caller
// put it back afterwards; 0 makes LoadJob parse the whole text before it renders.
PyObject* renderStepSetting(PyObject* /*module*/, PyObject* size)
{
    Py_ssize_t bytes = PyLong_AsSsize_t(size);
    // -1 is both the error mark and a number a caller can pass, so the pending exception decides.
    // A real -1 goes on to the ValueError below; a str or a number too large for the type returns
    // here.
    if (bytes == -1 && PyErr_Occurred()) return nullptr;
    if (bytes < 0) {
        PyErr_SetString(PyExc_ValueError, "_render_step() needs a size of 0 or more");
        return nullptr;
    }
    // renderStep() gives a reference to the setting, so the old value is copied before the
    // assignment overwrites it. The cast is sound because negative sizes were turned away above.
    std::size_t was = py3::renderStep();
    py3::renderStep() = static_cast<std::size_t>(bytes);
    return PyLong_FromSize_t(was);
}

// The first line, up to the -- and the blank line, is the form from which Python takes
// __text_signature__, so inspect.signature() and help() can show the parameters. $module is left
// out of what they show, and / marks the arguments before it as positional only. The docs below
// begin the same way.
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

// The * in the signature has to agree with the $ in the format that lint() parses with: both make
// schema keyword only. Python does not compare the two.
const char LINT_DOC[] =
    "lint($module, file, /, *, schema=None)\n--\n\n"
    "Find the places where a description file loads without error but not\n"
    "as its writer most likely meant.\n\n"
    "file is what load() takes.  Returns a list of LintWarning, in order of\n"
    "line, column and rule; [] for a clean file.  Raises ParseError and\n"
    "OSError exactly as load() does.  A comment holding\n"
    "'vork-check: disable=RULES' silences those rules on its line,\n"
    "'disable-next-line=RULES' on the next, 'disable-file=RULES' in the file.\n\n"
    "schema, a Schema from load_schema() or loads_schema(), adds the checks of\n"
    "its vocabulary (unknown-key, missing-key, bad-value, deprecated-key,\n"
    "unknown-condition).";

const char LINTS_DOC[] =
    "lints($module, data, /, *, schema=None)\n--\n\n"
    "Lint a description held in a str or a bytes-like object, as lint()\n"
    "does a file; its warnings and errors name the file '<string>'.";

// errors stands after the / with no * before it, which fits tokensOf(): it can be given by
// position or by name.
const char TOKENS_DOC[] =
    "tokens($module, data, /, errors='strict')\n--\n\n"
    "The tokens of a description held in a str or a bytes-like object.\n\n"
    "Returns a TokenSequence of Token (kind, start, end, lineno, colno,\n"
    "end_lineno, end_colno), each made when it is reached, holding all of the\n"
    "data once, in order: start and end are\n"
    "offsets into the data (of characters for a str, of bytes for a\n"
    "bytes-like object), lineno and colno the first byte's place, end_lineno\n"
    "and end_colno the place right after the last, counted as in messages.\n"
    "kind is 'whitespace', 'comment', 'keyword', 'identifier', 'number',\n"
    "'string', 'char', 'expansion', 'operator' or 'punctuation'.  Only lexes:\n"
    "with errors='strict' raises ParseError as loads() does where the lexer\n"
    "fails; with errors='keep' the text that does not lex is a token of kind\n"
    "'error' and lexing goes on after it.  Never raises for a parse error.";

const char REFORMAT_DOC[] =
    "reformat($module, data, /)\n--\n\n"
    "A description held in a str or a bytes-like object, laid out again.\n\n"
    "Returns bytes in the layout dumps() writes (indents of four blanks, a\n"
    "statement a line, keywords in lower case), keeping every comment and\n"
    "literal as written, the order of everything and single blank lines\n"
    "between statements; every line ends as the file's first line end does\n"
    "(CRLF or LF).  The\n"
    "result is checked to load to the same value.  Raises ParseError as\n"
    "loads() does for a file that breaks the language.";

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

// The flags tell the interpreter how to call each function and must match its real parameters.
// METH_O passes the one argument itself, METH_VARARGS a tuple, and with METH_KEYWORDS a third
// parameter comes in. Functions of three parameters are cast through void (*)() because their type
// is not PyCFunction's. The row of nulls ends the table, and the table must outlive the module,
// which points into it.
PyMethodDef methods[] = {
    {"load", load, METH_O, LOAD_DOC},
    {"loads", loads, METH_O, LOADS_DOC},
    {"lint", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lint)),
     METH_VARARGS | METH_KEYWORDS, LINT_DOC},
    {"lints", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lints)),
     METH_VARARGS | METH_KEYWORDS, LINTS_DOC},
    {"_compile_schema", py3::compileSchema, METH_O,
     "_compile_schema(plan, /)\n--\n\n"
     "The checked plan of a schema that vork_parser.Schema makes, compiled."},
    {"_pattern_error", py3::patternError, METH_O,
     "_pattern_error(pattern, /)\n--\n\n"
     "Why a schema's pattern (RE2's syntax) does not compile, or None."},
    {"tokens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tokens)),
     METH_VARARGS | METH_KEYWORDS, TOKENS_DOC},
    {"_token_list", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tokenList)),
     METH_VARARGS | METH_KEYWORDS,
     "_token_list(data, /, errors='strict')\n--\n\n"
     "tokens(), as a list of Token made at once."},
    {"_tokens_and_escapes", tokensAndEscapes, METH_O,
     "_tokens_and_escapes(data, /)\n--\n\n"
     "tokens(data, errors='keep'), and the (start, end) of each escape\n"
     "sequence the lexer read, placed as the tokens are."},
    {"_render_step", renderStepSetting, METH_O,
     "_render_step(size, /)\n--\n\n"
     "Sets how many bytes of parsed statements load() and loads() on this\n"
     "thread render at a time as they parse (0: the whole tree at the end),\n"
     "and returns the setting it replaces."},
    {"reformat", reformat, METH_O, REFORMAT_DOC},
    {"_load_json", loadJson, METH_O,
     "_load_json(data, /)\n--\n\nThe value loads() gives, as the JSON text json.dumps() writes."},
    {"dumps", vorkDumps, METH_O, DUMPS_DOC},
    {"dump", vorkDump, METH_VARARGS, DUMP_DOC},
    {"_lint_paths", py3::lintPaths, METH_VARARGS,
     "_lint_paths(paths, jobs, warnings=True, rules=None, shown=None, schema=None, "
     "directives=False)\n--\n\n"
     "lint() of many files on jobs threads, for vork-check."},
    {"_parse_parts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parseParts)),
     METH_VARARGS | METH_KEYWORDS,
     "_parse_parts(data, /, *, schema=None)\n--\n\n"
     "The parts of a description, from the parse that lints() runs:\n"
     "(parts, warnings, error, replacements).  A part is a Part (kind, word,\n"
     "value, open, close, parts); after a parse error, parts holds what was\n"
     "read, warnings is [] and error the ParseError, else None.  replacements\n"
     "gives each warning's word that would mend it, or None."},
    {"_fix", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fix)),
     METH_VARARGS | METH_KEYWORDS,
     "_fix(data, rules, /, *, unsafe=False, schema=None)\n--\n\n"
     "Every fix of data's warnings of the rules given (an iterable of names)\n"
     "that keeps the value, and with unsafe the renames that mend a warning,\n"
     "in rounds until none is left: (fixed bytes, rounds).  Each round is\n"
     "(edits, made): its edits (start, end, replacement length) of the text\n"
     "the round before made, and its fixes (rule, what, warning offset)."},
    {"_fix_edits", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fixEdits)),
     METH_VARARGS | METH_KEYWORDS,
     "_fix_edits(data, wanted, /, *, unsafe=False, schema=None)\n--\n\n"
     "The fix of each warning wanted, (rule, line, column), made alone on\n"
     "data: (start, end, replacement, what, renames), or None where it has\n"
     "no sound fix or is no warning of data."},
    {"_parse_outline", parseOutline, METH_O,
     "_parse_outline(data, /)\n--\n\n"
     "_parse_parts(data) without the statements but for the header's and the\n"
     "exe_name and volumename lines, and None for the warnings and replacements."},
    {"_check_directives", py3::checkDirectivesOf, METH_O,
     "_check_directives(comment, /)\n--\n\n"
     "The vork-check directives of a comment's bytes: (form, rules, end, why)."},
    {"_schema_directive", py3::schemaDirectiveOf, METH_O,
     "_schema_directive(data, /)\n--\n\n"
     "(path, line) of the schema a description's bytes name, or None."},
    {"_warning_line", py3::warningLineOf, METH_VARARGS,
     "_warning_line(shown, lineno, colno, msg, rule)\n--\n\n"
     "The line vork-check writes for a warning, as bytes."},
    {"_vocabulary_paths", py3::vocabularyPaths, METH_VARARGS,
     "_vocabulary_paths(paths, jobs)\n--\n\n"
     "The keys, values and condition names of many files, for vork-check --infer-schema."},
    {"_reformat_paths", py3::reformatPaths, METH_VARARGS,
     "_reformat_paths(paths, jobs)\n--\n\n"
     "reformat() of many files on jobs threads, for vork-fmt."},
    {nullptr, nullptr, 0, nullptr},
};

// The extension inside the vork_parser package, which gives its names.
PyModuleDef definition = {PyModuleDef_HEAD_INIT,
                          "vork_parser._vork_parser",
                          "Reader of game description files.",
                          -1,
                          methods,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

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

// Six places and a kind, in the order a tuple compares by.
const char TOKEN_SOURCE[] =
    "import collections\n"
    "class Token(collections.namedtuple('Token', "
    "'kind start end lineno colno end_lineno end_colno')):\n"
    "    \"\"\"One token of a description, from tokens().\n\n"
    "    kind says what it is; data[start:end] is its text (characters of a\n"
    "    str, bytes of a bytes-like object); lineno and\n"
    "    colno (from 1; tab stops every 8 columns, a column a byte) are where\n"
    "    it starts, end_lineno and end_colno where it ends.\"\"\"\n"
    "    __slots__ = ()\n";

// A rule of the linter, as RULES gives it.
const char LINT_RULE_SOURCE[] =
    "import collections\n"
    "class LintRule(collections.namedtuple('LintRule', 'name summary fixable')):\n"
    "    \"\"\"One rule of lints(): its name (the rule of its warnings, and the\n"
    "    heading of its section of the language guide), the one line that\n"
    "    says what it warns of, and whether vork-check --fix mends it.\"\"\"\n"
    "    __slots__ = ()\n";

// A part of a description's structure, from _parse_parts().
const char PART_SOURCE[] =
    "import collections\n"
    "class Part(collections.namedtuple('Part', 'kind word value open close parts')):\n"
    "    \"\"\"One part of a description: kind is 'header', 'game', 'installer',\n"
    "    'run', 'if', 'set', 'gamenote', 'exe_name' or 'volumename'.  word is\n"
    "    its keyword or key, value a statement's value, the game's name or an\n"
    "    if's condition, open and close its braces, each (start, end) in bytes\n"
    "    or None where the text stops before it; parts are the parts it holds\n"
    "    (None for a statement).\"\"\"\n"
    "    __slots__ = ()\n";

// Defines a class from source in a namespace named like the package, so
// that its instances pickle as vork_parser.NAME.
PyObject* makeClass(const char* source, const char* name)
{
    // The class takes its __module__ from __name__, and pickle stores that with the class name, so
    // the vork_parser package has to offer the class under the same name. __builtins__ gives the
    // source what its import and class statements need.
    PyObject* globals =
        Py_BuildValue("{s:O,s:s}", "__builtins__", PyEval_GetBuiltins(), "__name__", "vork_parser");
    if (!globals) return nullptr;
    // One dict serves as globals and locals, so the class statement leaves its name where the
    // lookup below finds it. The result of running the source only tells success from failure.
    PyObject* done = PyRun_String(source, Py_file_input, globals, globals);
    PyObject* type = nullptr;
    if (done) {
        type = PyDict_GetItemString(globals, name);  // borrowed
        // The dict may hold the only reference to the class that this function can count on, so
        // one is taken before globals is released.
        Py_XINCREF(type);
        Py_DECREF(done);
    }
    Py_DECREF(globals);
    return type;
}

// The rule table as a new tuple of LintRule.
PyObject* ruleTuple(PyObject* ruleType)
{
    const std::vector<LintRule>& table = lintRuleTable();
    // The slots start out null, and a tuple may be released with null slots in it, so the failure
    // path below needs only one Py_DECREF however many rules are in place.
    PyObject* out = PyTuple_New(static_cast<Py_ssize_t>(table.size()));
    if (!out) return nullptr;
    for (size_t i = 0; i < table.size(); ++i) {
        // Calls LintRule(name, summary, fixable), so the three units follow the order of the
        // fields in LINT_RULE_SOURCE.
        PyObject* one = PyObject_CallFunction(ruleType, "ssO", table[i].name, table[i].summary,
                                              table[i].fixable ? Py_True : Py_False);
        if (!one) {
            Py_DECREF(out);
            return nullptr;
        }
        PyTuple_SET_ITEM(out, static_cast<Py_ssize_t>(i), one);  // steals one
    }
    return out;
}

// Makes the shared classes first, then the module, then fills it. Every failure returns null with
// the exception set, which makes the import fail. Classes already made stay in their globals, so a
// later attempt goes on with them.
PyObject* makeModule(PyModuleDef* definition)
{
    // ParseError, LintWarning, Token and Part live in globals that the rest of the extension uses
    // too. They are made only when still null, so a second initialization keeps the same classes,
    // and an except clause or isinstance() test that holds the first one goes on matching.
    if (!ParseError) {
        ParseError = PyErr_NewExceptionWithDoc(
            "vork_parser.ParseError",
            "A description file breaks the language.\n\n"
            "Attributes: filename, lineno, colno (None when unknown), msg.",
            PyExc_ValueError, nullptr);
        if (!ParseError) return nullptr;
    }
    if (!LintWarning) {
        LintWarning = makeClass(LINT_WARNING_SOURCE, "LintWarning");
        if (!LintWarning) return nullptr;
    }
    if (!Token) {
        Token = makeClass(TOKEN_SOURCE, "Token");
        if (!Token) return nullptr;
    }
    if (!py3::Part) {
        py3::Part = makeClass(PART_SOURCE, "Part");
        if (!py3::Part) return nullptr;
    }
    // Has to succeed before TokenSequenceType is put into the module further down.
    if (!py3::readyTokenSequence()) return nullptr;
    // LintRule has no global: after this function only the module and the rules in RULES refer to
    // it, and each initialization makes a new one.
    PyObject* ruleType = makeClass(LINT_RULE_SOURCE, "LintRule");
    if (!ruleType) return nullptr;
    PyObject* rules = ruleTuple(ruleType);
    // When the rules could not be made, no module is created and their exception stays set for the
    // return below.
    PyObject* module = rules ? PyModule_Create(definition) : nullptr;
    // The module holds its own references to both; ours go on every path.
    if (module && (PyModule_AddObjectRef(module, "LintRule", ruleType) != 0 ||
                   PyModule_AddObjectRef(module, "RULES", rules) != 0)) {
        // Py_CLEAR also sets module to null, so the test after the two releases sees the failure.
        Py_CLEAR(module);
    }
    // PyModule_AddObjectRef() takes a reference of its own and does not steal ours, so these
    // releases are right whether adding worked or not. rules may be null here, ruleType may not.
    Py_DECREF(ruleType);
    Py_XDECREF(rules);
    if (!module) return nullptr;
    // The chain stops at the first call that fails and leaves its exception set. The globals keep
    // their own references, so the classes outlive a module that is dropped here. _TAB_STOP hands
    // Python code the C++ constant, so columns can be counted by the same tab width on both sides.
    if (PyModule_AddObjectRef(module, "ParseError", ParseError) != 0 ||
        PyModule_AddObjectRef(module, "LintWarning", LintWarning) != 0 ||
        PyModule_AddObjectRef(module, "Token", Token) != 0 ||
        PyModule_AddObjectRef(module, "TokenSequence",
                              reinterpret_cast<PyObject*>(&py3::TokenSequenceType)) != 0 ||
        PyModule_AddObjectRef(module, "_Part", py3::Part) != 0 ||
        PyModule_AddStringConstant(module, "__version__", VORK_VERSION) != 0 ||
        PyModule_AddIntConstant(module, "_TAB_STOP", language::TAB_STOP) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

// The import system looks for PyInit_ followed by the last part of the module's name. That part is
// _vork_parser, hence the two underscores; renaming the extension means changing this name and the
// one in definition together.
PyMODINIT_FUNC PyInit__vork_parser(void) { return makeModule(&definition); }
