// Loads a module file into the stand-in interpreter and calls its load.
//
//   py2standin MODULE.so NAME [--show-init] [--fail-at N] [--repeat K] CALL
//   CALL: --path P | --none | --int N | --tuple A B | --nul A B
//
// Prints the result as pprint would, or "Type: message" for an exception
// (exit 1).  After each call the live-object count must be back to zero
// (exit 3 otherwise).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "standin.hpp"

namespace {

// The exit status 2 is kept for a wrong command line, apart from 1 for an exception or a failed
// load.
int usage()
{
    std::cerr << "usage: py2standin MODULE.so NAME [--show-init] [--fail-at N] "
                 "[--repeat K] (--path P | --none | --int N | --tuple A B | --nul A B)\n";
    return 2;
}

// Returns a new reference for the caller to drop. For --none the result is null on success too, so
// only ok tells a good form from a bad one.
PyObject* makeArgument(const std::string& form, char** rest, int count, bool* ok)
{
    *ok = true;
    if (form == "--none" && count == 0) return nullptr;
    if (form == "--path" && count == 1) return standin::string(rest[0]);
    if (form == "--int" && count == 1) return standin::integer(std::atol(rest[0]));
    if (form == "--tuple" && count == 2)
        return standin::tuple({standin::string(rest[0]), standin::string(rest[1])});
    // Joins the two words with a NUL byte between them, which a command line argument cannot hold
    // itself.
    if (form == "--nul" && count == 2)
        return standin::string(std::string(rest[0]) + '\0' + rest[1]);
    *ok = false;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return usage();
    const char* file = argv[1];
    std::string name = argv[2];
    bool showInit = false;
    long failAt = 0;
    long repeat = 1;
    int i = 3;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // The first word that is not a complete option starts the CALL; an option lacking its
        // value ends up there too and is rejected as an unknown form.
        if (a == "--show-init") showInit = true;
        else if (a == "--fail-at" && i + 1 < argc) failAt = std::atol(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::atol(argv[++i]);
        else break;
    }
    if (i >= argc) return usage();
    std::string form = argv[i];
    char** rest = argv + i + 1;
    int restCount = argc - i - 1;

    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::cerr << "ImportError: " << dlerror() << '\n';
        return 1;
    }
    std::string entryName = "init" + name;
    auto init = reinterpret_cast<void (*)()>(dlsym(handle, entryName.c_str()));
    if (!init) {
        std::cerr << "ImportError: dynamic module does not define init function ("
                  << entryName << ")\n";
        return 1;
    }
    init();
    const standin::Registration& reg = standin::lastRegistration();
    if (reg.name != name || !reg.methods) {
        std::cerr << "SystemError: module " << name << " not registered\n";
        return 1;
    }
    if (showInit)
        std::cout << "registered " << reg.name << " via " << reg.entry << " api "
                  << reg.apiver << '\n';

    PyMethodDef* load = nullptr;
    // The method table ends at an entry with a null name.
    for (PyMethodDef* m = reg.methods; m->ml_name; ++m)
        if (std::strcmp(m->ml_name, "load") == 0) load = m;
    if (!load || load->ml_flags != METH_OLDARGS || load->ml_doc) {
        std::cerr << "AttributeError: no old-style load\n";
        return 1;
    }

    int status = 0;
    for (long round = 0; round < repeat; ++round) {
        bool ok;
        PyObject* arg = makeArgument(form, rest, restCount, &ok);
        if (!ok) return usage();
        // Armed only after the argument exists, so N counts creations made by load alone, and
        // armed again in every round.
        standin::failCreationAt(failAt);
        PyObject* result = load->ml_meth(nullptr, arg);
        // Switched off at once: a countdown that load did not use up would otherwise hit the next
        // round's argument.
        standin::failCreationAt(0);
        std::string type, message;
        bool raised = standin::pendingError(&type, &message);
        // A call must either return a result or set an exception, never both and never neither.
        if (result && raised) {
            std::cout << "SystemError: result with an exception set\n";
            return 4;
        }
        if (!result && !raised) {
            std::cout << "SystemError: error return without exception set\n";
            return 4;
        }
        if (result) {
            std::cout << standin::pformat(result) << '\n';
        } else {
            std::cout << type << (message.empty() ? "" : ": ") << message << '\n';
            // A pending exception left here would make a later successful round look like a broken
            // call.
            standin::clearError();
            status = 1;
        }
        Py_DecRef(result);
        Py_DecRef(arg);
        // Both references are dropped by now, so whatever still counts was leaked by the module.
        if (standin::liveObjects() != 0) {
            std::cout << "LEAK: " << standin::liveObjects() << " live objects\n";
            return 3;
        }
    }
    std::cout.flush();
    // The registered method table lies inside the module, so reg.methods must not be used after
    // this.
    dlclose(handle);
    return status;
}
