// One parse of a description, from its text to a tree.
#ifndef VORK_PARSE_HPP
#define VORK_PARSE_HPP

#include <istream>
#include <string>

#include "vork.hpp"

// Each returns a new tree for the caller to release().  Failures leave as
// exceptions of the runtime's antlr::ANTLRException family (with filename in
// their text) or as std::exception.
VORK::File* parseDescription(std::istream& input, const std::string& filename);
VORK::File* parseDescription(const std::string& text, const std::string& filename);

#endif
