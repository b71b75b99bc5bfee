#include "lint.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <antlr/TokenStream.hpp>

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "VORKTokenTypes.hpp"
#include "c_locale.hpp"
#include "chunk_input.hpp"
#include "vork.hpp"

namespace {

using Types = VORKTokenTypes;

const char NOT_DROPPED[] = "not-dropped";
const char HEADER_KEY_REPEATED[] = "header-key-repeated";
const char HEADER_NAME_REPLACED[] = "header-name-replaced";
const char EXE_REPLACED[] = "exe-replaced";
const char VOLUME_REPLACED[] = "volume-replaced";
const char EXPANSION_EMPTY[] = "expansion-empty";
const char ESCAPE_NOT_TRANSLATED[] = "escape-not-translated";
const char CONSTANT_CONDITION[] = "constant-condition";
const char BAD_DIRECTIVE[] = "bad-directive";

struct Token {
    int type;
    int line;
    int column;
    std::string text;  // kept for the header's keys only
};

struct Note {
    int line;
    int column;
    int escaped;  // for an escape
    std::string text;  // for a comment
};

// Stands between the lexer and the parser and keeps what passes, with the
// lexer's notes.  Escapes inside backquotes are dropped with their token.
class Recorder : public antlr::TokenStream, public LexNotes {
public:
    explicit Recorder(VORKLexer& lexer) : lexer_(lexer) { lexer_.setNotes(this); }
    ~Recorder() override { lexer_.setNotes(nullptr); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    antlr::RefToken nextToken() override
    {
        std::size_t escapesBefore = escapes.size();
        antlr::RefToken t = lexer_.nextToken();
        int type = t->getType();
        if (type == Types::EXPANSION_LITERAL) escapes.resize(escapesBefore);
        tokens.push_back({type, t->getLine(), t->getColumn(),
                          type == Types::ID && inHeader_ ? t->getText() : std::string()});
        if (type == Types::RCURLY) inHeader_ = false;
        return t;
    }

    void comment(int line, int column, const std::string& text) override
    {
        comments.push_back({line, column, 0, text});
    }

    void escape(int line, int column, int escaped) override
    {
        // Only these look like a translation they are not; '\"', '\'' and
        // '\\' give what they seem to.
        if (std::string("nrtbf").find(static_cast<char>(escaped)) != std::string::npos ||
            (escaped >= '0' && escaped <= '9'))
            escapes.push_back({line, column, escaped, std::string()});
    }

    std::vector<Token> tokens;
    std::vector<Note> escapes;
    std::vector<Note> comments;

private:
    VORKLexer& lexer_;
    bool inHeader_ = true;  // until the header's "}": only its keys' texts are kept
};

bool isOperator(int type)
{
    switch (type) {
    case Types::LT_: case Types::GT: case Types::LE: case Types::GE: case Types::EQ:
    case Types::REGEX: case Types::NE_COMP: case Types::LITERAL_contains: return true;
    default: return false;
    }
}

const char* opposite(int type)
{
    switch (type) {
    case Types::EQ: return "!= for =";
    case Types::NE_COMP: return "= for !=";
    case Types::LT_: return ">= for <";
    case Types::GT: return "<= for >";
    case Types::LE: return "> for <=";
    case Types::GE: return "< for >=";
    default: return nullptr;
    }
}

class Findings {
public:
    void add(int line, int column, const char* rule, std::string message)
    {
        all.push_back({line, column, rule, std::move(message)});
    }
    std::vector<LintFinding> all;
};

void notDropped(const std::vector<Token>& tokens, Findings& out)
{
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].type != Types::LITERAL_not) continue;
        // "not a = b": the comparison's operator is two tokens on.
        const char* swap = i + 2 < tokens.size() ? opposite(tokens[i + 2].type) : nullptr;
        out.add(tokens[i].line, tokens[i].column, NOT_DROPPED,
                std::string("'not' is dropped: the condition reads as if it were not there, "
                            "so the block applies exactly where it was meant not to; write the "
                            "opposite comparison instead") +
                    (swap ? std::string(" (") + swap + ")" : std::string()));
    }
}

