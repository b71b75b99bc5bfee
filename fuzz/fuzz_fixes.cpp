// Arbitrary bytes through the fixes: a file that does not parse fails as
// parsing fails; one that does comes back with the same value, its edits
// within the text of their round, and fixing the result again changes
// nothing.  Each warning's own fix, asked for alone, keeps the value too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "fixes.hpp"
#include "lint_rules.hpp"
#include "vork.hpp"
#include "vork_parse.hpp"

namespace {

VORK::File* parsed(const std::string& text) { return parseDescription(text, "<string>"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    FixOptions options;
    for (const LintRule& r : lintRuleTable())
        if (r.fixable) options.rules.insert(r.name);
    FixResult fixed;
    try {
        fixed = fixDescription(input, options);
    } catch (antlr::ANTLRException& e) {
        if (e.toString().rfind("<string>:", 0) != 0) std::abort();
        return 0;
    }
    VORK::Owner<VORK::File> before(parsed(input)), after(parsed(fixed.text));
    if (!VORK::sameValue(*before.get(), *after.get())) std::abort();
    std::size_t length = input.size();
    for (const FixRound& round : fixed.rounds) {
        for (const FixRound::Edit& e : round.edits) {
            if (e.start > e.end || e.end > length) std::abort();
        }
        for (const FixRound::Edit& e : round.edits) length += e.length - (e.end - e.start);
    }
    if (length != fixed.text.size()) std::abort();
    FixResult again = fixDescription(fixed.text, options);
    if (again.text != fixed.text || !again.rounds.empty()) std::abort();
    std::vector<FixWanted> wanted;
    for (const LintFinding& f : lintWithoutSchema(input, nullptr))
        wanted.push_back({f.rule, f.line, f.column});
    for (const std::optional<FixEdit>& e : fixEdits(input, wanted, options)) {
        if (!e) continue;
        if (e->start > e->end || e->end > input.size()) std::abort();
        std::string one = input.substr(0, e->start) + e->replacement + input.substr(e->end);
        VORK::Owner<VORK::File> alone(parsed(one));
        if (!VORK::sameValue(*before.get(), *alone.get())) std::abort();
    }
    return 0;
}
