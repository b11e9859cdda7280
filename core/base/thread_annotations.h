// Thread-safety annotations: under clang they are attributes its -Wthread-safety analysis checks
// (which member a mutex guards, which function expects it held); under other compilers they are
// nothing. Use them with base::Mutex and base::MutexLock (mutex.h), which carry them.
#pragma once

#if defined(__clang__)
#define LANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) LANE_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY LANE_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the mutex held.
#define GUARDED_BY(mu) LANE_THREAD_ANNOTATION(guarded_by(mu))
// A pointer member whose pointee is read and written only with the mutex held.
#define PT_GUARDED_BY(mu) LANE_THREAD_ANNOTATION(pt_guarded_by(mu))
// A function the caller enters with the mutex held (and leaves with it still held).
#define REQUIRES(...) LANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function the caller must not enter with the mutex held (it takes the mutex itself).
#define EXCLUDES(...) LANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the mutex and returns with it held.
#define ACQUIRE(...) LANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that takes the mutex when it returns true.
#define TRY_ACQUIRE(...) LANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that releases the mutex.
#define RELEASE(...) LANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that checks at run time that the mutex is held; afterwards the analysis assumes so.
#define ASSERT_CAPABILITY(x) LANE_THREAD_ANNOTATION(assert_capability(x))
// A function that returns a reference to the mutex.
#define RETURN_CAPABILITY(x) LANE_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis does not check; say why beside each use.
#define NO_THREAD_SAFETY_ANALYSIS LANE_THREAD_ANNOTATION(no_thread_safety_analysis)
