#pragma once

// Marks a hand-over between threads that ThreadSanitizer cannot see by
// itself. Qt is not built with it, so neither a queued call (posted through a
// QMutex inside Qt) nor QThread::wait() (a wait condition inside Qt) orders
// the two sides for it, and everything the receiving side touches would look
// like a race. The sending side calls HandOffRelease(address) just before it
// hands over, the receiving side HandOffAcquire(address) just after it takes
// over, both with the same address. Without ThreadSanitizer both do nothing.

#if defined(__SANITIZE_THREAD__)
#define KAVRITO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVRITO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KAVRITO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

inline void HandOffRelease([[maybe_unused]] const void* address)
{
#ifdef KAVRITO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void HandOffAcquire([[maybe_unused]] const void* address)
{
#ifdef KAVRITO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(address));
#endif
}
