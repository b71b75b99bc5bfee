// The jobs' work, without the interpreter lock: nothing here touches a
// Python object.  Their results, with the lock, are in py3_results.cpp.
#include "py3_jobs.hpp"

#include <functional>

#include "py3_render_steps.hpp"
#include "py3_schema.hpp"
#include "reformat.hpp"
#include "tree_json.hpp"
#include "vork_parse.hpp"

namespace py3 {

// tree_ is null when the parse threw or a check already released it.
LoadJob::~LoadJob()
{
    if (tree_) VORK::release(tree_);
}

// Unless it only checks, a job on the caller's thread with a nonzero render step has the tree
// rendered step by step while parsing goes on. Otherwise the text is parsed whole first and tree_
// is left for result().
void LoadJob::work(ChunkInput& input, const std::string& filename, const std::string* /*source*/,
                   SignalChecks& signals)
{
    if (!checkOnly_ && !signals.ownThread() && renderStep() > 0) {
        // The job owns this before parsing starts, so what was rendered outlives a throw from
        // parseDescription() and goes when the job does.
        partial_.reset(new VORK::PartialRender);
        RenderSteps steps(*partial_, signals);
        tree_ = parseDescription(input, filename, ScanPath::WINDOW, &steps);
        return;
    }
    tree_ = parseDescription(input, filename);
    if (checkOnly_) {
        VORK::release(tree_);
        // Cleared so that the destructor does not release the tree a second time.
        tree_ = nullptr;
    }
}

void JsonJob::work(ChunkInput& input, const std::string& filename, const std::string* /*source*/,
                   SignalChecks& /*signals*/)
{
    // The destructor releases the tree even when treeJson() throws, for instance for want of
    // memory.
    struct Released {
        VORK::File* tree;
        ~Released() { VORK::release(tree); }
    } parsed{parseDescription(input, filename)};
    json_ = VORK::treeJson(*parsed.tree);
}

// options comes by value: a vocabulary or shape the caller set stays, and the schema's fields are
// added here. Without a schema they are left as they came. patterns is lent as a raw pointer, so
// it must live until lintDescription() returns.
std::vector<LintFinding> LintingJob::lint(ChunkInput& input, const std::string& filename,
                                          LintOptions options)
{
    std::unique_ptr<SchemaPatterns> patterns;
    if (schema_) {
        patterns.reset(new SchemaPatterns(*schema_));
        options.schema = &schema_->schema;
        options.patterns = patterns.get();
    }
    options.schemaDirective = &directive_;
    return lintDescription(input, filename, options);
}

void LintJob::work(ChunkInput& input, const std::string& filename, const std::string* /*source*/,
                   SignalChecks& /*signals*/)
{
    findings_ = lint(input, filename, LintOptions());
}

void LinesJob::work(ChunkInput& input, const std::string& filename, const std::string* source,
                    SignalChecks& signals)
{
    LintJob::work(input, filename, source, signals);
    for (const LintFinding& f : findings_)
        if (rules_.count(f.rule))
            appendWarningLine(lines_, shown_, f.line, f.column, f.message, f.rule);
    // Swapping with an empty vector gives the memory back, which clear() would not; the job then
    // holds only the text lines.
    std::vector<LintFinding>().swap(findings_);
}

void VocabularyJob::work(ChunkInput& input, const std::string& filename,
                         const std::string* /*source*/, SignalChecks& /*signals*/)
{
    LintOptions options;
    options.vocabulary = &vocabulary_;
    // The findings are dropped: the uses arrive in vocabulary_ through options.
    lint(input, filename, options);
}

void ShapeJob::work(ChunkInput& input, const std::string& filename, const std::string* /*source*/,
                    SignalChecks& /*signals*/)
{
    ShapeBuilder shape(!outline_);
    try {
        if (outline_) {
            shapeDescription(input, filename, shape);
        } else {
            LintOptions options;
            options.shape = &shape;
            findings_ = lint(input, filename, options);
        }
    } catch (...) {
        // shape dies with this frame, so the parts read so far are saved before the error goes on,
        // for parseFailure() to use.
        parts_ = std::move(shape.parts);
        throw;
    }
    parts_ = std::move(shape.parts);
}

// The callbacks capture this and signals by reference, so the options must not outlive the work()
// that asked for them.
FixOptions FixingJob::options(SignalChecks& signals)
{
    FixOptions options;
    options.unsafe = unsafe_;
    options.lint = [this](const std::string& text, ShapeBuilder* shape) {
        MemoryInput input(text.data(), text.size());
        LintOptions lintOptions;
        lintOptions.shape = shape;
        return lint(input, "<string>", lintOptions);
    };
    // Each text a fix makes is loaded whole: signals are looked for after
    // each.
    options.poll = [&signals] { signals.check(); };
    return options;
}

void FixJob::work(ChunkInput& /*input*/, const std::string& /*filename*/, const std::string* source,
                  SignalChecks& signals)
{
    FixOptions o = options(signals);
    o.rules = rules_;
    fixed_ = fixDescription(source ? *source : std::string(), o);
}

void FixEditsJob::work(ChunkInput& /*input*/, const std::string& /*filename*/,
                       const std::string* source, SignalChecks& signals)
{
    edits_ = fixEdits(source ? *source : std::string(), wanted_, options(signals));
}

void TokensJob::work(ChunkInput& input, const std::string& filename, const std::string* source,
                     SignalChecks& /*signals*/)
{
    // Only strict lexing with neither escapes nor a list takes the compact way; tokens(data,
    // errors='keep') sets keepErrors_ and so fills tokens_ below.
    if (!keepErrors_ && !wantEscapes_ && !asList_) {
        // A run of tokens at a time, so that the lexer's tokens are never
        // all held beside the compact ones.
        compact_.reset(new CompactTokens);
        lexTokenRuns(input, source ? *source : std::string(), filename,
                     [this](const std::vector<LexToken>& run) { compact_->add(run); });
        compact_->trim();
        return;
    }
    tokens_ = lexTokens(input, source ? *source : std::string(), filename, keepErrors_,
                        wantEscapes_ ? &escapes_ : nullptr);
}

void ReformatJob::work(ChunkInput& /*input*/, const std::string& filename,
                       const std::string* source, SignalChecks& signals)
{
    // Each poll stands for 64 KB of text or 16384 tokens: the caller's
    // thread looks for signals every 16th, a thread of the module's own at
    // each.
    std::function<void()> poll = [&signals] { signals.count(1 << 16); };
    formatted_ = reformatDescription(source ? *source : std::string(), filename, poll);
}

void FormatFileJob::work(ChunkInput& input, const std::string& filename, const std::string* source,
                         SignalChecks& signals)
{
    ReformatJob::work(input, filename, source, signals);
    // source_ is the buffer lent out by wholeFile() and must still hold the file's text here.
    // Equal texts are both freed, and changed_ stays false for result().
    changed_ = formatted_ != source_;
    if (!changed_) {
        std::string().swap(source_);
        std::string().swap(formatted_);
    }
}

}  // namespace py3
