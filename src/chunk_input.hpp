// Inputs that hand the lexer their bytes a chunk at a time.
//
// A ChunkInput is one of the runtime's input buffers, so the runtime's own
// scanner path can read it character by character through getChar(); the
// lexer's window path asks it for whole chunks with read() instead.  Either
// way the bytes come from read(), which is where a reader may block, fail,
// or stop the parse (by throwing) because it was asked to.
#ifndef VORK_CHUNK_INPUT_HPP
#define VORK_CHUNK_INPUT_HPP

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <antlr/InputBuffer.hpp>

class ChunkInput : public antlr::InputBuffer {
public:
    // Copies up to capacity bytes into `into`; 0 means the end of input.
    virtual std::size_t read(char* into, std::size_t capacity) = 0;

    int getChar() override
    {
        if (next_ == filled_) {
            if (!buffer_) buffer_.reset(new char[CHUNK]);
            filled_ = read(buffer_.get(), CHUNK);
            next_ = 0;
            if (filled_ == 0) return EOF;
        }
        return static_cast<unsigned char>(buffer_[next_++]);
    }

    static const std::size_t CHUNK = 1 << 16;

    // Whether the bytes handed out start with UTF-8's byte order mark (as far
    // as they have been read).
    virtual bool startsWithByteOrderMark() const { return false; }

    static bool isByteOrderMark(const char* bytes, std::size_t size)
    {
        return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0;
    }

    // Hands out its bytes again from offset on, for an input that can (bytes
    // in memory); false otherwise.
    bool seek(std::size_t offset)
    {
        if (!restartAt(offset)) return false;
        next_ = filled_ = 0;
        return true;
    }

protected:
    virtual bool restartAt(std::size_t /*offset*/) { return false; }

private:
    std::unique_ptr<char[]> buffer_;  // only for getChar()
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

// Bytes that are already in memory; they stay the caller's.
class MemoryInput : public ChunkInput {
public:
    MemoryInput(const char* data, std::size_t size) : begin_(data), next_(data), end_(data + size)
    {
    }

    bool startsWithByteOrderMark() const override
    {
        return isByteOrderMark(begin_, static_cast<std::size_t>(end_ - begin_));
    }

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = static_cast<std::size_t>(end_ - next_);
        if (n > capacity) n = capacity;
        if (n == 0) return 0;
        std::memcpy(into, next_, n);
        next_ += n;
        return n;
    }

protected:
    bool restartAt(std::size_t offset) override
    {
        if (offset > static_cast<std::size_t>(end_ - begin_)) return false;
        next_ = begin_ + offset;
        return true;
    }

private:
    const char* begin_;
    const char* next_;
    const char* end_;
};

// Memory handed out as MemoryInput does, calling poll (which may throw to
// stop the work) after every megabyte; with no poll, none is called.
class PolledMemoryInput : public MemoryInput {
public:
    PolledMemoryInput(const char* data, std::size_t size, const std::function<void()>& poll)
        : MemoryInput(data, size), poll_(poll)
    {
    }

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = MemoryInput::read(into, capacity);
        since_ += n;
        if (since_ >= (1u << 16) && poll_) {
            since_ = 0;
            poll_();
        }
        return n;
    }

private:
    const std::function<void()>& poll_;
    std::size_t since_ = 0;
};

#endif
