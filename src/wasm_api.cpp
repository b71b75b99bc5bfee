// The engine's entry points for a page, compiled to WebAssembly: each takes
// a text's bytes and gives a result that the caller reads (its bytes and
// whether the call succeeded) and then frees.  A result is JSON, in the
// shapes the Python module's values have, but for reformat()'s text, which
// is the formatted bytes themselves.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "chunk_input.hpp"
#include "fixes.hpp"
#include "lint.hpp"
#include "parse_failure.hpp"
#include "reformat.hpp"
#include "tokens.hpp"
#include "tree_json.hpp"
#include "vork_parse.hpp"

namespace {

const std::string FILENAME = "<string>";  // as loads() names a text

struct Result {
    bool ok = true;
    std::string bytes;
};

void appendInt(std::string& out, long long n) { out += std::to_string(n); }

std::string failureJson(const ParseFailure& f)
{
    std::string out = "{\"error\": {\"message\": ";
    VORK::appendJsonString(out, f.message);
    out += ", \"line\": ";
    appendInt(out, f.line);
    out += ", \"column\": ";
    appendInt(out, f.column);
    out += ", \"text\": ";
    VORK::appendJsonString(out, f.text);
    out += "}}";
    return out;
}

// Runs one call: what it makes, or the parse error (or other failure) as
// {"error": ...}.  Nothing leaves by exception.
template <class Make>
Result* run(const char* data, std::size_t size, Make make)
{
    Result* result = new (std::nothrow) Result;
    if (!result) return nullptr;
    MemoryInput probe(data, size);
    try {
        result->bytes = make(std::string(data, size));
        return result;
    } catch (antlr::ANTLRException& e) {
        result->bytes = failureJson(parseFailureOf(e, probe.startsWithByteOrderMark(), FILENAME));
    } catch (std::bad_alloc&) {
        result->bytes = "{\"error\": {\"message\": \"out of memory\"}}";
    } catch (std::exception& e) {
        ParseFailure f;
        f.message = f.text = e.what();
        result->bytes = failureJson(f);
    }
    result->ok = false;
    return result;
}

}  // namespace

extern "C" {

// {"value": VALUE}: the value load() gives.
Result* vork_load(const char* data, std::size_t size)
{
    return run(data, size, [](const std::string& text) {
        MemoryInput input(text.data(), text.size());
        struct Released {
            VORK::File* tree;
            ~Released() { VORK::release(tree); }
        } parsed{parseDescription(input, FILENAME)};
        return "{\"value\": " + VORK::treeJson(*parsed.tree) + "}";
    });
}

// {"warnings": [[RULE, MESSAGE, LINE, COLUMN], ...]}: what lints() gives.
Result* vork_lints(const char* data, std::size_t size)
{
    return run(data, size, [](const std::string& text) {
        MemoryInput input(text.data(), text.size());
        std::vector<LintFinding> found = lintDescription(input, FILENAME);
        std::string out = "{\"warnings\": [";
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (i) out += ", ";
            out += '[';
            VORK::appendJsonString(out, found[i].rule);
            out += ", ";
            VORK::appendJsonString(out, found[i].message);
            out += ", ";
            appendInt(out, found[i].line);
            out += ", ";
            appendInt(out, found[i].column);
            out += ']';
        }
        return out + "]}";
    });
}

// The text as reformat() lays it out (its bytes).
Result* vork_reformat(const char* data, std::size_t size)
{
    return run(data, size,
               [](const std::string& text) { return reformatDescription(text, FILENAME, [] {}); });
}

// {"tokens": [[KIND, START, END], ...]}: what tokens(data, "keep") gives,
// offsets in bytes.
Result* vork_tokens(const char* data, std::size_t size)
{
    return run(data, size, [](const std::string& text) {
        MemoryInput input(text.data(), text.size());
        std::vector<LexToken> found = lexTokens(input, text, FILENAME, true, nullptr);
        std::string out = "{\"tokens\": [";
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (i) out += ", ";
            out += "[\"";
            out += found[i].kind;
            out += "\", ";
            appendInt(out, static_cast<long long>(found[i].start));
            out += ", ";
            appendInt(out, static_cast<long long>(found[i].end));
            out += ']';
        }
        return out + "]}";
    });
}

// A JSON line {"made": [[RULE, WHAT], ...]}, then the fixed text's bytes:
// every fix that keeps the value of the rules named (comma-separated), as
// vork-check --lint --fix makes them.
Result* vork_fix(const char* data, std::size_t size, const char* rules)
{
    return run(data, size, [rules](const std::string& text) {
        FixOptions options;
        std::string names = rules ? rules : "";
        for (std::size_t at = 0; at <= names.size();) {
            std::size_t comma = std::min(names.find(',', at), names.size());
            if (comma > at) options.rules.insert(names.substr(at, comma - at));
            at = comma + 1;
        }
        FixResult fixed = fixDescription(text, options);
        std::string out = "{\"made\": [";
        bool first = true;
        for (const FixRound& round : fixed.rounds) {
            for (const FixRound::Made& m : round.made) {
                out += first ? "[" : ", [";
                first = false;
                VORK::appendJsonString(out, m.rule);
                out += ", ";
                VORK::appendJsonString(out, m.what);
                out += ']';
            }
        }
        return out + "]}\n" + fixed.text;
    });
}

// {"edit": [START, END, REPLACEMENT, WHAT]}, offsets in bytes, or {"edit":
// null}: the fix of the warning of that rule at that place, made alone.
Result* vork_fix_edit(const char* data, std::size_t size, const char* rule, int line, int column)
{
    return run(data, size, [rule, line, column](const std::string& text) {
        std::optional<FixEdit> e =
            fixEdits(text, {{rule ? rule : "", line, column}}, FixOptions())[0];
        if (!e) return std::string("{\"edit\": null}");
        std::string out = "{\"edit\": [";
        appendInt(out, static_cast<long long>(e->start));
        out += ", ";
        appendInt(out, static_cast<long long>(e->end));
        out += ", ";
        VORK::appendJsonString(out, e->replacement);
        out += ", ";
        VORK::appendJsonString(out, e->what);
        return out + "]}";
    });
}

int vork_result_ok(const Result* r) { return r && r->ok; }
const char* vork_result_data(const Result* r) { return r ? r->bytes.data() : nullptr; }
std::size_t vork_result_size(const Result* r) { return r ? r->bytes.size() : 0; }
void vork_result_free(Result* r) { delete r; }
}
