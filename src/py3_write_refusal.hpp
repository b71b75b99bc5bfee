// Why the writer refuses a value, and where in the value: the place named
// as a path (game.run[2]) and the message raised as one line of valid text.
#ifndef VORK_PY3_WRITE_REFUSAL_HPP
#define VORK_PY3_WRITE_REFUSAL_HPP

#include <string>

#include "py_abi.hpp"

namespace write_refusal {

// Why a value cannot be written, and where; a null type when the exception
// already set (the caller's own, or MemoryError) is the reason.
struct CannotWrite {
    PyObject* type;
    std::string message;
};

// The exception already set passes on.
[[noreturn]] void passOn();

// A place in the value, for messages: a chain from the item up to the root.
struct Place {
    const Place* up;
    const char* name;  // a key of the layout ...
    PyObject* key;     // ... or a header key ...
    Py_ssize_t index;  // ... or an index into a list
};

// The place as a path: game.run[2], header['k'].
std::string describe(const Place* p);

[[noreturn]] void fail(PyObject* type, const Place* at, const std::string& why);
[[noreturn]] void wrongType(const Place* at, const char* wanted, PyObject* got);

// Raises a refusal as one line of valid text, whatever a type's name holds.
void setRefusal(const CannotWrite& e);

// The text of a str as repr() writes it, in UTF-8 on one line.
std::string shownText(PyObject* str);
// repr(o) for a message; the caller's exception passes on when it fails.
std::string reprOf(PyObject* o);
// A str's own repr (never a subclass's __repr__), quotes included.
std::string quotedText(PyObject* str);

}  // namespace write_refusal

#endif
