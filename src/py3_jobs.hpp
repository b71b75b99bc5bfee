// The work of one call of the module on one text, in two steps: work()
// runs without the interpreter lock and touches no Python object; result()
// runs with it and makes the call's value.  A kind of call is a kind of job.
#ifndef VORK_PY3_JOBS_HPP
#define VORK_PY3_JOBS_HPP

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chunk_input.hpp"
#include "fixes.hpp"
#include "lint.hpp"
#include "py3_signals.hpp"
#include "py3_token_sequence.hpp"
#include "shape.hpp"
#include "tokens.hpp"
#include "vork.hpp"

namespace py3 {

struct SchemaHandle;

// How a job's work ended, told without the interpreter lock.
struct Ending {
    enum Kind {
        OK,
        OS_ERROR,
        PARSE_ERROR,
        NO_MEMORY,
        OTHER_ERROR,
        INTERRUPTED,
        NOT_REGULAR  // not read: a batch reads regular files only
    } kind = OK;
    int error_number = 0;
    std::string text;     // the error's full text
    std::string message;  // the error's message alone
    int line = -1;
    int column = -1;
};

class Job {
public:
    virtual ~Job() = default;
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    Ending ending;

    // Whether the text is wanted whole in memory beside its input.
    virtual bool readsTextWhole() const { return false; }
    // Where a job that reads a file whole before its work keeps the bytes
    // (null: the lexer reads the file as it asks for it).
    virtual std::string* wholeFile() { return nullptr; }
    // The work, without the interpreter lock.  source: the bytes input hands
    // out, when they are in memory.  It may throw the parser's errors,
    // Interrupted and bad_alloc, which the reader records in ending.
    virtual void work(ChunkInput& input, const std::string& filename, const std::string* source,
                      SignalChecks& signals) = 0;
    // With the lock, once the work is done: the call's value.  filename
    // names the file in what the value holds (warnings).
    virtual PyObject* result(const std::string& nameBytes, PyObject* filename) = 0;
    // With the lock, after a parse error: the ParseError raised, or a value
    // that holds it.
    virtual PyObject* parseFailure(const std::string& nameBytes, PyObject* filename);
    // The str whose code points the value's offsets count, the caller's,
    // when its text is beyond ASCII.
    virtual void countsCodePointsOf(PyObject* /*str*/) {}
    // The schema the file names, for a job that lints.
    virtual const SchemaDirective* directive() const { return nullptr; }
    // With the lock, after a signal's handler raised and stopped the work:
    // its exception is set.
    virtual void interrupted() {}
};

// load() and loads(): the tree, rendered into the value.  A check only
// parses.
class LoadJob : public Job {
public:
    explicit LoadJob(bool checkOnly = false) : checkOnly_(checkOnly) {}
    ~LoadJob() override;
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;
    void interrupted() override;

private:
    bool checkOnly_;
    VORK::File* tree_ = nullptr;
    // On the caller's thread: the value rendered so far, gone with the job,
    // whose owner holds the interpreter lock by then.
    std::unique_ptr<VORK::PartialRender> partial_;
};

// _load_json(): the value as the JSON text json.dumps() writes for it,
// rendered without the interpreter lock.
class JsonJob : public Job {
public:
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    std::string json_;
};

// What every job that lints shares: the caller's schema, held meanwhile,
// and the one the file names.
class LintingJob : public Job {
public:
    explicit LintingJob(const SchemaHandle* schema) : schema_(schema) {}
    const SchemaDirective* directive() const override { return &directive_; }

protected:
    // Lints with the schema's patterns made for this text.
    std::vector<LintFinding> lint(ChunkInput& input, const std::string& filename,
                                  LintOptions options);
    const SchemaHandle* schema_;
    SchemaDirective directive_;
};

// lint() and lints(): the warnings.
class LintJob : public LintingJob {
public:
    using LintingJob::LintingJob;
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

protected:
    std::vector<LintFinding> findings_;
};

// A batch's lint written as vork-check's text lines: the findings of the
// chosen rules, the file named as the caller shows it.
class LinesJob : public LintJob {
public:
    LinesJob(const SchemaHandle* schema, const std::string& shown,
             const std::set<std::string>& rules)
        : LintJob(schema), shown_(shown), rules_(rules)
    {
    }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    const std::string& shown_;
    const std::set<std::string>& rules_;
    std::string lines_;
};

// A batch's vocabulary: each use of a key, a value and a condition name.
class VocabularyJob : public LintingJob {
public:
    VocabularyJob() : LintingJob(nullptr) {}
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    std::vector<VocabularyItem> vocabulary_;
};

// _parse_parts(): the file's parts and its warnings, the parts kept as far
// as they were read should the parse fail.  An outline only parses, and
// keeps the parts but for the statements outside the header.
class ShapeJob : public LintingJob {
public:
    ShapeJob(const SchemaHandle* schema, bool outline) : LintingJob(schema), outline_(outline) {}
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;
    PyObject* parseFailure(const std::string& nameBytes, PyObject* filename) override;

private:
    bool outline_;
    std::vector<LintFinding> findings_;
    std::vector<ShapePart> parts_;
};

// What a job that fixes shares: the linter with the caller's schema, for
// each text a fix makes.
class FixingJob : public LintingJob {
public:
    FixingJob(const SchemaHandle* schema, bool unsafe) : LintingJob(schema), unsafe_(unsafe) {}
    bool readsTextWhole() const override { return true; }

protected:
    FixOptions options(SignalChecks& signals);
    bool unsafe_;
};

// _fix(): every fix of the chosen rules, in rounds.
class FixJob : public FixingJob {
public:
    FixJob(const SchemaHandle* schema, std::set<std::string> rules, bool unsafe)
        : FixingJob(schema, unsafe), rules_(std::move(rules))
    {
    }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    std::set<std::string> rules_;
    FixResult fixed_;
};

// _fix_edits(): the fix of each warning asked for, alone.
class FixEditsJob : public FixingJob {
public:
    FixEditsJob(const SchemaHandle* schema, std::vector<FixWanted> wanted, bool unsafe)
        : FixingJob(schema, unsafe), wanted_(std::move(wanted))
    {
    }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    std::vector<FixWanted> wanted_;
    std::vector<std::optional<FixEdit>> edits_;
};

// tokens(): the tokens, as a sequence made as it is read or as a list, with
// the escapes' spans when they are wanted.
class TokensJob : public Job {
public:
    TokensJob(bool keepErrors, bool wantEscapes, bool asList)
        : keepErrors_(keepErrors), wantEscapes_(wantEscapes), asList_(asList)
    {
    }
    bool readsTextWhole() const override { return true; }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;
    void countsCodePointsOf(PyObject* str) override { text_ = str; }

private:
    bool keepErrors_;  // bytes that do not lex become error tokens
    bool wantEscapes_;
    bool asList_;
    std::vector<LexToken> tokens_;
    // tokens() of the lexer's tokens alone: kept compactly as they come
    std::unique_ptr<CompactTokens> compact_;
    std::vector<std::pair<std::size_t, std::size_t>> escapes_;
    PyObject* text_ = nullptr;  // the caller's, for the call
};

// reformat(): the text laid out again.
class ReformatJob : public Job {
public:
    bool readsTextWhole() const override { return true; }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

protected:
    std::string formatted_;
};

// A batch's formatting: the whole file read first, then laid out; both
// texts kept only when they differ.
class FormatFileJob : public ReformatJob {
public:
    std::string* wholeFile() override { return &source_; }
    void work(ChunkInput& input, const std::string& filename, const std::string* source,
              SignalChecks& signals) override;
    PyObject* result(const std::string& nameBytes, PyObject* filename) override;

private:
    std::string source_;
    bool changed_ = false;
};

}  // namespace py3

#endif
