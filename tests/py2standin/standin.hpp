// A small stand-in for a CPython 2.7 interpreter, for tests only.
//
// It implements the interpreter names that the module calls, over a tiny
// object model, and behaves as CPython 2.7 does where the module relies on
// it.  On top it counts live objects and can fail the N-th object creation.
#ifndef VORK_STANDIN_HPP
#define VORK_STANDIN_HPP

#include <string>
#include <vector>

#include "py_abi.hpp"

namespace standin {

// New references.
PyObject* string(const std::string& bytes);
PyObject* integer(long value);
PyObject* tuple(const std::vector<PyObject*>& items);  // steals the items

// Item i of a list or tuple (borrowed), or null.
PyObject* item(PyObject* sequence, std::size_t i);

// Objects created and not yet freed.
long liveObjects();

// Fail the n-th creation from now (1 is the next one); 0 never fails.
void failCreationAt(long n);
// Creations made since the counter was last reset.
long creations();
void resetCreations();

// The pending exception, if any: type name and message.
bool pendingError(std::string* type, std::string* message);
void clearError();

// repr() of o, on one line.
std::string repr(PyObject* o);

// The text pprint.pprint of CPython 2.7 prints for o (without the final
// line end).
std::string pformat(PyObject* o);

// The last registration: module name, which entry was called, interface.
struct Registration {
    std::string name;
    std::string entry;
    int apiver = 0;
    PyMethodDef* methods = nullptr;
};
const Registration& lastRegistration();

}  // namespace standin

#endif
