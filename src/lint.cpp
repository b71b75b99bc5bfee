/*
 * Finds doubtful spots in a description during a single parse and returns them as findings sorted
 * by place. The parser pulls its tokens through Recorder, which feeds TokenRules and collects the
 * lexer's notes, while PartRules hears of the parts as the parser reads them; both write to one
 * shared Findings. What can be judged only with the whole text read, such as which volume line
 * comes last, waits for the end() calls after the parse, and the lexer's notes become findings
 * after that. Directives found in comments come last, since they may silence findings made long
 * before. Beside this stand the writing of a warning as one line of text and a search for a schema
 * directive that lexes without parsing.
 */
#include "lint.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include <antlr/ANTLRException.hpp>
#include <antlr/TokenStream.hpp>

#include "VORKTokenTypes.hpp"
#include "chunk_input.hpp"
#include "directives.hpp"
#include "language.hpp"
#include "lint_rules.hpp"
#include "parser_pair.hpp"
#include "pooled_token.hpp"
#include "schema.hpp"
#include "shape.hpp"
#include "spelling.hpp"
#include "vork.hpp"

namespace {

using Types = VORKTokenTypes;

using namespace rule;

// Shared by comments, escapes and lone CRs. An escape starts with its own line as literalLine, and
// Recorder::nextToken puts the literal's line there once the token is complete.
struct Note {
    int line;
    int column;
    std::string text;  // a comment's, or what follows an escape's backslash
    int literalLine;   // for an escape: where its literal starts
};

class TokenRules;

// Stands between the lexer and the parser and hands each token that passes
// to the rules, and keeps the lexer's notes.  Escapes inside backquotes are
// dropped with their token.
class Recorder : public antlr::TokenStream, public LexNotes {
public:
    Recorder(VORKLexer& lexer, TokenRules& rules, ShapeBuilder* shape)
        : lexer_(lexer), rules_(rules), shape_(shape)
    {
        lexer_.setNotes(this);
    }
    // The lexer holds a bare pointer to this object, so it is cleared before the object goes; the
    // lexer must therefore outlive the recorder.
    ~Recorder() override { lexer_.setNotes(nullptr); }
    // A copy's destructor would take the notes away from the lexer while the first recorder still
    // needs them.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    antlr::RefToken nextToken() override;

    void comment(int line, int column, const std::string& text) override
    {
        comments.push_back({line, column, text, 0});
    }

    void escape(int line, int column, const std::string& escaped) override
    {
        // Only these look like a translation they are not; '\"', '\'' and
        // '\\' give what they seem to.
        char c = language::asciiLower(escaped.empty() ? '\0' : escaped[0]);
        // The letter is folded, so "\N" is noted as "\n" is, but the note keeps the text as
        // written. An empty escape has become '\0' and matches neither test.
        if ((c != '\0' && std::string("nrtbf").find(c) != std::string::npos) ||
            (c >= '0' && c <= '9'))
            escapes.push_back({line, column, escaped, line});
    }

    void strayCarriageReturn(int line, int column) override
    {
        strays.push_back({line, column, std::string(), line});
    }

    // Filled while the lexer reads and turned into findings after the parse. nextToken relies on
    // new escapes being added at the end.
    std::vector<Note> escapes;
    std::vector<Note> comments;
    std::vector<Note> strays;  // CRs that no LF follows

private:
    VORKLexer& lexer_;
    TokenRules& rules_;
    ShapeBuilder* shape_;
};

bool isOperator(int type)
{
    switch (type) {
    case Types::LT_:
    case Types::GT:
    case Types::LE:
    case Types::GE:
    case Types::EQ:
    case Types::REGEX:
    case Types::NE_COMP:
    case Types::LITERAL_contains: return true;
    default: return false;
    }
}

// The hint that notMessage puts in parentheses. Null for contains, for the regex match and for
// tokens that compare nothing, and then the message goes without a hint.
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
    // A directiveLine of 0 means the finding's own line. It differs for an escape in a literal of
    // several lines, which a directive on the literal's first line can silence too.
    void add(int line, int column, const char* rule, std::string message, int directiveLine = 0)
    {
        all.push_back({line, column, rule, std::move(message), directiveLine ? directiveLine : line,
                       std::string()});
    }
    std::vector<LintFinding> all;
};

