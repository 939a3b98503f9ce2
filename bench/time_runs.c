/* Times whole runs of two programs, interleaved so that both see the same
   machine: each gets the bytes of INPUT piped to its standard input, and
   its standard output goes to /dev/null. Prints the median wall time of
   each, in microseconds.
     time_runs RUNS INPUT PROGRAM FLOOR */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static char input[4096];
static ssize_t input_size;

static double run_once(const char* program) {
    struct timespec begin, end;
    int ends[2];
    clock_gettime(CLOCK_MONOTONIC, &begin);
    if (pipe(ends) != 0) {
        exit(1);
    }
    pid_t child = fork();
    if (child == 0) {
        int out = open("/dev/null", O_WRONLY);
        dup2(ends[0], 0);
        dup2(out, 1);
        close(ends[1]);
        execl(program, program, (char*)NULL);
        _exit(127);
    }
    close(ends[0]);
    if (write(ends[1], input, (size_t)input_size) != input_size) {
        exit(1);
    }
    close(ends[1]);
    int status;
    waitpid(child, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        fprintf(stderr, "%s did not run\n", program);
        exit(1);
    }
    return (end.tv_sec - begin.tv_sec) * 1e6 + (end.tv_nsec - begin.tv_nsec) / 1e3;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: time_runs RUNS INPUT PROGRAM FLOOR\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    int file = open(argv[2], O_RDONLY);
    input_size = file < 0 ? -1 : read(file, input, sizeof input);
    if (input_size < 0) {
        perror(argv[2]);
        return 1;
    }
    double* times[2] = {malloc(sizeof(double) * runs), malloc(sizeof(double) * runs)};
    for (int run = 0; run < runs; ++run) {
        for (int who = 0; who < 2; ++who) {
            times[who][run] = run_once(argv[3 + who]);
        }
    }
    for (int who = 0; who < 2; ++who) {
        qsort(times[who], runs, sizeof(double), by_value);
        printf("%.1f\n", times[who][runs / 2]);
    }
    return 0;
}
