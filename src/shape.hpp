// The parts of a description as the parser reads them: the header and its
// keys, the game and its name, the installer and run blocks, each statement
// with its key and value, each if-block with its condition, and the braces
// of every part that has them.
//
// The parser tells a ShapeListener as it goes (loading gives it none); a
// ShapeBuilder keeps what it is told as a list of parts with their places
// in bytes, which it learns from the token stream the parser reads.
#ifndef VORK_SHAPE_HPP
#define VORK_SHAPE_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <antlr/Token.hpp>

class ChunkInput;

class ShapeListener {
public:
    enum Kind { HEADER, GAME, INSTALLER, RUN, IF, SETTING, GAMENOTE, EXE, VOLUME };

    // A part with braces, at its word ("header", "game", "installer",
    // "run", "if"); its "{" follows, after the game's name or the if's
    // condition.
    virtual void begin(Kind kind, const antlr::RefToken& word) = 0;
    virtual void open(const antlr::RefToken& brace) = 0;
    // The "}" of the innermost part still open.
    virtual void close(const antlr::RefToken& brace) = 0;
    // A statement, once its value is read and before its word's text goes
    // into the tree: word is its key, or its keyword; value its value, as
    // loading gives it.
    virtual void statement(Kind kind, const antlr::RefToken& word,
                           const antlr::RefToken& valueToken, const std::string& value) = 0;
    // Whether statement() is given its value's token (else a null one),
    // if-blocks are told of, and comparison() is called at all.
    virtual bool wantsValues() const = 0;
    virtual bool wantsIfs() const = 0;
    virtual bool wantsComparisons() const = 0;
    // A comparison "left op right" of a condition, sides as loading gives
    // them.
    virtual void comparison(const antlr::RefToken& leftToken, const std::string& left,
                            const std::string& op, const antlr::RefToken& rightToken,
                            const std::string& right) = 0;

protected:
    ~ShapeListener() = default;
};

struct ShapeSpan {
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t start = NONE, end = NONE;  // bytes [start, end); NONE: not read
};

struct ShapePart {
    ShapeListener::Kind kind;
    int parent;             // the index of the part it stands in; -1 at the top
    ShapeSpan word;         // the keyword or key
    ShapeSpan value;        // a statement's value, the game's name, an if's condition
    ShapeSpan open, close;  // the braces
};

class ShapeBuilder final : public ShapeListener {
public:
    // statements: keep every statement; else only the header's and the
    // executable and volume lines, for an outline.
    explicit ShapeBuilder(bool statements = true) : statements_(statements) {}

    // Every token the parser is handed, in order, with its bytes.
    void passed(const antlr::RefToken& token, std::size_t start, std::size_t end);

    void begin(Kind kind, const antlr::RefToken& word) override;
    void open(const antlr::RefToken& brace) override;
    void close(const antlr::RefToken& brace) override;
    void statement(Kind kind, const antlr::RefToken& word, const antlr::RefToken& valueToken,
                   const std::string& value) override;
    bool wantsValues() const override { return true; }
    bool wantsIfs() const override { return true; }
    bool wantsComparisons() const override { return false; }
    void comparison(const antlr::RefToken&, const std::string&, const std::string&,
                    const antlr::RefToken&, const std::string&) override
    {
    }

    // In the order the parser met them, each after the part it stands in.
    // After a parse error: the parts read up to it, those still open
    // without their "}".
    std::vector<ShapePart> parts;

private:
    struct Passed {
        long serial = -1;
        int line = 0, column = 0;
        ShapeSpan span;
    };
    // The parser asks about a token only while at most its lookahead has
    // been read past it.
    static const long RECENT = 16;

    const Passed* find(const antlr::RefToken& token) const;
    const Passed* bySerial(long serial) const;

    bool statements_;
    Passed recent_[RECENT];
    long serial_ = 0;        // of the next token passed
    std::vector<int> open_;  // the parts still open, innermost last
    int conditionOf_ = -1;   // the if whose condition's first token is awaited
    long conditionAt_ = -1;  // that token's serial
};

// Parses a description, shape told of its parts; no warnings are looked
// for.  A description that breaks the language fails as parseDescription
// fails on it, shape left holding what was read.
void shapeDescription(ChunkInput& input, const std::string& filename, ShapeBuilder& shape);

#endif
