// reformat: a description laid out canonically, keeping every comment and
// literal as written.
#ifndef VORK_REFORMAT_HPP
#define VORK_REFORMAT_HPP

#include <string>

// The formatted text.  A description that breaks the language fails as
// parsing fails on it; a result that would not hold the same value and
// tokens (which would be this code's fault) fails with std::logic_error.
std::string reformatDescription(const std::string& source, const std::string& filename);

#endif