// The header is "header {", then key and value pairs up to its "}".
void headerKeys(const std::vector<Token>& tokens, Findings& out)
{
    std::map<std::string, int> firstLine;
    for (std::size_t i = 2; i + 1 < tokens.size() && tokens[i].type != Types::RCURLY; i += 2) {
        const Token& key = tokens[i];
        auto seen = firstLine.emplace(key.text, key.line);
        if (!seen.second)
            out.add(key.line, key.column, HEADER_KEY_REPEATED,
                    "header key '" + key.text + "' is defined again (first on line " +
                        std::to_string(seen.first->second) +
                        "): the later value replaces the earlier one; keep one definition");
        if (key.text == "name")
            out.add(key.line, key.column, HEADER_NAME_REPLACED,
                    "header key 'name' is replaced by the game's name: give the name in the "
                    "game string, or use another key");
    }
}

void replaced(const std::vector<Token>& tokens, int keyword, const char* rule, const char* what,
              Findings& out)
{
    const Token* last = nullptr;
    for (const Token& t : tokens)
        if (t.type == keyword) last = &t;
    for (const Token& t : tokens) {
        if (t.type != keyword || &t == last) continue;
        out.add(t.line, t.column, rule,
                std::string("this ") + what + " is replaced by the one on line " +
                    std::to_string(last->line) + ": the last " + what +
                    " in the file wins, wherever it stands; keep only one");
    }
}

void expansions(const std::vector<Token>& tokens, Findings& out)
{
    for (const Token& t : tokens)
        if (t.type == Types::EXPANSION_LITERAL)
            out.add(t.line, t.column, EXPANSION_EMPTY,
                    "a backquoted expansion is never run: its value is always ''; write the "
                    "value itself, in double quotes");
}

void escapes(const std::vector<Note>& notes, Findings& out)
{
    for (const Note& e : notes) {
        std::string c(1, static_cast<char>(e.escaped));
        bool digit = e.escaped >= '0' && e.escaped <= '9';
        out.add(e.line, e.column, ESCAPE_NOT_TRANSLATED,
                std::string("the backslash is dropped and what follows stays as written (") +
                    (digit ? "\"\\101\" gives 101" : "\"\\" + c + "\" gives " + c) +
                    "): write the character itself, or \\\\ for a backslash");
    }
}

// An if's condition runs from the keyword to the "{" of its block.
void constantConditions(const std::vector<Token>& tokens, Findings& out)
{
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].type != Types::LITERAL_if) continue;
        bool comparison = false;
        std::size_t j = i + 1;
        for (; j < tokens.size() && tokens[j].type != Types::LCURLY; ++j)
            comparison = comparison || isOperator(tokens[j].type);
        if (!comparison)
            out.add(tokens[i].line, tokens[i].column, CONSTANT_CONDITION,
                    "the condition holds no comparison, so the block applies always or never, "
                    "whatever the caller's settings: write the comparison meant, or drop the if");
        i = j;
    }
}

// ---------------------------------------------------------------------------
// Directives

struct Silenced {
    std::set<std::string> file;
    std::map<int, std::set<std::string>> lines;

    bool covers(const LintFinding& f) const
    {
        if (file.count(f.rule) || file.count("all")) return true;
        auto at = lines.find(f.line);
        return at != lines.end() && (at->second.count(f.rule) || at->second.count("all"));
    }
};

