// Counts the heap allocations of the calling thread: malloc, calloc, realloc
// and the aligned forms, and with them every operator new and every
// g_malloc. Include it in exactly one file of a benchmark program: it
// replaces the C library's allocation entry points for the whole program
// and hands each call on to glibc's own.
#ifndef MIROX_BENCH_ALLOCATION_COUNTER_H
#define MIROX_BENCH_ALLOCATION_COUNTER_H

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);
}

namespace BenchSupport {
// Initial-exec TLS in the program: reading it allocates nothing.
inline thread_local uint64_t t_allocations = 0;

/// Allocations made so far on the calling thread.
inline uint64_t allocationsOnThisThread()
{
	return t_allocations;
}
} // namespace BenchSupport

extern "C" {
void* malloc(size_t size)
{
	++BenchSupport::t_allocations;
	return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
	++BenchSupport::t_allocations;
	return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size)
{
	++BenchSupport::t_allocations;
	return __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size)
{
	++BenchSupport::t_allocations;
	return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
	++BenchSupport::t_allocations;
	return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, size_t alignment, size_t size)
{
	++BenchSupport::t_allocations;
	*memory = __libc_memalign(alignment, size);
	return *memory ? 0 : 12; // ENOMEM
}
void free(void* memory)
{
	__libc_free(memory);
}
}

#endif
