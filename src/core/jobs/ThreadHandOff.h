#pragma once

// Marks a hand-over between threads that ThreadSanitizer cannot see by
// itself. Qt is not built with it, so neither a queued call (posted through a
// QMutex inside Qt) nor QThread::wait() (a wait condition inside Qt) orders
// the two sides for it, and everything the receiving side touches would look
// like a race. The sending side calls HandOffRelease(address) before it
// hands over, the receiving side HandOffAcquire(address) once it has taken
// over, both with the same address. Without ThreadSanitizer all of this does
// nothing.

#if defined(__SANITIZE_THREAD__)
#define KAVRITO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVRITO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KAVRITO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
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

// For its life, ThreadSanitizer does not record this thread's reads and
// writes. Around a queued emit: Qt copies the arguments into its event
// inside the emit, after the release, and the receiver reads them before
// its slot (and its acquire) runs; those copies are Qt's hand-over itself,
// not the sender's data.
class HandOffCopies {
public:
    HandOffCopies()
    {
#ifdef KAVRITO_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~HandOffCopies()
    {
#ifdef KAVRITO_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    HandOffCopies(const HandOffCopies&) = delete;
    HandOffCopies& operator=(const HandOffCopies&) = delete;
};
