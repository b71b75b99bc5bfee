// One parse of a description, from its text to a tree.
#ifndef VORK_PARSE_HPP
#define VORK_PARSE_HPP

#include <istream>
#include <string>

#include "vork.hpp"

class ChunkInput;

// Which way the lexer reads its characters: through its window (the way
// every module reads), or through the runtime's own input queue (the
// reference the window is tested against).  WINDOW reuses the lexer and
// parser its thread kept from its last parse (an input stream always gets
// new ones); NEW_WINDOW reads the same way with new objects.
enum class ScanPath { WINDOW, NEW_WINDOW, RUNTIME };

// Each returns a new tree for the caller to release().  Failures leave as
// exceptions of the runtime's antlr::ANTLRException family (with filename in
// their text) or as std::exception; an input's own exceptions pass through.
VORK::File* parseDescription(std::istream& input, const std::string& filename,
                             ScanPath path = ScanPath::WINDOW);
VORK::File* parseDescription(const std::string& text, const std::string& filename,
                             ScanPath path = ScanPath::WINDOW);
// sink, when given, is told of each statement finished at the top of a
// clause, and may take the statements as the parse goes.
VORK::File* parseDescription(ChunkInput& input, const std::string& filename,
                             ScanPath path = ScanPath::WINDOW, VORK::TreeSink* sink = nullptr);

#endif
