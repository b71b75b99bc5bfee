// Work with the interpreter lock held that looks for Ctrl-C without running
// a handler, so that no Python code meets what it has half made: when one
// comes, the work stops and drops what it made, and the interrupt is raised
// again so that its handler runs.  When the handler returns, the work starts
// over once more, no longer looking for Ctrl-C, so that signals that keep
// coming cannot keep it from finishing; they are handled after the call.
#ifndef VORK_INTERRUPT_RETRY_HPP
#define VORK_INTERRUPT_RETRY_HPP

#include "py_abi.hpp"

enum class Attempt { DONE, FAILED, INTERRUPTED };  // FAILED: an exception is set

// Runs attempt(watch), watch telling it whether to look for Ctrl-C, until
// it is done (true) or fails or a handler raises (false, an exception set).
template <class Work>
bool untilDone(Work attempt)
{
    for (bool watch = true;; watch = false) {
        Attempt a = attempt(watch);
        if (a != Attempt::INTERRUPTED) return a == Attempt::DONE;
        PyErr_SetInterrupt();
        if (PyErr_CheckSignals() != 0) return false;
    }
}

#endif
