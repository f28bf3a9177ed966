/*
 * Runs a function on a pthread, whose attributes allow the stack size to be chosen, and blocks
 * until it ends.
 */
#include "support/SmallStack.h"

#include <pthread.h>
#include <stdexcept>

namespace
{
// The body must not throw, as nothing on this thread catches it.
void* runBody (void* body)
{
    (*static_cast<const std::function<void()>*> (body))();
    return nullptr;
}
} // namespace

void runOnSmallStack (const std::function<void()>& body, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);

    pthread_t thread;
    const auto started = pthread_create (&thread, &attributes, runBody, const_cast<std::function<void()>*> (&body));
    pthread_attr_destroy (&attributes);

    if (started != 0)
        throw std::runtime_error ("no thread with a small stack could be started");

    // The thread uses the caller's body by address, so it has to finish before this returns.
    pthread_join (thread, nullptr);
}
