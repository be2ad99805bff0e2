// Stores a bus-master adapter reads from host memory (a CCB, its scatter/gather list, a
// mailbox entry) must all be made before the store that hands the work to the adapter. The
// language lets the compiler move a plain store past a volatile one; this barrier forbids it,
// as a call to a port routine does. The x86 processor keeps stores in program order itself,
// so no fence instruction is needed.
#pragma once

inline void CompletePriorStores() { __asm__ __volatile__("" ::: "memory"); }