// Moves a position over text[from, to): tab stops every 8 columns, a line
// feed starts a line.
void advance(const std::string& text, std::size_t from, std::size_t to, int& line, int& column)
{
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (text[i] == '\t') {
            column = ((column - 1) / 8 + 1) * 8 + 1;
        } else {
            ++column;
        }
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

const char MARK[] = "vork-check:";

// Reads the directive after a mark; false (with why) when it is malformed
// or names an unknown rule.
bool readDirective(const std::string& text, std::size_t at, int& scope,
                   std::vector<std::string>& names, std::string& why)
{
    static const std::pair<const char*, int> FORMS[] = {
        {"disable-next-line", 1}, {"disable-file", 2}, {"disable", 0}};
    std::size_t i = at + sizeof MARK - 1;
    while (i < text.size() && isBlank(text[i])) ++i;
    scope = -1;
    for (const auto& form : FORMS) {
        std::size_t n = std::char_traits<char>::length(form.first);
        if (text.compare(i, n, form.first) == 0 &&
            (i + n >= text.size() || !isNameChar(text[i + n]))) {
            scope = form.second;
            i += n;
            break;
        }
    }
    while (i < text.size() && isBlank(text[i])) ++i;
    if (scope < 0 || i >= text.size() || text[i] != '=') {
        why = "a directive is 'vork-check: disable=RULES', 'disable-next-line=RULES' or "
              "'disable-file=RULES'; this one silences nothing";
        return false;
    }
    ++i;
    for (;;) {
        while (i < text.size() && isBlank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        if (i == start) {
            why = "the directive names no rule after '=' or ','; it silences nothing";
            return false;
        }
        names.push_back(text.substr(start, i - start));
        std::size_t j = i;
        while (j < text.size() && isBlank(text[j])) ++j;
        if (j >= text.size() || text[j] != ',') break;
        i = j + 1;
    }
    const auto& rules = lintRules();
    for (const std::string& name : names) {
        if (name != "all" && !std::binary_search(rules.begin(), rules.end(), name)) {
            why = "the directive names '" + name + "', which is no rule (nor 'all'); it "
                  "silences nothing";
            return false;
        }
    }
    return true;
}

void directives(const std::vector<Note>& comments, Findings& out, Silenced& silenced)
{
    for (const Note& c : comments) {
        int line = c.line, column = c.column;
        std::size_t walked = 0;
        for (std::size_t at = c.text.find(MARK); at != std::string::npos;
             at = c.text.find(MARK, at + 1)) {
            advance(c.text, walked, at, line, column);
            walked = at;
            int scope;
            std::vector<std::string> names;
            std::string why;
            if (!readDirective(c.text, at, scope, names, why)) {
                out.add(line, column, BAD_DIRECTIVE, why);
                continue;
            }
            std::set<std::string>& into = scope == 2 ? silenced.file
                                                     : silenced.lines[line + (scope == 1)];
            into.insert(names.begin(), names.end());
        }
    }
}

}  // namespace

const std::vector<std::string>& lintRules()
{
    static const std::vector<std::string> rules = [] {
        std::vector<std::string> r = {NOT_DROPPED, HEADER_KEY_REPEATED, HEADER_NAME_REPLACED,
                                      EXE_REPLACED, VOLUME_REPLACED, EXPANSION_EMPTY,
                                      ESCAPE_NOT_TRANSLATED, CONSTANT_CONDITION, BAD_DIRECTIVE};
        std::sort(r.begin(), r.end());
        return r;
    }();
    return rules;
}

std::vector<LintFinding> lintDescription(ChunkInput& input, const std::string& filename)
{
    CLocaleScope c_locale;
    VORKLexer lexer(input);
    lexer.setFilename(filename);
    Recorder recorder(lexer);
    {
        VORKParser parser(recorder);
        parser.setFilename(filename);
        VORK::Owner<VORK::File> tree(parser.vorkfile());
    }

    Findings found;
    notDropped(recorder.tokens, found);
    headerKeys(recorder.tokens, found);
    replaced(recorder.tokens, Types::LITERAL_exe_name, EXE_REPLACED, "exe_name", found);
    replaced(recorder.tokens, Types::LITERAL_volumename, VOLUME_REPLACED, "volumename", found);
    expansions(recorder.tokens, found);
    escapes(recorder.escapes, found);
    constantConditions(recorder.tokens, found);
    Silenced silenced;
    directives(recorder.comments, found, silenced);

    std::vector<LintFinding> kept;
    for (LintFinding& f : found.all)
        if (!silenced.covers(f)) kept.push_back(std::move(f));
    std::sort(kept.begin(), kept.end(), [](const LintFinding& a, const LintFinding& b) {
        return std::tie(a.line, a.column, a.rule) < std::tie(b.line, b.column, b.rule);
    });
    return kept;
}
