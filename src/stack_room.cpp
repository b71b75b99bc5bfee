#include "stack_room.hpp"

#include <cstdint>

#ifdef __EMSCRIPTEN__
// WebAssembly keeps its frames on a stack of its own in linear memory, which
// the runtime measures.
#include <emscripten/stack.h>

std::size_t stackRoom() { return emscripten_stack_get_free(); }

#else
#include <pthread.h>

namespace {

// The lowest address of this thread's stack, looked up once per thread.
struct StackEnd {
    const char* low = nullptr;
    StackEnd()
    {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
        void* address = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &address, &size) == 0)
            low = static_cast<const char*>(address);
        pthread_attr_destroy(&attributes);
    }
};

}  // namespace

std::size_t stackRoom()
{
    static thread_local StackEnd end;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (!end.low) return SIZE_MAX;
    return here > end.low ? static_cast<std::size_t>(here - end.low) : 0;
}
#endif
