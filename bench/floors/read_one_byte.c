/* The floor for one run: a program that starts, reads one byte and exits. */
#include <stdio.h>

int main(void) {
    return getchar() == EOF;
}
