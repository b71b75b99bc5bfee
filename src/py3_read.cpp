#include "py3_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>

#include <antlr/ANTLRException.hpp>
#include <antlr/RecognitionException.hpp>
#include <antlr/TokenStreamRecognitionException.hpp>

#include "chunk_input.hpp"
#include "py3_render_steps.hpp"
#include "py3_schema.hpp"
#include "reformat.hpp"
#include "vork_parse.hpp"

namespace py3 {
namespace {

// A read that failed, with its errno.
struct ReadFailed : std::exception {
    explicit ReadFailed(int e) : error_number(e) {}
    int error_number;
};

// A file read chunk by chunk as the lexer asks for it.
class FileInput : public ChunkInput {
public:
    FileInput(int fd, SignalChecks& signals) : fd_(fd), signals_(signals) {}

    std::size_t read(char* into, std::size_t capacity) override
    {
        for (;;) {
            ssize_t n = ::read(fd_, into, capacity);
            if (n >= 0) {
                for (ssize_t i = 0; i < n && headSize_ < sizeof head_; ++i) head_[headSize_++] = into[i];
                signals_.count(static_cast<std::size_t>(n));
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) throw ReadFailed(errno);
            signals_.check();
        }
    }

    bool startsWithByteOrderMark() const override { return isByteOrderMark(head_, headSize_); }

private:
    int fd_;
    SignalChecks& signals_;
    char head_[3];  // the first bytes read
    std::size_t headSize_ = 0;
};

// Text in memory, handed out with the same checks.
class TextInput : public MemoryInput {
public:
    TextInput(const char* text, std::size_t size, SignalChecks& signals)
        : MemoryInput(text, size), signals_(signals) {}

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = MemoryInput::read(into, capacity);
        signals_.count(n);
        return n;
    }

private:
    SignalChecks& signals_;
};

// Both the parser's errors and the lexer's (wrapped by the token stream)
// carry a position.
template <class Error>
void recordPositioned(const Error& e, Outcome& out)
{
    out.kind = Outcome::PARSE_ERROR;
    out.text = e.toString();
    out.message = e.getMessage();
    out.line = e.getLine();
    out.column = e.getColumn();
}

// The lexer meets a byte order mark as a character it does not know; the
// message says what it is.
const char BYTE_ORDER_MARK[] = "a byte order mark starts the file: save it without one";

void nameByteOrderMark(ChunkInput& input, const std::string& filename, Outcome& out)
{
    if (out.line == 1 && out.column == 1 && input.startsWithByteOrderMark()) {
        out.message = BYTE_ORDER_MARK;
        out.text = filename + ":1:1: " + BYTE_ORDER_MARK;
    }
}

// source: the bytes that input hands out, when they are in memory.
void parseInto(ChunkInput& input, const std::string& filename, Outcome& out,
               const std::string* source, SignalChecks& signals)
{
    std::unique_ptr<SchemaPatterns> patterns;
    LintOptions options;
    if (out.schema) {
        patterns.reset(new SchemaPatterns(*out.schema));
        options.schema = &out.schema->schema;
        options.patterns = patterns.get();
    }
    options.schemaDirective = &out.schemaDirective;
    try {
        if (out.mode == Outcome::REFORMAT || out.mode == Outcome::FORMAT_FILE) {
            // Each poll stands for 64 KB of text or 16384 tokens: the
            // caller's thread looks for signals every 16th, a thread of the
            // module's own at each.
            std::function<void()> poll = [&signals] { signals.count(1 << 16); };
            out.formatted =
                reformatDescription(source ? *source : std::string(), filename, poll);
        } else if (out.mode == Outcome::TOKENS) {
            out.tokens = lexTokens(input, source ? *source : std::string(), filename,
                                   out.keepErrors, out.wantEscapes ? &out.escapes : nullptr);
        } else if (out.mode == Outcome::LINT || out.mode == Outcome::LINES) {
            out.findings = lintDescription(input, filename, options);
        } else if (out.mode == Outcome::VOCABULARY) {
            options.vocabulary = &out.vocabulary;
            lintDescription(input, filename, options);
        } else if (out.mode == Outcome::SHAPE || out.mode == Outcome::OUTLINE) {
            ShapeBuilder shape(out.mode == Outcome::SHAPE);
            try {
                options.shape = &shape;
                if (out.mode == Outcome::SHAPE)
                    out.findings = lintDescription(input, filename, options);
                else
                    shapeDescription(input, filename, shape);
            } catch (...) {
                out.parts = std::move(shape.parts);
                throw;
            }
            out.parts = std::move(shape.parts);
        } else if (out.mode == Outcome::LOAD && !signals.ownThread() && renderStep() > 0) {
            out.partial.reset(new VORK::PartialRender);
            RenderSteps steps(*out.partial, signals);
            out.tree = parseDescription(input, filename, ScanPath::WINDOW, &steps);
        } else {
            out.tree = parseDescription(input, filename);
            if (out.mode == Outcome::CHECK) {
                VORK::release(out.tree);
                out.tree = nullptr;
            }
        }
    } catch (antlr::TokenStreamRecognitionException& e) {
        recordPositioned(e, out);
        nameByteOrderMark(input, filename, out);
    } catch (antlr::RecognitionException& e) {
        recordPositioned(e, out);
        nameByteOrderMark(input, filename, out);
    } catch (antlr::ANTLRException& e) {
        out.kind = Outcome::PARSE_ERROR;
        out.text = e.toString();
        out.message = e.getMessage();
    } catch (Interrupted&) {
        out.kind = Outcome::INTERRUPTED;
    } catch (ReadFailed& e) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = e.error_number;
    } catch (std::bad_alloc&) {
        out.kind = Outcome::NO_MEMORY;
    } catch (std::exception& e) {
        out.kind = Outcome::OTHER_ERROR;
        out.text = e.what();
    }
}

