#pragma once
// The worker process's heap policy.

namespace worker {

// Keeps freed heap memory in the process instead of handing it back to the
// system after every call. A fit allocates and frees the same few
// per-star arrays (tens of kilobytes to megabytes) thousands of times; with
// glibc's default thresholds each cycle returns the pages and faults them
// in again, which makes large fits grow faster than linearly with the
// number of stars. Process-wide, so it is set by the worker, which owns the
// process, and not by the package, which may be imported anywhere. A no-op
// where the C library is not glibc.
void tune_allocator();

}  // namespace worker
