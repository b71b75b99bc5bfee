// Byte offsets into a str's encoding turned into offsets of its code points.
#ifndef VORK_PY3_CODE_POINTS_HPP
#define VORK_PY3_CODE_POINTS_HPP

#include <cstddef>

#include "py_abi.hpp"

namespace py3 {

// Byte offsets into a str's encoding (as loads() encodes it: an escaped
// byte U+DC80 to U+DCFF as that byte) turned into offsets of its code
// points, asked in order.
class CodePointOffsets {
public:
    // text: the str, or null for none (then every offset is its own).
    explicit CodePointOffsets(PyObject* text)
        : kind_(text ? PyUnicode_KIND(text) : 0), data_(text ? PyUnicode_DATA(text) : nullptr),
          length_(text ? PyUnicode_GET_LENGTH(text) : 0), text_(text)
    {
    }

    // The index of the code point whose encoding starts at byte (or holds it).
    Py_ssize_t at(std::size_t byte)
    {
        if (!text_) return static_cast<Py_ssize_t>(byte);
        while (byte_ < byte && index_ < length_) {
            Py_UCS4 c = PyUnicode_READ(kind_, data_, index_++);
            byte_ += c < 0x80                       ? 1
                     : c < 0x800                    ? 2
                     : (c >= 0xDC80 && c <= 0xDCFF) ? 1
                     : c < 0x10000                  ? 3
                                                    : 4;
        }
        return index_;
    }

private:
    int kind_;
    const void* data_;
    Py_ssize_t length_;
    Py_ssize_t index_ = 0;
    std::size_t byte_ = 0;
    PyObject* text_;
};

}  // namespace py3

#endif
