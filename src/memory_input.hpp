// The lexer's input read straight from memory, one byte at a time, with
// no stream in between.
#ifndef VORK_MEMORY_INPUT_HPP
#define VORK_MEMORY_INPUT_HPP

#include <cstddef>
#include <cstdio>

#include <antlr/InputBuffer.hpp>

class MemoryInputBuffer : public antlr::InputBuffer {
public:
    MemoryInputBuffer(const char* data, std::size_t size) : next_(data), end_(data + size) {}

    int getChar() override
    {
        return next_ < end_ ? static_cast<unsigned char>(*next_++) : EOF;
    }

private:
    const char* next_;
    const char* end_;
};

#endif
