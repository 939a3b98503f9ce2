/*
 * Decides whether a request fits one route: reads count as GET, other methods must match exactly,
 * then the path is compared.
 */
#include "serve/route/route.h"

bool takes(std::string_view method, std::string_view path, match matched_by,
           const http_request& request) {
    const std::string_view asked = request.reads() ? "GET" : std::string_view(request.method);
    return method == asked &&
           (matched_by == match::whole_path ? request.path == path
                                            : request.path.compare(0, path.size(), path) == 0);
}