// Runs without the interpreter lock, so nothing may leave it by exception:
// what fails while a failure is recorded can only be memory.  Only the
// forced unwind that ends a thread at the interpreter's exit goes on.
void parse(ChunkInput& input, const std::string& filename, Outcome& out, SignalChecks& signals,
           const std::string* source = nullptr)
{
    try {
        parseInto(input, filename, out, source, signals);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

// Opens a file for reading; a FIFO may block here until a writer comes, and
// a signal meanwhile is checked like one during a read.  -1 with the outcome
// set when it cannot be read.  On a thread of the module's own only regular
// files are read (nothing may block there): others are left NOT_REGULAR.
int openFile(const char* path, SignalChecks& signals, Outcome& out)
{
    struct stat st;
    // Opening a FIFO, even without blocking, lets its writer in: look first.
    if (signals.ownThread() && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        out.kind = Outcome::NOT_REGULAR;
        return -1;
    }
    int fd;
    int flags = O_RDONLY | O_CLOEXEC | (signals.ownThread() ? O_NONBLOCK : 0);
    for (;;) {
        fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR) break;
        try {
            signals.check();
        } catch (Interrupted&) {
            out.kind = Outcome::INTERRUPTED;
            return -1;
        }
    }
    if (fd < 0) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = errno;
        return -1;
    }
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.kind = Outcome::OS_ERROR;
        out.error_number = EISDIR;
        return -1;
    }
    if (signals.ownThread() && !(known && S_ISREG(st.st_mode))) {
        ::close(fd);
        out.kind = Outcome::NOT_REGULAR;
        return -1;
    }
    return fd;
}

}  // namespace

// FORMAT_FILE: the whole file read first, then laid out.
void readAndFormat(int fd, const std::string& path, SignalChecks& signals, Outcome& out)
{
    FileInput input(fd, signals);
    char chunk[65536];
    try {
        while (std::size_t n = input.read(chunk, sizeof chunk)) out.source.append(chunk, n);
    } catch (ReadFailed& e) {
        out.kind = Outcome::OS_ERROR;
        out.error_number = e.error_number;
        return;
    } catch (Interrupted&) {
        out.kind = Outcome::INTERRUPTED;
        return;
    }
    TextInput text(out.source.data(), out.source.size(), signals);
    parse(text, path, out, signals, &out.source);
    out.changed = out.kind == Outcome::OK && out.formatted != out.source;
    if (!out.changed) {
        std::string().swap(out.source);
        std::string().swap(out.formatted);
    }
}

void readAndParse(const std::string& path, SignalChecks& signals, Outcome& out)
{
    int fd = openFile(path.c_str(), signals, out);
    if (fd < 0) return;
    // Closed however the call ends, the forced unwind at exit too.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (out.mode == Outcome::FORMAT_FILE) {
        try {
            readAndFormat(fd, path, signals, out);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            out.kind = Outcome::NO_MEMORY;
        }
    } else {
        FileInput input(fd, signals);
        parse(input, path, out, signals);
    }
}

void parseText(const std::string& source, const std::string& filename, SignalChecks& signals,
               Outcome& out)
{
    try {
        TextInput input(source.data(), source.size(), signals);
        parse(input, filename, out, signals, &source);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

void parseBytes(const char* data, std::size_t size, const std::string& filename,
                SignalChecks& signals, Outcome& out)
{
    try {
        TextInput input(data, size, signals);
        parse(input, filename, out, signals);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        out.kind = Outcome::NO_MEMORY;
    }
}

bool readsTextWhole(Outcome::Mode mode)
{
    return mode == Outcome::TOKENS || mode == Outcome::REFORMAT || mode == Outcome::FORMAT_FILE;
}

}  // namespace py3