std::string notMessage(const char* swap)
{
    return std::string(
               "'not' is dropped: the condition reads as if it were not there, so the "
               "block applies exactly where it was meant not to; write the opposite "
               "comparison instead") +
           (swap ? std::string(" (") + swap + ")" : std::string());
}

// The letters of a key, folded, without '_' and '.'.
std::string keywordLetters(const std::string& key)
{
    std::string out;
    for (char c : key)
        if (c != '_' && c != '.') out += language::asciiLower(c);
    return out;
}

// The keyword that a setting's key misspells, and what is lost; null when
// it misspells none.
const char* const* misspelledKeyword(const std::string& key)
{
    // Each row is a keyword and what is lost without it. The caller gets a pointer to a row, which
    // stays valid because the table is static.
    static const char* const KEYWORDS[][2] = {
        {"exe_name", "the executable stays unset"},
        {"volumename", "the volume name stays unset"},
        {"gamenote", "the game gets no note"},
    };
    static const std::string folded[] = {keywordLetters(KEYWORDS[0][0]),
                                         keywordLetters(KEYWORDS[1][0]),
                                         keywordLetters(KEYWORDS[2][0])};
    // The letters of the keywords number 7, 10 and 8: count before folding.
    std::size_t count = 0;
    for (char c : key) count += c != '_' && c != '.';
    // The bounds are the shortest keyword less one letter and the longest plus one (7 - 1 and 10 +
    // 1), as one edit changes the length by at most one. They also guarantee that the two letters
    // read at either end below exist.
    if (count < 6 || count > 11) return nullptr;
    std::string letters = keywordLetters(key);
    // One edit apart, two words share a letter among the first two of each,
    // and among the last two: a cheap test before the count.
    auto near = [](char a, char b, char x, char y) { return a == x || a == y || b == x || b == y; };
    const std::size_t n = letters.size();
    // For example "volume_nme" gives "volumenme": 'v' and 'o' match at the front, 'e' and 'm' at
    // the back, and one added letter makes "volumename", so that row is returned. No edit at all
    // counts as well: "exe.name" gives "exename", equal to the folded keyword.
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string& t = folded[k];
        if (near(letters[0], letters[1], t[0], t[1]) &&
            near(letters[n - 1], letters[n - 2], t[t.size() - 1], t[t.size() - 2]) &&
            editsBetween(letters, t, 1) <= 1)
            return KEYWORDS[k];
    }
    return nullptr;
}

// Which of the keywords a misspelling names (0 exe_name, 1 volumename,
// 2 gamenote), and the keyword by that number.
int misspelledKeywordIndex(const char* const* keyword)
{
    const std::string name = keyword[0];
    return name == "exe_name" ? 0 : name == "volumename" ? 1 : 2;
}

// The inverse of misspelledKeywordIndex, so the two must agree on the numbers. PartRules::end uses
// the same ones to choose between the executable and volume lines.
const char* misspelledKeywordName(int index)
{
    return index == 0 ? "exe_name" : index == 1 ? "volumename" : "gamenote";
}

std::string replacedMessage(const char* what, int winner)
{
    return std::string("this ") + what + " is replaced by the one on line " +
           std::to_string(winner) + ": the last " + what +
           " in the file wins, wherever it stands; keep only one";
}

// The rules that read tokens, fed one token at a time as the parser takes
// them, so that no list of every token is kept.
class TokenRules {
public:
    explicit TokenRules(Findings& out) : out_(out) {}

