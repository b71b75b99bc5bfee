// The description tree as JSON: exactly the text that Python's json.dumps()
// writes for the value load() returns (ASCII only, bytes that are not
// UTF-8 as the escapes of the surrogates that stand for them), so that a
// caller without Python gets the same value.
#ifndef VORK_TREE_JSON_HPP
#define VORK_TREE_JSON_HPP

#include <string>

#include "vork.hpp"

namespace VORK {

std::string treeJson(const File& file);

// A string as a JSON literal, quotes included, as json.dumps() writes the
// str that the bytes decode to (UTF-8, surrogateescape).
void appendJsonString(std::string& out, const std::string& bytes);

}  // namespace VORK

#endif
