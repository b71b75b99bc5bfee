#include "window_scanner.hpp"

#include <cstring>
#include <string>

#include <antlr/RecognitionException.hpp>

#include "chunk_input.hpp"

WindowScanner::WindowScanner(antlr::InputBuffer& input, bool caseSensitive)
    : antlr::CharScanner(input, caseSensitive)
{
    init();
}

WindowScanner::WindowScanner(antlr::InputBuffer* input, bool caseSensitive)
    : antlr::CharScanner(input, caseSensitive)
{
    init();
}

WindowScanner::WindowScanner(const antlr::LexerSharedInputState& state, bool caseSensitive)
    : antlr::CharScanner(state, caseSensitive)
{
    init();
}

WindowScanner::~WindowScanner() = default;

void WindowScanner::init()
{
    state_ = inputState.get();
    chunks_ = dynamic_cast<ChunkInput*>(&state_->getInput());
}

bool WindowScanner::refill(std::size_t need)
{
    if (!window_) window_.reset(new unsigned char[WINDOW]);
    std::size_t left = static_cast<std::size_t>(end_ - next_);
    if (left != 0 && next_ != window_.get()) std::memmove(window_.get(), next_, left);
    next_ = window_.get();
    end_ = next_ + left;
    while (left < need && !ended_) {
        std::size_t n = readChunk(reinterpret_cast<char*>(window_.get()) + left, WINDOW - left);
        if (n == 0) ended_ = true;
        left += n;
        end_ = next_ + left;
    }
    return left >= need;
}

std::size_t WindowScanner::readChunk(char* into, std::size_t capacity)
{
    if (chunks_) return chunks_->read(into, capacity);
    // Any other input buffer gives one character at a time.
    antlr::InputBuffer& input = state_->getInput();
    std::size_t n = 0;
    while (n < capacity) {
        int c = input.getChar();
        if (c == EOF) {
            ended_ = true;
            break;
        }
        into[n++] = static_cast<char>(c);
    }
    return n;
}

bool WindowScanner::addSet(const antlr::BitSet& b, int c)
{
    if (setCount_ == SET_TABLES) return b.member(static_cast<unsigned int>(c));
    SetTable& t = sets_[setCount_++];
    t.set = &b;
    std::memset(t.bits, 0, sizeof t.bits);
    for (unsigned int i = 0; i < 256; ++i)
        if (b.member(i)) t.bits[i >> 6] |= 1ULL << (i & 63);
    return t.bits[c >> 6] >> (c & 63) & 1;
}

void WindowScanner::tooFar(bool line) const
{
    const char* message =
        line ? "more than 2147483647 lines" : "line longer than 2147483647 columns";
    throw antlr::RecognitionException(message, getFilename(), state_->line, state_->column);
}
