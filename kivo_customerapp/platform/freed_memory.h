#pragma once

// Hands the memory the program has freed back to the system where the
// allocator keeps it. glibc's malloc keeps the pages of freed small blocks
// for later use, so the megabytes of a large message stay with the process
// long after the message is gone; malloc_trim() gives them back. Elsewhere
// this does nothing.
//
// It walks the whole heap: call it once after something large was dropped,
// not for every message.
void returnFreedMemory();
