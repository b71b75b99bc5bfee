// Schemas in the Python 3 module: the vocabulary the package's schema
// reader has checked, compiled into the linter's Schema, with the Python
// patterns its values are matched against.
#ifndef VORK_PY3_SCHEMA_HPP
#define VORK_PY3_SCHEMA_HPP

#include "py_abi.hpp"

#include "py3_signals.hpp"
#include "schema.hpp"

namespace py3 {

// What a compiled schema holds: the schema, and a list of compiled
// patterns (a strong reference, dropped with the lock held).
struct SchemaHandle {
    Schema schema;
    PyObject* patterns = nullptr;
};

// _compile_schema(plan): a capsule of a SchemaHandle, from the dict that
// the package's schema reader makes.
PyObject* compileSchema(PyObject* module, PyObject* plan);

// The handle a capsule holds, or null with TypeError set; None gives null
// and no error.
const SchemaHandle* schemaOf(PyObject* capsule, bool& failed);

// Matches with the handle's patterns, taking the interpreter lock for each
// match as signals knows how (the caller's thread, or a thread of the
// module's own).  A pattern that fails to run is taken as matching.
class PythonPatterns final : public PatternMatcher {
public:
    PythonPatterns(const SchemaHandle& handle, SignalChecks& signals)
        : handle_(handle), signals_(signals) {}
    bool fullMatch(int pattern, const std::string& value) override;

private:
    const SchemaHandle& handle_;
    SignalChecks& signals_;
};

}  // namespace py3

#endif