    // Keeps just enough state for two patterns: a 'not' waiting for its operator, and an if whose
    // "{" has not come. One slot for each is enough, because a second 'not' reports the first and
    // a condition ends at its brace.
    void token(int type, int line, int column)
    {
        // Counted before the test, so positions start at 1. In "not a = b" the 'not' is 1 and '='
        // is 3, which equals 1 + 2, and the finding gets the hint "!= for =". If the third token
        // is no comparison, the finding is still made, without a hint.
        ++count_;
        // "not a = b": the comparison's operator comes two tokens on.
        if (notPending_ && count_ == notAt_ + 2) {
            out_.add(notLine_, notColumn_, NOT_DROPPED, notMessage(opposite(type)));
            notPending_ = false;
        }
        switch (type) {
        case Types::LITERAL_not:
            // In "not not a = b" the first 'not' is reported here without a hint, before its place
            // is overwritten; the second then meets the '=' two tokens on.
            if (notPending_) out_.add(notLine_, notColumn_, NOT_DROPPED, notMessage(nullptr));
            notPending_ = true;
            notAt_ = count_;
            notLine_ = line;
            notColumn_ = column;
            break;
        case Types::EXPANSION_LITERAL:
            out_.add(line, column, EXPANSION_EMPTY,
                     "a backquoted expansion is never run: its value is always ''; write the "
                     "value itself, in double quotes");
            break;
        // The flag is cleared here because the default case sets it for operators outside
        // conditions too; one left from earlier text would hide a constant condition.
        case Types::LITERAL_if:
            inCondition_ = true;
            comparison_ = false;
            ifLine_ = line;
            ifColumn_ = column;
            break;
        case Types::LCURLY:
            // An if's condition runs from the keyword to the "{" of its block.
            if (inCondition_ && !comparison_)
                out_.add(ifLine_, ifColumn_, CONSTANT_CONDITION,
                         "the condition holds no comparison, so the block applies always or "
                         "never, whatever the caller's settings: write the comparison meant, "
                         "or drop the if");
            // A "{" that opens some other block finds this already false and reports nothing.
            inCondition_ = false;
            break;
        default: comparison_ = comparison_ || isOperator(type);
        }
    }

    // Reports a 'not' that fewer than two tokens followed. Must be called once the parser has
    // taken its last token.
    void end()
    {
        if (notPending_) out_.add(notLine_, notColumn_, NOT_DROPPED, notMessage(nullptr));
        notPending_ = false;
    }

private:
    Findings& out_;
    std::size_t count_ = 0;
    bool notPending_ = false;
    std::size_t notAt_ = 0;
    int notLine_ = 0, notColumn_ = 0;
    bool inCondition_ = false, comparison_ = false;
    int ifLine_ = 0, ifColumn_ = 0;
};

// The rules that read the file's parts as the parser finds them: the
// header's keys, and the executable and volume lines, of which the last of
// each wins.  What it is told goes on to the builder of the file's shape,
// when there is one.
class PartRules final : public ShapeListener {
public:
    PartRules(Findings& out, const LintOptions& options)
        : out_(out), shape_(options.shape), vocabulary_(options.vocabulary)
    {
        // The schema's rules are handed the same list of findings, so what they add is silenced
        // and sorted with the rest.
        if (options.schema)
            schema_.reset(new SchemaRules(*options.schema, options.patterns, out.all));
    }

    bool wantsValues() const override { return shape_ || schema_; }
    // The rules need to know only the blocks an if-block stands in.
    bool wantsIfs() const override { return shape_ != nullptr; }
    bool wantsComparisons() const override { return schema_ || vocabulary_; }

    void begin(Kind kind, const antlr::RefToken& word) override
    {
        open_.push_back(kind);
        // Kept from the opening word because close() is given only the brace, while the schema's
        // end-of-header and end-of-game checks are told where the part began.
        if (kind == HEADER) headerAt_ = placeOf(word);
        if (kind == GAME) gameAt_ = placeOf(word);
        if (shape_) shape_->begin(kind, word);
    }

    void open(const antlr::RefToken& brace) override
    {
        if (shape_) shape_->open(brace);
    }

    void close(const antlr::RefToken& brace) override
    {
        // With nothing open, IF stands in, a kind that sets off neither of the end checks below.
        Kind closed = open_.empty() ? IF : open_.back();
        if (!open_.empty()) open_.pop_back();
        if (schema_ && closed == HEADER) schema_->headerEnd(headerAt_);
        if (schema_ && closed == GAME) schema_->gameEnd(gameAt_);
        if (shape_) shape_->close(brace);
    }

