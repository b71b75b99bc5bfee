// Schemas in the Python 3 module: the vocabulary the package's schema
// reader has checked, compiled into the linter's Schema, with the patterns
// its values are matched against.
#ifndef VORK_PY3_SCHEMA_HPP
#define VORK_PY3_SCHEMA_HPP

#include "py_abi.hpp"

#include <memory>
#include <vector>

#include "schema.hpp"

namespace re2 {
class RE2;
}

namespace py3 {

// What a compiled schema holds: the schema, and its patterns compiled by
// RE2, which matches in linear time and needs no interpreter lock.
struct SchemaHandle {
    SchemaHandle();
    ~SchemaHandle();
    SchemaHandle(const SchemaHandle&) = delete;
    SchemaHandle& operator=(const SchemaHandle&) = delete;

    Schema schema;
    std::vector<std::unique_ptr<re2::RE2>> patterns;
};

// _compile_schema(plan): a capsule of a SchemaHandle, from the dict that
// the package's schema reader makes; its "patterns" are strs.
PyObject* compileSchema(PyObject* module, PyObject* plan);

// _pattern_error(pattern): why a pattern does not compile, or None.
PyObject* patternError(PyObject* module, PyObject* pattern);

// The handle a capsule holds, or null with TypeError set; None gives null
// and no error.
const SchemaHandle* schemaOf(PyObject* capsule, bool& failed);

// Matches with the handle's patterns, on any thread, without the lock.
class SchemaPatterns final : public PatternMatcher {
public:
    explicit SchemaPatterns(const SchemaHandle& handle) : handle_(handle) {}
    bool fullMatch(int pattern, const std::string& value) override;

private:
    const SchemaHandle& handle_;
};

}  // namespace py3

#endif
