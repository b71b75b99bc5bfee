// How much of the current thread's stack is still free below the caller.
//
// Threads can be small (Python lets a program ask for 32 KiB), so the
// parser checks before each deeper level that the rest of the call still
// fits, and fails with an error instead of running off the stack.
#ifndef VORK_STACK_ROOM_HPP
#define VORK_STACK_ROOM_HPP

#include <cstddef>

// Bytes between the caller's frame and the end of this thread's stack;
// a very large number when the thread's stack cannot be found out.
std::size_t stackRoom();

#endif