    void statement(Kind kind, const antlr::RefToken& word, const antlr::RefToken& valueToken,
                   const std::string& value) override
    {
        // Looks at the innermost open part only. The same SETTING kind is a header key there and a
        // statement of the game or one of its blocks elsewhere, with different rules for each.
        bool inHeader = !open_.empty() && open_.back() == HEADER;
        if (kind == SETTING) {
            // key is a reference that may point into copy, so copy has to be declared first and
            // live as long.
            std::string copy;
            const std::string& key = PooledToken::textOf(word, copy);
            if (vocabulary_)
                vocabulary_->push_back(
                    {inHeader ? VocabularyItem::HEADER : VocabularyItem::STATEMENT, key, value,
                     inHeader ? nullptr : blockName(block()), ""});
            if (inHeader) {
                headerKey(key, word);
                if (schema_) schema_->headerKey(key, placeOf(word), value, placeOf(valueToken));
            } else if (!setting(key, word)) {
                // Reached only when setting() found no misspelt keyword, so one key is not
                // reported both as a misspelling and by the schema.
                if (schema_)
                    schema_->statement(block(), key, placeOf(word), value, placeOf(valueToken));
            }
        }
        // Added in reading order, which is what makes back() the line that wins in end() and
        // replaced().
        if (kind == EXE) exes_.push_back({word->getLine(), word->getColumn()});
        if (kind == VOLUME) volumes_.push_back({word->getLine(), word->getColumn()});
        if (shape_) shape_->statement(kind, word, valueToken, value);
    }

    void comparison(const antlr::RefToken& leftToken, const std::string& left,
                    const std::string& op, const antlr::RefToken& rightToken,
                    const std::string& right) override
    {
        if (vocabulary_)
            vocabulary_->push_back({VocabularyItem::CONDITION, left, right, nullptr, op});
        if (schema_) schema_->comparison(left, placeOf(leftToken), op, right, placeOf(rightToken));
        if (shape_) shape_->comparison(leftToken, left, op, rightToken, right);
    }

    void end()
    {
        // A misspelt keyword that the file sets all the same: renaming it
        // would replace that setting, or be replaced by it, so no rename is
        // offered and the message says which.
        for (const Misspelt& m : misspelt_) {
            // No list is kept for gamenote, so a misspelt one keeps the message and the rename it
            // was given.
            const std::vector<Place>* set = m.keyword == 0   ? &exes_
                                            : m.keyword == 1 ? &volumes_
                                                             : nullptr;
            if (!set || set->empty()) continue;
            // The number is an index into the findings in the order they were added, so this has
            // to run before lintDescription moves them out in sorted order.
            LintFinding& f = out_.all[m.finding];
            int last = set->back().line;
            const char* keyword = misspelledKeywordName(m.keyword);
            f.message = "'" + m.key + "' is a setting, not " + keyword + ", which line " +
                        std::to_string(last) + " sets: renamed, this one " +
                        (f.line > last ? "would replace it" : "would be replaced by it");
            // An empty replacement is what withdraws the rename: fixAsked offers one only for a
            // finding that names a word.
            f.replacement.clear();
        }
        replaced(exes_, EXE_REPLACED, "exe_name");
        replaced(volumes_, VOLUME_REPLACED, "volumename");
    }

private:
    struct Place {
        int line;
        int column;
    };

    void headerKey(const std::string& key, const antlr::RefToken& word)
    {
        int line = word->getLine(), column = word->getColumn();
        auto seen = firstLine_.emplace(key, line);
        if (!seen.second)
            out_.add(line, column, HEADER_KEY_REPEATED,
                     "header key '" + key + "' is defined again (first on line " +
                         std::to_string(seen.first->second) +
                         "): the later value replaces the earlier one; keep one definition");
        // Independent of the test above: a second 'name' key gets both findings.
        if (key == "name")
            out_.add(line, column, HEADER_NAME_REPLACED,
                     "header key 'name' is replaced by the game's name: give the name in the "
                     "game string, or use another key");
    }

