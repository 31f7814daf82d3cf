#include "kivo_customerapp/platform/freed_memory.h"

// Any C library header says which library it is: __GLIBC__ is defined only
// once one has been included.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
