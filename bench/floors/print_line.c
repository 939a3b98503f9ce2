/* The floor for a program's size: one that prints one line. */
#include <stdio.h>

int main(void) {
    puts("Access denined!");
    return 0;
}
