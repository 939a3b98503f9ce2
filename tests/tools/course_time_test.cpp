// The times an instructor gives and the times people read: every form of
// TIME through its one reader, and the course's zone with its offset.
#include "base/course_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Checks reading and writing of times against one fixed moment, 22:59 UTC on 15 January 2027, seen
// from several zones. The zone is process-wide state, held in TZ, so SetUp puts it back before
// each test and a test may change it midway. The rule string used there spells out its own summer
// time and needs no zone database.
class course_time_test : public testing::Test {
  protected:
    void SetUp() override {
        // One hour east of UTC, and from the last Sunday of March two
        // (summer time), as in much of Europe.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // localtime_r need not look at TZ again by itself; tzset makes the new value count.
        tzset();
    }
};

TEST_F(course_time_test, reads_each_form_of_a_time_and_nothing_else) {
    const unix_seconds evening = 1800053940; // 2027-01-15T22:59:00Z
    // The offset is subtracted to reach UTC: 18:29:30-04:30 is 22:59:30Z, thirty seconds after
    // `evening`. The summer case is 181 days later, less 3600 seconds, because 23:59 at +02:00 is
    // an hour earlier in UTC than 23:59 at +01:00.
    const struct {
        const char* text;
        std::optional<unix_seconds> read;
    } cases[] = {
        {"2027-01-15T23:59+01:00", evening},
        {"2027-01-15T22:59Z", evening},
        {"2027-01-15 23:59", evening}, // in the course's zone, winter
        {"2027-01-15T22:59:00Z", evening},
        {"2027-01-15T18:29:30-04:30", evening + 30},
        {"2027-07-15 23:59", evening + 181 * 86400 - 3600}, // summer time, +02:00
        {"2028-02-29T00:00Z", 1835395200},                  // a leap day
        {"2027-02-29T00:00Z", std::nullopt},
        {"2027-13-01T00:00Z", std::nullopt},
        {"2027-01-15T24:00Z", std::nullopt},
        {"2027-01-15T23:60Z", std::nullopt},
        {"2027-01-15T23:59", std::nullopt}, // T needs a zone
        {"2027-01-15 23:59Z", std::nullopt},
        {"2027-01-15T23:59+01", std::nullopt},
        {"2027-01-15T23:59+0100", std::nullopt},
        {"2027-1-15 23:59", std::nullopt},
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
        {"2027-01-15 23:59 ", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(parsed_time(each.text), each.read) << '"' << each.text << '"';
    }
}

// A time an instructor gives is one of the years 2000 to 2099 as written,
// in any of its forms; a year outside them is a typing mistake.
TEST_F(course_time_test, takes_a_given_time_in_the_years_2000_to_2099_alone) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"2000-01-01T00:00Z", true},
        {"2000-01-01 00:00", true}, // 1999-12-31T23:00Z, but written in 2000
        {"2099-12-31T23:59:59Z", true},
        {"2099-12-31T23:59-12:00", true},
        {"1999-12-31T23:59:59Z", false},
        {"2100-01-01T00:00Z", false},
        {"0001-01-01 00:00", false},
        {"1970-01-01T00:00Z", false},
        {"9999-12-31T23:59Z", false},
        {"2027-02-29T00:00Z", false}, // no such day, whatever the year
    };
    for (const auto& each : cases) {
        EXPECT_EQ(given_time(each.text),
                  each.taken ? parsed_time(each.text) : std::optional<unix_seconds>())
            << '"' << each.text << '"';
        EXPECT_EQ(given_time(each.text).has_value(), each.taken) << '"' << each.text << '"';
    }
}

TEST_F(course_time_test, shows_a_time_in_the_courses_zone_with_its_offset) {
    const unix_seconds evening = 1800053940; // 2027-01-15T22:59:00Z
    EXPECT_EQ(page_time(evening), "Fri 2027-01-15 23:59 +01:00");
    EXPECT_EQ(page_time_to_the_second(evening + 7), "Fri 2027-01-15 23:59:07 +01:00");
    EXPECT_EQ(iso_time(evening), "2027-01-15T23:59:00+01:00");
    EXPECT_EQ(utc_time(evening), "2027-01-15T22:59:00Z");
    // 22:59 UTC on 15 July is 00:59 on the 16th at +02:00, so the date changes along with the
    // offset.
    const unix_seconds summer = evening + 181 * 86400;
    EXPECT_EQ(iso_time(summer), "2027-07-16T00:59:00+02:00");
    EXPECT_EQ(parsed_time(iso_time(summer)), summer) << "read back as written";
    // POSIX counts hours west of UTC as positive, so "+3:30" here is shown as -03:30.
    setenv("TZ", "NST+3:30", 1); // west of UTC, by a half hour
    tzset();
    EXPECT_EQ(page_time(evening), "Fri 2027-01-15 19:29 -03:30");
}

TEST_F(course_time_test, names_the_zone_it_reads_times_in) {
    const struct {
        const char* tz;
        const char* name;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {":America/St_Johns", "America/St_Johns"},
        {"/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
    };
    for (const auto& each : cases) {
        setenv("TZ", each.tz, 1);
        EXPECT_EQ(time_zone_name(), each.name) << each.tz;
    }
}

TEST_F(course_time_test, knows_a_zone_by_its_rules_and_nothing_else) {
    // The C library can quietly treat a zone it does not know as UTC, so a misspelt name has to be
    // caught here. Paths are no zones, and "CE" is too short: POSIX wants at least three letters.
    const struct {
        const char* name;
        bool known;
    } cases[] = {
        {"Europe/Berlin", true},
        {"UTC", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"NST+3:30", true},
        {"Europe/Atlantis", false},
        {"../../etc/passwd", false},
        {"/etc/passwd", false},
        {"", false},
        {"CE", false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(known_time_zone(each.name), each.known) << each.name;
    }
}

TEST_F(course_time_test, shows_times_in_the_zone_it_is_told_to_use) {
    const unix_seconds evening = 1800053940; // 2027-01-15T22:59:00Z
    use_time_zone("Asia/Kolkata");
    EXPECT_EQ(page_time(evening), "Sat 2027-01-16 04:29 +05:30");
    // Reading follows the chosen zone as well as showing does, so the same text leads back to the
    // same moment.
    EXPECT_EQ(parsed_time("2027-01-16 04:29"), evening);
}

TEST_F(course_time_test, says_a_time_left_for_people) {
    EXPECT_EQ(time_left(59), "59 s");
    EXPECT_EQ(time_left(110), "1 min 50 s");
    EXPECT_EQ(time_left(9 * 60 + 59), "9 min 59 s");
    EXPECT_EQ(time_left(10 * 60), "10 min");
    EXPECT_EQ(time_left(45 * 60 + 59), "45 min");
    EXPECT_EQ(time_left(2 * 3600 + 5 * 60), "2 h 5 min");
}

} // namespace