    void replaced(const std::vector<Place>& places, const char* rule, const char* what)
    {
        for (std::size_t i = 0; i + 1 < places.size(); ++i)
            out_.add(places[i].line, places[i].column, rule,
                     replacedMessage(what, places.back().line));
    }

    // A null token gives place 0, 0, which no real token has, since lines and columns count from
    // 1.
    static SchemaRules::Place placeOf(const antlr::RefToken& t)
    {
        return t ? SchemaRules::Place{t->getLine(), t->getColumn()} : SchemaRules::Place{0, 0};
    }

    static const char* blockName(Schema::Block b)
    {
        return b == Schema::INSTALLER ? "installer" : b == Schema::RUN ? "run" : "general";
    }

    // The block a statement stands in: the innermost installer or run.
    Schema::Block block() const
    {
        // Walks outwards past ifs and other parts, so a setting in an if inside an installer
        // counts as the installer's. With neither block around it, it is general.
        for (auto k = open_.rbegin(); k != open_.rend(); ++k) {
            if (*k == INSTALLER) return Schema::INSTALLER;
            if (*k == RUN) return Schema::RUN;
        }
        return Schema::GENERAL;
    }

    // Whether the key misspells a keyword, which is then what it is
    // reported as.
    bool setting(const std::string& key, const antlr::RefToken& word)
    {
        const char* const* keyword = misspelledKeyword(key);
        if (keyword) {
            out_.add(word->getLine(), word->getColumn(), MISSPELLED_KEYWORD,
                     "'" + key + "' is a setting, not " + keyword[0] + ": " + keyword[1]);
            // back() is the finding added just above, so nothing may be added between the two. The
            // word set here is what a rename writes in place of the key.
            out_.all.back().replacement = keyword[0];
            // The index is stored rather than a pointer, because the list may move its elements as
            // it grows.
            misspelt_.push_back({out_.all.size() - 1, misspelledKeywordIndex(keyword), key});
        }
        return keyword != nullptr;
    }

    Findings& out_;
    ShapeBuilder* shape_;
    std::vector<VocabularyItem>* vocabulary_;
    std::unique_ptr<SchemaRules> schema_;
    std::vector<Kind> open_;  // the parts still open, innermost last
    SchemaRules::Place headerAt_{0, 0}, gameAt_{0, 0};
    std::map<std::string, int> firstLine_;
    std::vector<Place> exes_, volumes_;
    struct Misspelt {
        std::size_t finding;  // in out_.all
        int keyword;          // misspelledKeywordIndex
        std::string key;
    };
    std::vector<Misspelt> misspelt_;
};

// The lexer reports its notes while it reads a token, so the escapes added during the call below
// belong to the token it returns. That is how backquoted text loses its escapes and the others
// learn where their literal starts.
antlr::RefToken Recorder::nextToken()
{
    std::size_t escapesBefore = escapes.size();
    antlr::RefToken t = lexer_.nextToken();
    int type = t->getType();
    // Cuts the list back to its length before this token, so escapes of earlier literals stay.
    if (type == Types::EXPANSION_LITERAL) escapes.resize(escapesBefore);
    for (std::size_t i = escapesBefore; i < escapes.size(); ++i)
        escapes[i].literalLine = t->getLine();
    rules_.token(type, t->getLine(), t->getColumn());
    // The end token is no part of the text and is kept from the shape, though the token rules
    // above do see it.
    if (shape_ && type != antlr::Token::EOF_TYPE)
        shape_->passed(t, lexer_.tokenStart(), lexer_.offset());
    return t;
}

void escapes(const std::vector<Note>& notes, Findings& out)
{
    for (const Note& e : notes)
        out.add(e.line, e.column, ESCAPE_NOT_TRANSLATED,
                "the backslash is dropped and what follows stays as written (\"\\" + e.text +
                    "\" gives " + e.text +
                    "): write the character itself, or \\\\ for a "
                    "backslash",
                e.literalLine);
}

