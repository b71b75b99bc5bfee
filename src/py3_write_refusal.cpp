#include "py3_write_refusal.hpp"

#include <cstdio>

#include "py3_compat.hpp"
#include "py3_ref.hpp"

namespace write_refusal {

void passOn() { throw CannotWrite{nullptr, std::string()}; }

// The text of a str as repr() writes it, escapes and all, in UTF-8: what
// is not printable is escaped, so that the text is valid UTF-8 on one line.
std::string shownText(PyObject* str)
{
    std::string s;
    Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(str, i);
        char buf[16];
        if (!Py_UNICODE_ISPRINTABLE(c)) {
            if (c < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            else if (c < 0x10000)
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
            s += buf;
        } else if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// repr(o) for a message; the caller's exception passes on when it fails.
// o is held meanwhile: its __repr__ may drop the last other reference.
std::string reprOf(PyObject* o)
{
    Ref held;
    held.hold(o);
    Ref r(PyObject_Repr(o));
    if (!r.get()) passOn();
    if (!PyUnicode_Check(r.get())) {
        PyErr_Format(PyExc_TypeError, "__repr__ returned non-string (type %.200s)",
                     Py_TYPE(r.get())->tp_name);
        passOn();
    }
    return shownText(r.get());
}

// A str's own repr (never a subclass's __repr__): the offending text of a
// tag, a key or an operator, quotes included.
std::string quotedText(PyObject* str)
{
    Ref r(PyUnicode_Type.tp_repr(str));
    if (!r.get()) passOn();
    return shownText(r.get());
}

std::string describe(const Place* p)
{
    if (!p) return std::string();
    std::string s = describe(p->up);
    if (!p->up && !p->name) s = "value";  // an unknown key of the value itself
    if (p->name) {
        if (!s.empty()) s += '.';
        s += p->name;
    } else if (p->key) {
        s += '[' + reprOf(p->key) + ']';
    } else {
        s += '[' + std::to_string(p->index) + ']';
    }
    return s;
}

[[noreturn]] void fail(PyObject* type, const Place* at, const std::string& why)
{
    throw CannotWrite{type, (at ? describe(at) : std::string("value")) + ": " + why};
}

[[noreturn]] void wrongType(const Place* at, const char* wanted, PyObject* got)
{
    fail(PyExc_TypeError, at, std::string("expected ") + wanted + ", not " + Py_TYPE(got)->tp_name);
}

// Raises a refusal as one line of valid text, whatever a type's name holds.
void setRefusal(const CannotWrite& e)
{
    std::string line;
    for (unsigned char c : e.message) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            line += buf;
        } else {
            line += static_cast<char>(c);
        }
    }
    PyObject* text =
        PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "backslashreplace");
    if (!text) return;
    PyErr_SetObject(e.type, text);
    Py_DECREF(text);
}

}  // namespace write_refusal
