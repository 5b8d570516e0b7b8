// heap.h - the one place where the library takes and gives back heap memory.
//
// Every allocation of the document and the writer goes through these four calls, so
// that a test can make the N-th allocation fail and check each failure path. The blocks
// are plain C allocator blocks of the exact size asked for.
#ifndef VELK_BASE_HEAP_H
#define VELK_BASE_HEAP_H

#include <cstddef>
#include <cstdint>

namespace velk::heap {

void *Allocate(size_t size);       // like malloc
void *AllocateZeroed(size_t size); // like calloc(1, size)
void *Resize(void *block, size_t size);
void Release(void *block);

// Test seam: counts allocation attempts (Allocate, AllocateZeroed, Resize) and makes
// the attempt with the given 1-based number fail, counted from this call; 0 turns
// failure injection off. AllocationAttempts() is the number of attempts since then.
// Count and setting are the calling thread's own: other threads' attempts pass by them.
void FailAllocationAt(uint64_t attempt);
uint64_t AllocationAttempts();

// The number of blocks that the calling thread took through the calls above minus those
// it gave back (a block given back by another thread counts there). A test that finds it
// unchanged after a call on its own thread knows that the call gave back everything it
// took, whatever the C allocator keeps in its caches.
int64_t LiveBlocks();

// A block that one thread takes and another gives back moves its count with it: the
// thread that took it disowns it when it hands the block over, and the thread that takes
// it over adopts it, so that each thread's count stays that of the blocks it holds.
void Disown(const void *block);
void Adopt(const void *block);

} // namespace velk::heap

#endif
