#include "serve/footing/few_arenas.h"

#include <cstdlib> // which says whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void share_few_arenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    // Two: the thread that serves the connections seldom waits for the
    // answering threads' lock.
    mallopt(M_ARENA_MAX, 2);
#endif
}
