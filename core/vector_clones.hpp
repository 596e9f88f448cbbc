#pragma once
// Per-star loops that run on the widest vectors the processor has. GCC
// makes one copy of a function marked MERIVEL_VECTOR_CLONES per instruction
// set below, and the dynamic loader picks the one that the processor runs,
// once, at load time; the build itself stays generic x86-64. The copies
// differ only in how many values one instruction handles: every operation
// is the same IEEE operation on each value and nothing is contracted into
// fused multiply-adds (the build sets -ffp-contract=off), so each copy
// computes the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define MERIVEL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define MERIVEL_VECTOR_CLONES
#endif
