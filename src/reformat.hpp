// reformat: a description laid out canonically, keeping every comment and
// literal as written.
#ifndef VORK_REFORMAT_HPP
#define VORK_REFORMAT_HPP

#include <functional>
#include <string>

// The formatted text.  A description that breaks the language fails as
// parsing fails on it; a result that would not hold the same value and
// tokens (which would be this code's fault) fails with std::logic_error.
// poll, when set, is called every so often, and may throw to stop the work.
std::string reformatDescription(const std::string& source, const std::string& filename,
                                const std::function<void()>& poll = {});

#endif
