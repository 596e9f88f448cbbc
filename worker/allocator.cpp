#include "worker/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace worker {

void tune_allocator() {
#if defined(__GLIBC__)
  // Arrays up to 64 MiB come from the heap, and up to 256 MiB of free heap
  // top stays mapped between calls.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
}

}  // namespace worker
