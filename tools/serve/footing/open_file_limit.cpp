/*
 * Lifts the soft limit on open descriptors to the hard one, which needs no privilege, and reports
 * the limit then in force.
 */
#include "serve/footing/open_file_limit.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>

std::size_t raise_open_file_limit(std::size_t otherwise) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return otherwise;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // `limit` changes only on success, so after a refused raise the old soft limit is
        // returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? otherwise : static_cast<std::size_t>(limit.rlim_cur);
}
#else
std::size_t raise_open_file_limit(std::size_t otherwise) {
    return otherwise;
}
#endif
