// Interpreter entries, the load call, and the rendering of the description
// tree into Python values.
#include "vork.hpp"

#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include <antlr/ANTLRException.hpp>

#include "VORKLexer.hpp"
#include "VORKParser.hpp"
#include "c_locale.hpp"

// ---------------------------------------------------------------------------
// Rendering
//
// Every function returns a new reference, or null with the interpreter's
// exception set, having released whatever it had made.  The helpers below
// take a new reference (possibly null) and always consume it.

namespace {

bool setItem(PyObject* list, Py_ssize_t i, PyObject* item)
{
    // PyList_SetItem steals the item, also when it fails.
    return item && PyList_SetItem(list, i, item) == 0;
}

bool appendItem(PyObject* list, PyObject* item)
{
    if (!item) return false;
    int rc = PyList_Append(list, item);
    Py_DecRef(item);
    return rc == 0;
}

bool setKey(PyObject* dict, const char* key, PyObject* item)
{
    if (!item) return false;
    int rc = PyDict_SetItemString(dict, key, item);
    Py_DecRef(item);
    return rc == 0;
}

PyObject* str(const std::string& s) { return PyString_FromString(s.c_str()); }

PyObject* discard(PyObject* o)
{
    Py_DecRef(o);
    return nullptr;
}

}  // namespace

PyObject* statementVectorToPyList(std::vector<VORK::Statement*> v)
{
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!appendItem(list, v[i]->dumpPython())) return discard(list);
    return list;
}

PyObject* conditionalVectorToPyList(std::vector<VORK::Conditional*> v)
{
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!appendItem(list, v[i]->dumpPython())) return discard(list);
    return list;
}

namespace VORK {

PyObject* File::dumpPython()
{
    PyObject* root = PyDict_New();
    if (!root) return nullptr;
    PyObject* game = PyDict_New();
    if (!game) return discard(root);
    if (!setKey(game, "installer", statementVectorToPyList(install_clause)) ||
        !setKey(game, "run", statementVectorToPyList(run_clause)) ||
        !setKey(game, "general", statementVectorToPyList(general_clause)) ||
        !setKey(game, "exe", str(exe)) ||
        !setKey(game, "volume", str(volume))) {
        Py_DecRef(game);
        return discard(root);
    }
    if (!setKey(root, "game", game)) return discard(root);

    PyObject* head = PyDict_New();
    if (!head) return discard(root);
    for (const auto& entry : header) {
        if (!setKey(head, entry.first.c_str(), str(entry.second))) {
            Py_DecRef(head);
            return discard(root);
        }
    }
    if (!setKey(root, "header", head)) return discard(root);
    return root;
}

PyObject* DefineStatement::dumpPython()
{
    PyObject* list = PyList_New(5);
    if (!list) return nullptr;
    if (!setItem(list, 0, PyString_FromString("set")) ||
        !setItem(list, 1, str(sec)) ||
        !setItem(list, 2, str(key)) ||
        !setItem(list, 3, str(val)) ||
        !setItem(list, 4, PyInt_FromLong(getLine())))
        return discard(list);
    return list;
}

PyObject* GameNoteStatement::dumpPython()
{
    PyObject* list = PyList_New(2);
    if (!list) return nullptr;
    if (!setItem(list, 0, PyString_FromString("gamenote")) ||
        !setItem(list, 1, str(note)))
        return discard(list);
    return list;
}

PyObject* ConditionalStatement::dumpPython()
{
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    if (!appendItem(list, PyString_FromString("if")) ||
        !appendItem(list, conditionalVectorToPyList(conditionals)) ||
        !appendItem(list, statementVectorToPyList(subblock)) ||
        !appendItem(list, PyInt_FromLong(getLine())))
        return discard(list);
    return list;
}

PyObject* Conditional::dumpPython()
{
    if (ctype != TEST) {
        PyObject* list = PyList_New(1);
        if (!list) return nullptr;
        if (!setItem(list, 0, PyInt_FromLong(ctype))) return discard(list);
        return list;
    }
    PyObject* list = PyList_New(4);
    if (!list) return nullptr;
    if (!setItem(list, 0, PyInt_FromLong(TEST)) ||
        !setItem(list, 1, str(operands[0])) ||
        !setItem(list, 2, str(op)) ||
        !setItem(list, 3, str(operands[1])))
        return discard(list);
    return list;
}

}  // namespace VORK

#ifndef VORK_PYTHON3
// ---------------------------------------------------------------------------
// The Python 2 module

#define VORK_EXPORT extern "C" __attribute__((visibility("default")))

static PyObject* load_func(PyObject* self, PyObject* args);

static PyMethodDef foo_methods[] = {
    {"load", load_func, METH_OLDARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Registers through whichever entry the host interpreter has, claiming the
// interface it speaks.
static void registerModule(const char* name)
{
    int apiver = PyInt_FromSsize_t ? PYTHON_API_VERSION_25 : PYTHON_API_VERSION;
    if (Py_InitModule4_64)
        Py_InitModule4_64(name, foo_methods, nullptr, nullptr, apiver);
    else if (Py_InitModule4)
        Py_InitModule4(name, foo_methods, nullptr, nullptr, apiver);
}

VORK_EXPORT void initvork_parser() { registerModule("vork_parser"); }
VORK_EXPORT void initvork_parser64() { registerModule("vork_parser64"); }

namespace {

PyObject* wrongArgumentCount(Py_ssize_t given)
{
    std::string message = "load() takes exactly one argument (" +
                          std::to_string(given) + " given)";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return nullptr;
}

// Under the old calling convention a call with several arguments passes them
// as a tuple, and a call with none passes null.
bool takePath(PyObject* args, std::string& filename)
{
    if (!args) {
        wrongArgumentCount(0);
        return false;
    }
    Py_ssize_t count = PyTuple_Size(args);
    if (count >= 0) {
        wrongArgumentCount(count);
        return false;
    }
    PyErr_Clear();  // not a tuple
    const char* path = PyString_AsString(args);
    if (!path) return false;
    filename = path;
    return true;
}

}  // namespace

static PyObject* load_func(PyObject* /*self*/, PyObject* args)
{
    std::string filename;
    if (!takePath(args, filename)) return nullptr;

    VORK::File* gf = nullptr;
    PyObject* result = nullptr;
    try {
        CLocaleScope c_locale;
        std::ifstream input(filename.c_str());
        VORKLexer lexer(input);
        lexer.setFilename(filename);
        VORKParser parser(lexer);
        parser.setFilename(filename);
        gf = parser.vorkfile();
        result = gf->dumpPython();
    } catch (antlr::ANTLRException& e) {
        std::string text = e.toString();
        std::cerr << "Parse exception: " << text << std::endl;
        PyErr_SetString(PyExc_ValueError, text.c_str());
    } catch (std::bad_alloc& e) {
        std::cerr << "exception: " << e.what() << std::endl;
        PyErr_NoMemory();
    } catch (std::exception& e) {
        std::cerr << "exception: " << e.what() << std::endl;
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        std::cerr << "exception: unknown" << std::endl;
        PyErr_SetString(PyExc_RuntimeError, "unknown exception");
    }
    VORK::release(gf);
    return result;
}

#endif  // VORK_PYTHON3
