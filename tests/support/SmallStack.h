#pragma once

#include <cstddef>
#include <functional>

// Some hosts restore a plug-in's state from a worker thread with a small stack, not their
// message thread: the body runs on a thread of its own with a stack of this size.
constexpr std::size_t smallHostStack = 256 * 1024;

// Runs the body on a new thread with the given stack size and waits for it.
void runOnSmallStack (const std::function<void()>& body, std::size_t stackBytes = smallHostStack);
