// A load's value rendered in steps as its parse goes, so that a large file
// never holds its whole tree beside its value: once the statements read
// since the last step fill two megabytes of the parse's arena (a file of
// about 450 KB), the caller's thread takes the interpreter lock back for a
// moment, renders them onto the value's lists, releases them, and looks
// for signals.  The collector is paused while a step renders and then
// collects the step's objects once (when it is on), so they are not all in
// its youngest generation when a handler or the caller next allocates.
#ifndef VORK_PY3_RENDER_STEPS_HPP
#define VORK_PY3_RENDER_STEPS_HPP

#include "py3_compat.hpp"
#include "py3_signals.hpp"
#include "vork.hpp"

namespace py3 {

// How many bytes of the arena a step waits for, on this thread; 0 renders
// the whole tree at the end.
inline std::size_t& renderStep()
{
    static thread_local std::size_t bytes = 2 << 20;
    return bytes;
}

class RenderSteps : public VORK::TreeSink {
public:
    RenderSteps(VORK::PartialRender& render, SignalChecks& signals)
        : render_(render), signals_(signals)
    {
    }

    void statementDone(VORK::File& file) override
    {
        VORK::NodeArena* arena = VORK::NodeArena::open();
        if (!arena || arena->used() < renderStep()) return;
        bool rendered = false, raised = false;
        signals_.withLock([&] {
            int collecting = pauseCollector();
            rendered = render_.add(file);
            resumeCollector(collecting);
            if (rendered && collecting) collectYoungest();
            raised = rendered && PyErr_CheckSignals() != 0;
        });
        if (!rendered || raised) throw Interrupted();  // the exception is set
        arena->reclaim();
    }

private:
    VORK::PartialRender& render_;
    SignalChecks& signals_;
};

}  // namespace py3

#endif
