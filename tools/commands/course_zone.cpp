/*
 * Settles the zone a course's times are in: TZ when set and not empty, else the recorded zone,
 * else what time_zone_name gives; an unknown name is refused before the process switches to it.
 */
#include "commands/serve_jobs.h"

#include "base/course_time.h"
#include "base/refusal.h"

#include <cstdlib>

std::string course_zone(const std::string& recorded, const std::string& database) {
    const char* set = std::getenv("TZ");
    const bool given = set != nullptr && *set != '\0';
    const std::string zone = given || recorded.empty() ? time_zone_name() : recorded;
    if (!known_time_zone(zone)) {
        throw refusal((given ? "TZ: " : database + ": the time zone recorded by serve, ") + zone +
                      ", is not known on this machine; set TZ to a zone such as Europe/Berlin, "
                      "or install its rules (Debian's tzdata)");
    }
    use_time_zone(zone);
    return zone;
}
