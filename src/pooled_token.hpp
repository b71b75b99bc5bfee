// The tokens of the lexer's window path.
//
// The lexer keeps a pool of them and resets one inline for each new token
// (see WindowScanner::makeToken).  A token's text is handed on without a
// copy both ways: the lexer sets a new token's text once, from a string it
// has just cut out of its buffer for that call alone, and the token takes
// that string over; the parser moves the text of a token it has consumed
// into the tree, since nothing reads a consumed token's text again.
#ifndef VORK_POOLED_TOKEN_HPP
#define VORK_POOLED_TOKEN_HPP

#include <string>
#include <typeinfo>
#include <utility>

#include <antlr/CommonToken.hpp>

class PooledToken final : public antlr::CommonToken {
public:
    PooledToken() = default;

    int getType() const override { return type_; }
    void setType(int t) override { type_ = t; }

    // The first call after reuse() is the lexer's, with its temporary cut
    // of the text (a string no one else holds): that string is taken over.
    void setText(const std::string& s) override
    {
        if (justMade_) {
            justMade_ = false;
            text = std::move(const_cast<std::string&>(s));
        } else {
            text = s;
        }
    }

    // As new: this type and place, no text.
    void reuse(int type, int line, int column)
    {
        type_ = type;
        this->line = line;
        col = column;
        text.clear();
        justMade_ = type != antlr::Token::EOF_TYPE;  // the end of input gets no text
    }

    // The text of a token not yet consumed, without a copy for a pooled
    // one; another token's is copied into copy.
    static const std::string& textOf(const antlr::RefToken& t, std::string& copy)
    {
        antlr::Token* token = t.get();
        if (typeid(*token) == typeid(PooledToken)) return static_cast<PooledToken*>(token)->text;
        copy = token->getText();
        return copy;
    }

    // The text of a consumed token, moved out; another token's is copied.
    static std::string takeText(const antlr::RefToken& t)
    {
        antlr::Token* token = t.get();
        if (typeid(*token) == typeid(PooledToken))
            return std::move(static_cast<PooledToken*>(token)->text);
        return token->getText();
    }

private:
    int type_ = antlr::Token::INVALID_TYPE;
    bool justMade_ = false;
};

#endif
