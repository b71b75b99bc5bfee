// Memory for the nodes of one parse.
//
// While an arena is open on a thread (ArenaScope), the statements and
// conditions made there are placed in it, one after the other.  They are
// still deleted one by one, which runs their destructors and gives back
// nothing; the arena's memory goes at once with its owner, the file the
// parse made, or earlier, when the parse hands its statements on as it goes
// and none is left alive (reclaim).  Nodes made with no arena open come from
// the heap as before.  Each node's allocation records which arena, if any,
// it came from.
#ifndef VORK_NODE_ARENA_HPP
#define VORK_NODE_ARENA_HPP

#include <cstddef>
#include <memory>

namespace VORK {

class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // size bytes (a multiple of 8), 8-aligned; throws std::bad_alloc.
    void* take(std::size_t size)
    {
        if (static_cast<std::size_t>(end_ - next_) < size) grow(size);
        void* p = next_;
        next_ += size;
        return p;
    }

    // The arena open on this thread, or null.
    static NodeArena*& open();

    // Bytes handed out since the arena was made or last reclaimed.
    std::size_t used() const { return used_ + static_cast<std::size_t>(next_ - chunkStart_); }

    // When no node made here is alive any more, keeps the newest chunk for
    // what comes next and frees the others; true when it did.
    bool reclaim();

private:
    friend struct Node;
    void grow(std::size_t size);

    struct Chunk;
    Chunk* chunks_ = nullptr;
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    unsigned char* chunkStart_ = nullptr;  // where the newest chunk's room begins
    std::size_t used_ = 0;                 // handed out of the older chunks
    std::size_t live_ = 0;                 // nodes made here and not yet deleted
    std::size_t nextChunk_ = 1 << 14;
};

// Opens a new arena on this thread for its life; take() hands the arena on
// and closes it.  An arena not taken goes with the scope, so everything made
// in it must be gone by then (the parser's owners see to it).  A scope
// inside another (a parse started by a signal handler) has its own arena.
class ArenaScope {
public:
    ArenaScope() : arena_(new NodeArena), outer_(NodeArena::open())
    {
        NodeArena::open() = arena_.get();
    }
    ~ArenaScope() { NodeArena::open() = outer_; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

    std::unique_ptr<NodeArena> take()
    {
        NodeArena::open() = outer_;
        return std::move(arena_);
    }

private:
    std::unique_ptr<NodeArena> arena_;
    NodeArena* outer_;
};

// The base of every node: where its memory comes from.
struct Node {
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

}  // namespace VORK

#endif
