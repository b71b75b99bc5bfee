/*
 * Decides whether a text is one token by lexing it afresh and comparing where the first token
 * starts and ends with the text's length. Each thread has one Probe, which holds the input, the
 * lexer and a table of answers: tokenType looks there first, and on a miss lex points the input at
 * the text and restarts the lexer. The input refers to the caller's string without copying it, so
 * the string has to live until lex returns.
 */
#include "lexer_probe.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <antlr/ANTLRException.hpp>

#include "VORKLexer.hpp"
#include "VORKTokenTypes.hpp"
#include "chunk_input.hpp"

namespace {

// A text handed to the lexer, which can be given another.
class ProbeInput : public ChunkInput {
public:
    void set(const std::string& s)
    {
        next_ = s.data();
        end_ = s.data() + s.size();
        reset();
    }

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = std::min(capacity, static_cast<std::size_t>(end_ - next_));
        std::memcpy(into, next_, n);
        next_ += n;
        return n;
    }

private:
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

class Probe {
public:
    Probe() : lexer_(input_) {}

    int tokenType(const std::string& s)
    {
        bool keep = s.size() <= 32;
        if (keep) {
            auto known = answers_.find(s);
            if (known != answers_.end()) return known->second;
        }
        int type = lex(s);
        if (keep) {
            // Emptying the table when full bounds its memory; a dropped answer is lexed again.
            if (answers_.size() >= 4096) answers_.clear();
            answers_.emplace(s, type);
        }
        return type;
    }

private:
    // The token type when s is one token from its first byte to its last,
    // -1 otherwise.
    int lex(const std::string& s)
    {
        if (s.empty()) return -1;
        input_.set(s);
        lexer_.restart();
        try {
            antlr::RefToken t = lexer_.nextToken();
            // For "abc" the lexer has to stand at column 4 now; a first token that ends sooner
            // gives -1.
            if (t->getLine() != 1 || t->getColumn() != 1 || lexer_.getLine() != 1 ||
                lexer_.getColumn() != static_cast<int>(s.size()) + 1)
                return -1;
            int type = t->getType();
            return lexer_.nextToken()->getType() == antlr::Token::EOF_TYPE ? type : -1;
        } catch (antlr::ANTLRException&) {
            return -1;
        }
    }

    ProbeInput input_;
    VORKLexer lexer_;
    std::unordered_map<std::string, int> answers_;
};

}  // namespace

int tokenType(const std::string& s)
{
    static thread_local Probe probe;
    return probe.tokenType(s);
}

bool readsAsIdentifier(const std::string& s) { return tokenType(s) == VORKTokenTypes::ID; }
