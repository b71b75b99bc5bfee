/*
 * Walks a parsed tree once, depth first, and appends its JSON text to a single string. The writer
 * goes from the file to its three clauses, then to statements and conditions, and an if-block
 * leads back into the statement lists, so recursion is as deep as the nesting. Text taken from the
 * tree goes through the string escaper, which decodes UTF-8 itself and emits ASCII only.
 * Separators keep a space after each comma and colon, as json.dumps() does by default.
 */
#include "tree_json.hpp"

#include <cstdio>

namespace VORK {

namespace {

// The mask keeps code to 16 bits, so %04x gives exactly four digits; larger code points must be
// split into two surrogates first.
void appendEscape(std::string& out, unsigned code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", code & 0xFFFFu);
    out += buf;
}

// The length of the well-formed UTF-8 sequence at s[i] (as Python's decoder
// takes one: no overlong forms, no surrogates, nothing above U+10FFFF), its
// code point in *code; 0 when none starts there.
std::size_t sequenceAt(const std::string& s, std::size_t i, unsigned* code)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned b0 = byte(i);
    std::size_t n = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                    : b0 >= 0xE0 && b0 <= 0xEF ? 3
                    : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                               : 0;
    // Checked before any further byte is read, so a sequence cut off by the end of the string
    // counts as malformed.
    if (n == 0 || i + n > s.size()) return 0;
    unsigned b1 = byte(i + 1);
    unsigned low = 0x80, high = 0xBF;
    // The second byte's range is narrower after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, F4 values above U+10FFFF.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
    if (b1 < low || b1 > high) return 0;
    // The lead byte's payload, then six bits from each later byte: E2 82 AC gives 0x2, 0x82, then
    // 0x20AC.
    unsigned c = n == 2 ? b0 & 0x1F : n == 3 ? b0 & 0x0F : b0 & 0x07;
    c = (c << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < n; ++k) {
        unsigned b = byte(i + k);
        if (b < 0x80 || b > 0xBF) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    *code = c;
    return n;
}

}  // namespace

void appendJsonString(std::string& out, const std::string& bytes)
{
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // DEL is ASCII, yet json.dumps() escapes it too.
                if (b < 0x20 || b == 0x7F) appendEscape(out, b);
                else out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        unsigned code = 0;
        std::size_t n = sequenceAt(bytes, i, &code);
        if (n == 0) {  // a byte that is not UTF-8: the surrogate that stands for it
            appendEscape(out, 0xDC00 + b);
            ++i;
        } else if (code >= 0x10000) {
            code -= 0x10000;
            appendEscape(out, 0xD800 + (code >> 10));
            appendEscape(out, 0xDC00 + (code & 0x3FF));
            i += n;
        } else {
            appendEscape(out, code);
            i += n;
        }
    }
    out += '"';
}

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void file(const File& f)
    {
        out_ += "{\"game\": {\"installer\": ";
        statements(f.install_clause);
        out_ += ", \"run\": ";
        statements(f.run_clause);
        out_ += ", \"general\": ";
        statements(f.general_clause);
        out_ += ", \"exe\": ";
        appendJsonString(out_, f.exe);
        out_ += ", \"volume\": ";
        appendJsonString(out_, f.volume);
        out_ += "}, \"header\": {";
        bool first = true;
        // The map yields its keys sorted by bytes, which fixes the order of the output.
        for (const auto& entry : f.header) {
            if (!first) out_ += ", ";
            first = false;
            appendJsonString(out_, entry.first);
            out_ += ": ";
            appendJsonString(out_, entry.second);
        }
        out_ += "}}";
    }

private:
    void statements(const std::vector<Statement*>& list)
    {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out_ += ", ";
            statement(list[i]);
        }
        out_ += ']';
    }

    // The last branch casts unchecked, so a new kind of statement needs its own test before it. A
    // gamenote is written without its line.
    void statement(Statement* s)
    {
        if (ConditionalStatement* c = s->asConditional()) {
            out_ += "[\"if\", [";
            for (std::size_t i = 0; i < c->conditionals.size(); ++i) {
                if (i) out_ += ", ";
                condition(*c->conditionals[i]);
            }
            out_ += "], ";
            statements(c->subblock);
            out_ += ", " + std::to_string(c->getLine()) + "]";
        } else if (auto* d = dynamic_cast<DefineStatement*>(s)) {
            out_ += "[\"set\", ";
            appendJsonString(out_, d->sec);
            out_ += ", ";
            appendJsonString(out_, d->key);
            out_ += ", ";
            appendJsonString(out_, d->val);
            out_ += ", " + std::to_string(d->getLine()) + "]";
        } else {
            out_ += "[\"gamenote\", ";
            appendJsonString(out_, static_cast<GameNoteStatement*>(s)->note);
            out_ += ']';
        }
    }

    // Only a TEST has operands to write: an AND is just [2], while a TEST gives 7, left operand,
    // operator, right operand.
    void condition(const Conditional& c)
    {
        out_ += '[' + std::to_string(static_cast<int>(c.ctype));
        if (c.ctype == Conditional::TEST) {
            out_ += ", ";
            appendJsonString(out_, c.operands[0]);
            out_ += ", ";
            appendJsonString(out_, c.op);
            out_ += ", ";
            appendJsonString(out_, c.operands[1]);
        }
        out_ += ']';
    }

    std::string& out_;
};

std::string treeJson(const File& file)
{
    std::string out;
    JsonWriter(out).file(file);
    return out;
}

}  // namespace VORK
