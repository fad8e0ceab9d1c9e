// Giving the allocator's freed pages back to the system after a large piece of work.
// Any thread; one trim runs at a time (see free_memory.cpp).
#pragma once

namespace calvorine_core::util {

// Returns the pages the C library's allocator holds freed to the system (glibc's malloc_trim);
// nothing elsewhere. A call made while another thread's trim runs is skipped: that trim covers
// every arena.
void give_back_freed_memory();

}  // namespace calvorine_core::util
