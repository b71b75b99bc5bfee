// The canonical layout of a description file, shared by the writer and the
// formatter: four blanks of indent a level, one item (a statement, a header
// entry) a line, a blank between the words of an item, "{ }" for an empty
// block, and single blank lines between items, never first in a block.
#ifndef VORK_LAYOUT_HPP
#define VORK_LAYOUT_HPP

#include <cstddef>
#include <string>
#include <vector>

class Layout {
public:
    static const int INDENT = 4;
    static constexpr const char* EMPTY_BLOCK = "{ }";

    explicit Layout(const char* eol = "\n") : crlf_(eol[0] == '\r') { counts_.push_back(0); }

    // Text on the current line (its indent, or the blank asked for before
    // it, written first).
    void put(const char* s, std::size_t n) { words().append(s, n); }
    void put(const std::string& s) { put(s.data(), s.size()); }

    // The text, for words written onto the current line piece by piece:
    // the indent or blank due before them is written first.
    std::string& words()
    {
        if (pending_ >= 0 || blankPending_) flush();
        atStart_ = false;
        blank_ = false;
        return text_;
    }

    // Room for about this much text.
    void reserve(std::size_t n) { text_.reserve(n); }

    // A blank before the next word on this line, unless the line is still
    // empty: never one at the end of a line.
    void space()
    {
        if (!atStart_) blankPending_ = true;
    }

    void endLine()
    {
        blankPending_ = false;
        if (atStart_) return;
        lineEnd();
        atStart_ = true;
    }

    // A new item at level.
    void startLine(int level)
    {
        endLine();
        pending_ = level;
        ++counts_.back();
    }

    // The rest of an item, on a line of its own after a line comment.
    void continuation(int level)
    {
        endLine();
        pending_ = level;
    }

    // One blank line before the next item (never two).
    void blankLine()
    {
        endLine();
        if (blank_ || text_.empty()) return;
        lineEnd();
        blank_ = true;
    }

    // After a block's opening brace: its items follow, a level deeper.
    void openBlock()
    {
        counts_.push_back(0);
        insides_.push_back(text_.size());
    }

    // Before a block's closing brace: beside the opening one ("{ }") when
    // nothing was written inside, else on a line of its own at level.
    void closeBlock(int level)
    {
        bool empty = !insides_.empty() && insides_.back() == text_.size();
        if (!insides_.empty()) insides_.pop_back();
        if (counts_.size() > 1) counts_.pop_back();
        if (empty) space();
        else continuation(level);
    }
    bool firstInBlock() const { return counts_.back() == 0; }

    bool atLineStart() const { return atStart_; }
    bool crlf() const { return crlf_; }
    std::size_t size() const { return text_.size(); }
    std::string& text() { return text_; }

private:
    void flush()
    {
        if (pending_ >= 0) text_.append(static_cast<std::size_t>(pending_) * INDENT, ' ');
        else text_ += ' ';
        pending_ = -1;
        blankPending_ = false;
    }

    void lineEnd()
    {
        if (crlf_) text_ += '\r';
        text_ += '\n';
    }

    bool crlf_;
    std::string text_;
    bool atStart_ = true;
    bool blank_ = false;
    bool blankPending_ = false;
    int pending_ = -1;
    std::vector<int> counts_;           // items written in each open block
    std::vector<std::size_t> insides_;  // where each open block's inside starts
};

#endif
