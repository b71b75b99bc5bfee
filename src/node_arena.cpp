#include "node_arena.hpp"

#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VORK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORK_ASAN 1
#endif
#endif
#ifdef VORK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace VORK {

namespace {

// Under the address sanitizer a deleted node's memory in an arena is marked
// unusable, so that a use after its delete is caught as on the heap.
void markGone(void* block, std::size_t size)
{
#ifdef VORK_ASAN
    ASAN_POISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void markUsable(void* block, std::size_t size)
{
#ifdef VORK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

// Before each node, 8 bytes: the arena it lives in, or null for the heap.
// Sizes stay multiples of 8, so every node is 8-aligned, as its fields need.
struct NodeHeader {
    NodeArena* arena;
};
const std::size_t HEADER = 8;
static_assert(alignof(std::string) <= HEADER && alignof(void*) <= HEADER, "nodes need more");

std::size_t rounded(std::size_t size) { return (size + HEADER - 1) / HEADER * HEADER; }

}  // namespace

struct NodeArena::Chunk {
    Chunk* previous;
    std::size_t size;
};

NodeArena::~NodeArena()
{
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        markUsable(chunks_, chunks_->size);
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
    chunk->size = room;
    used_ += static_cast<std::size_t>(next_ - chunkStart_);
    chunks_ = chunk;
    chunkStart_ = next_ = reinterpret_cast<unsigned char*>(chunk) + front;
    end_ = reinterpret_cast<unsigned char*>(chunk) + room;
}

bool NodeArena::reclaim()
{
    if (live_ != 0 || !chunks_) return false;
    Chunk* older = chunks_->previous;
    chunks_->previous = nullptr;
    while (older) {
        Chunk* previous = older->previous;
        markUsable(older, older->size);
        ::operator delete(older);
        older = previous;
    }
    markUsable(chunkStart_, static_cast<std::size_t>(end_ - chunkStart_));
    next_ = chunkStart_;
    used_ = 0;
    return true;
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
    static_cast<NodeHeader*>(block)->arena = arena;
    if (arena) ++arena->live_;
    return static_cast<unsigned char*>(block) + HEADER;
}

void Node::operator delete(void* p, std::size_t size) noexcept
{
    if (!p) return;
    void* block = static_cast<unsigned char*>(p) - HEADER;
    NodeArena* arena = static_cast<NodeHeader*>(block)->arena;
    if (arena) {
        --arena->live_;
        markGone(block, HEADER + rounded(size));
    } else {
        ::operator delete(block);
    }
}

}  // namespace VORK
