#ifndef MIROX_INFRA_THREAD_ANNOTATIONS_H
#define MIROX_INFRA_THREAD_ANNOTATIONS_H

// Clang's thread-safety annotations. They document which mutex guards a
// field everywhere and are checked by a clang build with -Wthread-safety;
// other compilers see nothing.
#if defined(__clang__)
#define MIROX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MIROX_THREAD_ANNOTATION(x)
#endif

#define MIROX_CAPABILITY(name) MIROX_THREAD_ANNOTATION(capability(name))
#define MIROX_SCOPED_CAPABILITY MIROX_THREAD_ANNOTATION(scoped_lockable)
#define MIROX_GUARDED_BY(m) MIROX_THREAD_ANNOTATION(guarded_by(m))
#define MIROX_PT_GUARDED_BY(m) MIROX_THREAD_ANNOTATION(pt_guarded_by(m))
#define MIROX_REQUIRES(...) MIROX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MIROX_EXCLUDES(...) MIROX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MIROX_ACQUIRE(...) MIROX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MIROX_RELEASE(...) MIROX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MIROX_TRY_ACQUIRE(...) MIROX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MIROX_NO_THREAD_SAFETY_ANALYSIS MIROX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
