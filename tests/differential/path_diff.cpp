// The window path against the runtime's own path over many inputs: the
// files named, mutations of each, and generated documents.
//
//   path_diff [--mutations N] [--generated N] FILE_OR_DIR...
// Prints each input on which the paths differ, and exits 1 if there is any.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "compare_paths.hpp"

namespace {

// A small xorshift generator. Its state must not be 0, because shifts and xors of 0 give 0 for
// ever.
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to n - 1. For n of 0 it returns 0 without drawing a number, so the state does not
    // advance.
    std::size_t below(std::size_t n) { return n ? next() % n : 0; }
};

// Bytes that change what the lexer does.
const std::string TOUCHY = std::string("\t\n\r \"'`\\/*#-.0123456789aZ_{}()<>=!~|") + '\0' +
                           "\x01\x02\xff";

// Whole pieces of the language: keywords in several cases, names, numbers, literals, operators,
// comments and layout. The line comments bring their own line feed, since without one they would
// swallow the words after them.
const char* const WORDS[] = {"header", "game", "installer", "run", "if", "gamenote",
                             "and", "or", "not", "true", "false", "contains", "exe_name",
                             "volumename", "IF", "Game", "x.y", "_a1", "42", "-7",
                             "3.14", "\"str\"", "'c'", "`exp`", "\"a\\nb\"", "'\\12'",
                             "{", "}", "(", ")", "=", "!=", "<", ">", "<=", ">=", "=~",
                             "// c\n", "# c\n", "/* c\n* */", "\t", "\n", " ", "\r\n"};

// Makes 1 to 4 random edits on its own copy of s. An empty string works too, since every position
// drawn is then 0.
std::string mutate(std::string s, Random& r)
{
    int edits = 1 + static_cast<int>(r.below(4));
    for (int i = 0; i < edits; ++i) {
        // One past the last byte is allowed, so the insertions can also append. Replacing has
        // nothing to replace there and is skipped.
        std::size_t at = r.below(s.size() + 1);
        switch (r.below(4)) {
        case 0:
            if (at < s.size()) s[at] = TOUCHY[r.below(TOUCHY.size())];
            break;
        case 1: s.insert(at, 1, TOUCHY[r.below(TOUCHY.size())]); break;
        // Removes 0 to 7 bytes; erase stops at the end of the string by itself.
        case 2: s.erase(at, r.below(8)); break;
        default: {
            std::size_t from = r.below(s.size() + 1);
            // substr makes a copy of up to 63 bytes first, so inserting a piece of s into s does
            // not disturb the source.
            s.insert(at, s.substr(from, r.below(64)));
        }
        }
    }
    return s;
}

// A few hundred words, or as many as make up `size` bytes.
std::string generated(Random& r, std::size_t size = 0)
{
    std::string s = "header { a 1 }\ngame \"g\" {\n";
    std::size_t n = 10 + r.below(400);
    // Goes on until both the word count, 10 to 409, and the size are reached. With the default
    // size of 0 the count alone decides.
    for (std::size_t i = 0; i < n || s.size() < size; ++i) {
        s += WORDS[r.below(sizeof WORDS / sizeof *WORDS)];
        // Two times in three a space, otherwise a tab. The separator keeps neighbours apart: "<"
        // followed by "=" would otherwise read as "<=".
        s += r.below(3) ? " " : "\t";
    }
    return s;
}

std::string readFile(const std::filesystem::path& p)
{
    // Binary mode, so that CR LF pairs and other bytes reach the lexer as they are in the file.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv)
{
    long mutations = 200, generatedCount = 2000;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mutations" && i + 1 < argc) {
            mutations = std::atol(argv[++i]);
        } else if (a == "--generated" && i + 1 < argc) {
            generatedCount = std::atol(argv[++i]);
        } else if (std::filesystem::is_directory(a)) {
            // Takes the regular files directly inside the directory and does not go down into
            // others. The order is up to the system, and all files draw from one generator, so it
            // also decides which mutations a file gets.
            for (auto& e : std::filesystem::directory_iterator(a))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(a);
        }
    }
    long inputs = 0, differing = 0;
    auto check = [&](const std::string& input, const std::string& name) {
        ++inputs;
        std::string difference = comparePaths(input);
        if (!difference.empty()) {
            ++differing;
            // Details are printed for the first ten differences; the rest are just counted.
            if (differing <= 10) std::cout << name << ": " << difference << "\n";
        }
    };
    // The fixed seed gives the same inputs again for the same options and the same order of files.
    Random r{0x9e3779b97f4a7c15ULL};
    for (const auto& f : files) {
        std::string seed = readFile(f);
        check(seed, f.string());
        for (long m = 0; m < mutations; ++m)
            check(mutate(seed, r), f.string() + " mutation " + std::to_string(m));
    }
    for (long g = 0; g < generatedCount; ++g) {
        std::string doc = generated(r);
        check(doc, "generated " + std::to_string(g));
        check(mutate(doc, r), "generated " + std::to_string(g) + " mutated");
    }
    // Large documents: tokens across many refills, and every growth of the
    // window from its first size to its last.
    for (std::size_t size = 3000; size < 600000; size = size * 3 / 2) {
        std::string doc = generated(r, size);
        check(doc, "large " + std::to_string(size));
        check(mutate(doc, r), "large " + std::to_string(size) + " mutated");
    }
    std::cout << inputs << " inputs, " << differing << " differing\n";
    return differing ? 1 : 0;
}
