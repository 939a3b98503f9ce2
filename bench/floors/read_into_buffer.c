/* The floor for a long word: read all of standard input into one buffer
   that grows by doubling, as fast as the C library allows. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    size_t capacity = 1 << 16, size = 0;
    char* buffer = malloc(capacity);
    for (;;) {
        if (size == capacity) {
            capacity *= 2;
            char* grown = realloc(buffer, capacity);
            if (grown == NULL) {
                return 1;
            }
            buffer = grown;
        }
        size_t got = fread(buffer + size, 1, capacity - size, stdin);
        if (got == 0) {
            break;
        }
        size += got;
    }
    printf("%zu\n", size);
    free(buffer);
    return 0;
}
