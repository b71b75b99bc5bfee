// Where the time of one load goes, measured in C++ on one file:
//   read      open and read the file into memory
//   lex       the lexer alone, over the whole file, through its window (the
//             thread's kept lexer, as a load uses it)
//   lex-runtime  the same through the runtime's own input path
//   parse     lexer and parser, building the tree (the rules build as they go)
//   parse-new the same with a new lexer and parser, as a thread's first load
//             or a load inside another gets them
//   parse-runtime  the same with lexer and parser on the runtime's own paths
//   tree      building the same tree again from the parsed one (new + copies,
//             the nodes in an arena as the parser places them), the share of
//             "parse" that is ours
//   release   freeing the tree
// Rendering is measured from Python, where the objects are real.
//
//   vork-split FILE [SECONDS]
// Prints one line per phase: name, microseconds per call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <antlr/ANTLRException.hpp>

#include "chunk_input.hpp"
#include "parser_pair.hpp"
#include "vork_parse.hpp"

namespace {

// The best time per call of each function over a few rounds; every round
// gives each function one window in turn, so that all of them see the same
// machine.  The least disturbed window is the closest to the code's own cost.
std::vector<double> perCall(double seconds, const std::vector<std::function<void()>>& fs)
{
    using clock = std::chrono::steady_clock;
    const int rounds = 7;
    std::vector<double> best(fs.size(), -1);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < fs.size(); ++i) {
            long n = 0;
            double elapsed = 0;
            auto start = clock::now();
            do {
                fs[i]();
                ++n;
                elapsed = std::chrono::duration<double>(clock::now() - start).count();
            } while (elapsed < seconds / rounds);
            double t = elapsed / static_cast<double>(n) * 1e6;
            if (best[i] < 0 || t < best[i]) best[i] = t;
        }
    }
    return best;
}

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

VORK::Statement* copy(VORK::Statement* s);

std::vector<VORK::Statement*> copyAll(const std::vector<VORK::Statement*>& v)
{
    std::vector<VORK::Statement*> out;
    for (VORK::Statement* s : v) out.push_back(copy(s));
    return out;
}

// A subclass sees the protected fields it needs to copy.
struct If : VORK::ConditionalStatement {
    static VORK::Statement* copy(VORK::ConditionalStatement* c)
    {
        If* from = static_cast<If*>(c);
        std::vector<VORK::Conditional*> conds;
        for (VORK::Conditional* k : from->conditionals) conds.push_back(new VORK::Conditional(*k));
        auto* s = new VORK::ConditionalStatement(conds, copyAll(from->subblock));
        s->setLine(c->getLine());
        return s;
    }
};

struct Note : VORK::GameNoteStatement {
    static VORK::Statement* copy(VORK::GameNoteStatement* n)
    {
        return new VORK::GameNoteStatement(static_cast<Note*>(n)->note);
    }
};

VORK::Statement* copy(VORK::Statement* s)
{
    if (auto* d = dynamic_cast<VORK::DefineStatement*>(s)) {
        auto* c = new VORK::DefineStatement(d->sec, d->key, d->val);
        c->setLine(d->getLine());
        return c;
    }
    if (auto* c = dynamic_cast<VORK::ConditionalStatement*>(s)) return If::copy(c);
    return Note::copy(static_cast<VORK::GameNoteStatement*>(s));
}

VORK::File* copyTree(const VORK::File& f)
{
    auto* c = new VORK::File;
    c->header = f.header;
    c->exe = f.exe;
    c->volume = f.volume;
    c->general_clause = copyAll(f.general_clause);
    c->install_clause = copyAll(f.install_clause);
    c->run_clause = copyAll(f.run_clause);
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: vork-split FILE [SECONDS]\n";
        return 2;
    }
    const char* path = argv[1];
    double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::string data = readFile(path);

    try {
        // Lexing and parsing read from memory, as the Python 3 module does.
        auto lexing = [&](bool runtime) {
            return [&data, path, runtime] {
                MemoryInput in(data.data(), data.size());
                ParserPair pair(in, path, runtime ? ScanPath::RUNTIME : ScanPath::WINDOW);
                while (pair.lexer().nextToken()->getType() != antlr::Token::EOF_TYPE) {}
            };
        };
        std::vector<double> t = perCall(
            seconds, {
                         [&] {
                             volatile std::size_t n = readFile(path).size();
                             (void)n;
                         },
                         lexing(false),
                         lexing(true),
                         [&] { VORK::release(parseDescription(data, path)); },
                         [&] { VORK::release(parseDescription(data, path, ScanPath::NEW_WINDOW)); },
                         [&] { VORK::release(parseDescription(data, path, ScanPath::RUNTIME)); },
                     });
        double read = t[0], lex = t[1], lexRuntime = t[2], parse = t[3], parseNew = t[4],
               parseRuntime = t[5];
        VORK::File* tree = parseDescription(data, path);
        // Copies are made and released in batches, the two timed apart; the
        // best batch counts.
        using clock = std::chrono::steady_clock;
        double build = -1, release = -1, spent = 0;
        std::vector<VORK::File*> batch(data.size() > (1 << 20) ? 2 : 64);
        for (int round = 0; round < 5 || spent < seconds; ++round) {
            auto t0 = clock::now();
            for (VORK::File*& f : batch) {
                VORK::ArenaScope arena;
                f = copyTree(*tree);
                f->arena = arena.take();
            }
            auto t1 = clock::now();
            for (VORK::File* f : batch) VORK::release(f);
            auto t2 = clock::now();
            double b = std::chrono::duration<double>(t1 - t0).count() / batch.size() * 1e6;
            double r = std::chrono::duration<double>(t2 - t1).count() / batch.size() * 1e6;
            if (build < 0 || b < build) build = b;
            if (release < 0 || r < release) release = r;
            spent += std::chrono::duration<double>(t2 - t0).count();
            if (round > 50) break;
        }
        VORK::release(tree);
        std::printf(
            "read %.2f\nlex %.2f\nlex-runtime %.2f\nparse %.2f\nparse-new %.2f\n"
            "parse-runtime %.2f\ntree %.2f\nrelease %.2f\n",
            read, lex, lexRuntime, parse, parseNew, parseRuntime, build, release);
    } catch (antlr::ANTLRException& e) {
        std::cerr << e.toString() << '\n';
        return 1;
    }
    return 0;
}
