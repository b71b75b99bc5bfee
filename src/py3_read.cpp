#include "py3_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <new>

#include "chunk_input.hpp"
#include "parse_failure.hpp"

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
                for (ssize_t i = 0; i < n && headSize_ < sizeof head_; ++i)
                    head_[headSize_++] = into[i];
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
        : MemoryInput(text, size), signals_(signals)
    {
    }

    std::size_t read(char* into, std::size_t capacity) override
    {
        std::size_t n = MemoryInput::read(into, capacity);
        signals_.count(n);
        return n;
    }

private:
    SignalChecks& signals_;
};

// source: the bytes that input hands out, when they are in memory.
void parseInto(ChunkInput& input, const std::string& filename, Job& job, const std::string* source,
               SignalChecks& signals)
{
    Ending& out = job.ending;
    try {
        job.work(input, filename, source, signals);
    } catch (antlr::ANTLRException& e) {
        ParseFailure f = parseFailureOf(e, input.startsWithByteOrderMark(), filename);
        out.kind = Ending::PARSE_ERROR;
        out.text = f.text;
        out.message = f.message;
        out.line = f.line;
        out.column = f.column;
    } catch (Interrupted&) {
        out.kind = Ending::INTERRUPTED;
    } catch (ReadFailed& e) {
        out.kind = Ending::OS_ERROR;
        out.error_number = e.error_number;
    } catch (std::bad_alloc&) {
        out.kind = Ending::NO_MEMORY;
    } catch (std::exception& e) {
        out.kind = Ending::OTHER_ERROR;
        out.text = e.what();
    }
}

// Runs without the interpreter lock, so nothing may leave it by exception:
// what fails while a failure is recorded can only be memory.  Only the
// forced unwind that ends a thread at the interpreter's exit goes on.
void parse(ChunkInput& input, const std::string& filename, Job& job, SignalChecks& signals,
           const std::string* source = nullptr)
{
    try {
        parseInto(input, filename, job, source, signals);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        job.ending.kind = Ending::NO_MEMORY;
    }
}

// Opens a file for reading; a FIFO may block here until a writer comes, and
// a signal meanwhile is checked like one during a read.  -1 with the outcome
// set when it cannot be read.  On a thread of the module's own only regular
// files are read (nothing may block there): others are left NOT_REGULAR.
int openFile(const char* path, SignalChecks& signals, Ending& out)
{
    struct stat st;
    // Opening a FIFO, even without blocking, lets its writer in: look first.
    if (signals.ownThread() && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        out.kind = Ending::NOT_REGULAR;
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
            out.kind = Ending::INTERRUPTED;
            return -1;
        }
    }
    if (fd < 0) {
        out.kind = Ending::OS_ERROR;
        out.error_number = errno;
        return -1;
    }
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.kind = Ending::OS_ERROR;
        out.error_number = EISDIR;
        return -1;
    }
    if (signals.ownThread() && !(known && S_ISREG(st.st_mode))) {
        ::close(fd);
        out.kind = Ending::NOT_REGULAR;
        return -1;
    }
    return fd;
}

// A job that reads its file whole first: the bytes into its buffer, then
// its work on them.
void readWholeAndParse(int fd, const std::string& path, SignalChecks& signals, Job& job,
                       std::string& whole)
{
    FileInput input(fd, signals);
    char chunk[65536];
    try {
        while (std::size_t n = input.read(chunk, sizeof chunk)) whole.append(chunk, n);
    } catch (ReadFailed& e) {
        job.ending.kind = Ending::OS_ERROR;
        job.ending.error_number = e.error_number;
        return;
    } catch (Interrupted&) {
        job.ending.kind = Ending::INTERRUPTED;
        return;
    }
    TextInput text(whole.data(), whole.size(), signals);
    parse(text, path, job, signals, &whole);
    // A failure is recorded by now (its message may read the text's first
    // bytes): the text is not kept for it.
    if (job.ending.kind != Ending::OK) std::string().swap(whole);
}

}  // namespace

void readAndParse(const std::string& path, SignalChecks& signals, Job& job)
{
    int fd = openFile(path.c_str(), signals, job.ending);
    if (fd < 0) return;
    // Closed however the call ends, the forced unwind at exit too.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (std::string* whole = job.wholeFile()) {
        try {
            readWholeAndParse(fd, path, signals, job, *whole);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            job.ending.kind = Ending::NO_MEMORY;
        }
    } else {
        FileInput input(fd, signals);
        parse(input, path, job, signals);
    }
}

void parseBytes(const char* data, std::size_t size, const std::string& filename,
                SignalChecks& signals, Job& job, const std::string* whole)
{
    try {
        TextInput input(data, size, signals);
        parse(input, filename, job, signals, whole);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        job.ending.kind = Ending::NO_MEMORY;
    }
}

}  // namespace py3