void carriageReturns(const std::vector<Note>& notes, Findings& out)
{
    for (const Note& cr : notes)
        out.add(cr.line, cr.column, STRAY_CARRIAGE_RETURN,
                "a CR with no LF after it: editors show a line break here, but the line goes "
                "on for the language; end the line with CRLF or LF, or drop the CR");
}

// ---------------------------------------------------------------------------
// Directives

struct Silenced {
    // Rule names silenced everywhere, and those silenced by line number. The name "all" in either
    // stands for every rule.
    std::set<std::string> file;
    std::map<int, std::set<std::string>> lines;

    bool covers(const LintFinding& f) const
    {
        if (file.count(f.rule) || file.count("all")) return true;
        // For most findings both lines are the same; looking twice changes nothing.
        for (int line : {f.line, f.directiveLine}) {
            auto at = lines.find(line);
            if (at != lines.end() && (at->second.count(f.rule) || at->second.count("all")))
                return true;
        }
        return false;
    }
};

void directives(const std::vector<Note>& comments, Findings& out, Silenced& silenced,
                SchemaDirective* schema)
{
    for (const Note& c : comments) {
        for (CheckDirective& d : checkDirectives(c.text, c.line, c.column)) {
            if (d.scope == CheckDirective::BAD) {
                // Added before lintDescription asks what is silenced, so a bad directive can be
                // silenced like other findings.
                out.add(d.line, d.column, BAD_DIRECTIVE, d.why);
                continue;
            }
            if (d.scope == CheckDirective::SCHEMA) {
                // The first schema directive wins, and later ones are passed over. For this scope
                // the path is held in rules[0]. A caller that passes null does not want it.
                if (schema && schema->path.empty()) *schema = {d.rules[0], d.line};
                continue;
            }
            // The next line is the first one after the comment.
            std::set<std::string>& into = d.scope == CheckDirective::FILE ? silenced.file
                                          : d.scope == CheckDirective::NEXT_LINE
                                              ? silenced.lines[commentLastLine(c.text, c.line) + 1]
                                              : silenced.lines[d.line];
            // Directives for the same line add up, as the set is made on first use and only grows.
            into.insert(d.rules.begin(), d.rules.end());
        }
    }
}

}  // namespace

std::string warningLine(const std::string& shown, int line, int column, const std::string& message,
                        const std::string& rule)
{
    std::string out;
    appendWarningLine(out, shown, line, column, message, rule);
    return out;
}

