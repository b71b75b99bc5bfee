// Arbitrary bytes through the lexer's window path and the runtime's own
// path: tokens, errors and values must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compare_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string difference = comparePaths(std::string(reinterpret_cast<const char*>(data), size));
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
