// Reading and parsing without the interpreter lock: a path or bytes in
// memory in, a job's work done on them, touching no Python object.
#ifndef VORK_PY3_READ_HPP
#define VORK_PY3_READ_HPP

#include <string>

#include "py3_jobs.hpp"
#include "py3_signals.hpp"

namespace py3 {

// Opens, reads and does the job's work on one file; a FIFO may block in the
// open, and a signal meanwhile is checked like one during a read.  On a
// thread of the module's own only regular files are read.
void readAndParse(const std::string& path, SignalChecks& signals, Job& job);

// The same on bytes held in memory: the job's whole text when it
// readsTextWhole(), else read only as the lexer asks for them (the bytes
// stay the caller's, and must not go away meanwhile).
void parseBytes(const char* data, std::size_t size, const std::string& filename,
                SignalChecks& signals, Job& job, const std::string* whole = nullptr);

}  // namespace py3

#endif