// Appends one line whatever the message holds: control characters in it are written as escapes, so
// a line feed quoted from the description cannot split the warning. The shown name and the rule
// are written as given.
void appendWarningLine(std::string& out, const std::string& shown, int line, int column,
                       const std::string& message, const std::string& rule)
{
    out += shown;
    out += ':';
    out += std::to_string(line);
    out += ':';
    out += std::to_string(column);
    out += ": warning: ";
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < message.size(); ++i) {
        // A run of plain text goes as it is.
        std::size_t plain = i;
        // Byte 0xC2 ends a run because in UTF-8 it may begin one of the controls U+0080 to U+009F.
        // Other bytes from 0x80 up pass, so the rest of UTF-8 text is copied whole.
        while (plain < message.size() && static_cast<unsigned char>(message[plain]) >= 0x20 &&
               message[plain] != 0x7F && static_cast<unsigned char>(message[plain]) != 0xC2)
            ++plain;
        if (plain > i) {
            out.append(message, i, plain - i);
            i = plain;
            // The run reached the end, so there is no byte left to read below.
            if (i == message.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(message[i]);
        unsigned code = c;
        if (c == 0xC2 && i + 1 < message.size() &&
            static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
            // Takes both bytes as one character: C2 85 is written as \x85.
            code = static_cast<unsigned char>(message[++i]);  // U+0080 to U+009F
        } else if (c >= 0x20 && c != 0x7F) {
            // Here the byte is a 0xC2 that begins an ordinary character, such as C2 A9. It is
            // copied alone, and its second byte goes with the next plain run.
            out += message[i];
            continue;
        }
        // code is at most 0x9F, so two hex digits always hold it: 0x1B becomes \x1b.
        if (code == '\t') out += "\\t";
        else if (code == '\n') out += "\\n";
        else if (code == '\r') out += "\\r";
        else out += std::string("\\x") + hex[code >> 4] + hex[code & 15];
    }
    out += " [";
    out += rule;
    out += "]\n";
}

const std::vector<std::string>& lintRules()
{
    // Built on the first call and kept, in the table's order, so the reference returned stays
    // valid.
    static const std::vector<std::string> rules = [] {
        std::vector<std::string> r;
        for (const LintRule& each : lintRuleTable()) r.push_back(each.name);
        return r;
    }();
    return rules;
}

namespace {

// The comments the lexer notes, kept.
class CommentNotes final : public LexNotes {
public:
    void comment(int line, int column, const std::string& text) override
    {
        comments.push_back({line, column, text, 0});
    }
    // Escapes do not matter when only directives are looked for.
    void escape(int, int, const std::string&) override {}
    std::vector<Note> comments;
};

}  // namespace

// Runs the lexer alone, so a text that the parser would reject still gives its directive. The path
// comes back empty when there is none.
SchemaDirective findSchemaDirective(ChunkInput& input, const std::string& filename)
{
    ParserPair pair(input, filename);
    CommentNotes notes;
    pair.lexer().setNotes(&notes);
    SchemaDirective found;
    try {
        // The tokens are dropped; reading them is what makes the lexer report its comments.
        while (pair.lexer().nextToken()->getType() != antlr::Token::EOF_TYPE) {}
    } catch (antlr::ANTLRException&) {
        // what was noted before the error still counts
    }
    // notes is destroyed before pair, so the lexer must let go of it first.
    pair.lexer().setNotes(nullptr);
    // The test for an empty path keeps the first directive, the same choice that directives()
    // makes while linting.
    for (const Note& c : notes.comments)
        for (const CheckDirective& d : checkDirectives(c.text, c.line, c.column))
            if (d.scope == CheckDirective::SCHEMA && found.path.empty())
                found = {d.rules[0], d.line};
    return found;
}

// Declaration order matters here: recorder comes after pair, so its destructor still finds the
// lexer to detach from. An exception from the parse leaves at once, and no findings are returned.
std::vector<LintFinding> lintDescription(ChunkInput& input, const std::string& filename,
                                         const LintOptions& options)
{
    ParserPair pair(input, filename);
    Findings found;
    TokenRules rules(found);
    PartRules parts(found, options);
    Recorder recorder(pair.lexer(), rules, options.shape);
    VORK::DropStatements drop;  // the rules hear of every part as it is read
    // The parse is run for what the listeners hear; the file it returns is released straight away.
    VORK::release(pair.parse(recorder, &parts, &drop));
    // Both end() calls need the whole text read, and have to come before the findings are
    // filtered, since they add some and reword others.
    rules.end();
    parts.end();
    escapes(recorder.escapes, found);
    carriageReturns(recorder.strays, found);
    Silenced silenced;
    // Has to precede the covers() calls below, which see only the directives gathered here.
    directives(recorder.comments, found, silenced, options.schemaDirective);

    // Sorted by their places (and rules), each moved once: the findings
    // themselves are large to move about.
    std::vector<std::size_t> order;
    order.reserve(found.all.size());
    for (std::size_t i = 0; i < found.all.size(); ++i)
        if (!silenced.covers(found.all[i])) order.push_back(i);
    const std::vector<LintFinding>& all = found.all;
    // Findings equal in line, column and rule keep the order in which they were added, so the same
    // text gives the same list each time.
    std::stable_sort(order.begin(), order.end(), [&all](std::size_t i, std::size_t j) {
        const LintFinding &a = all[i], &b = all[j];
        return std::tie(a.line, a.column, a.rule) < std::tie(b.line, b.column, b.rule);
    });
    std::vector<LintFinding> kept;
    kept.reserve(order.size());
    // Each index stands in order once and the sort is finished, so no finding is read after it has
    // been moved from.
    for (std::size_t i : order) kept.push_back(std::move(found.all[i]));
    return kept;
}
