#include "node_arena.hpp"

#include <new>
#include <string>

namespace VORK {

namespace {

// Before each node, 8 bytes: whether it lives in an arena.  Sizes stay
// multiples of 8, so every node is 8-aligned, as its fields need.
struct NodeHeader {
    bool inArena;
};
const std::size_t HEADER = 8;
static_assert(alignof(std::string) <= HEADER && alignof(void*) <= HEADER, "nodes need more");

std::size_t rounded(std::size_t size) { return (size + HEADER - 1) / HEADER * HEADER; }

}  // namespace

struct NodeArena::Chunk {
    Chunk* previous;
};

NodeArena::~NodeArena()
{
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        ::operator delete(chunks_);
        chunks_ = previous;
    }
}

void NodeArena::grow(std::size_t size)
{
    // Chunks double up to 1 MB, so a small file takes one small chunk.
    std::size_t room = nextChunk_;
    if (nextChunk_ < (1u << 20)) nextChunk_ *= 2;
    std::size_t front = rounded(sizeof(Chunk));
    if (room < front + size) room = front + size;
    Chunk* chunk = static_cast<Chunk*>(::operator new(room));
    chunk->previous = chunks_;
    chunks_ = chunk;
    next_ = reinterpret_cast<unsigned char*>(chunk) + front;
    end_ = reinterpret_cast<unsigned char*>(chunk) + room;
}

NodeArena*& NodeArena::open()
{
    static thread_local NodeArena* arena = nullptr;
    return arena;
}

void* Node::operator new(std::size_t size)
{
    std::size_t total = HEADER + rounded(size);
    NodeArena* arena = NodeArena::open();
    void* block = arena ? arena->take(total) : ::operator new(total);
    static_cast<NodeHeader*>(block)->inArena = arena != nullptr;
    return static_cast<unsigned char*>(block) + HEADER;
}

void Node::operator delete(void* p, std::size_t) noexcept
{
    if (!p) return;
    void* block = static_cast<unsigned char*>(p) - HEADER;
    if (!static_cast<NodeHeader*>(block)->inArena) ::operator delete(block);
}

}  // namespace VORK
