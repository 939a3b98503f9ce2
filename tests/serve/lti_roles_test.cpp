// Which roles of a launch or a class list see the class, and which learn:
// only the roles of the LMS course itself, in full or in simple names.
#include "serve/lti/roles.h"

#include <gtest/gtest.h>

namespace {

TEST(lti_roles, count_only_in_the_course_they_were_given_for) {
    // Full names are built from this prefix. After it may come "#" and the role, or "/", a main
    // role, "#" and a sub-role: "/Instructor#Grader" teaches by its main role. Anything else
    // between, as in "X#Instructor", makes it another vocabulary's name.
    const std::string membership = "http://purl.imsglobal.org/vocab/lis/v2/membership";
    const struct {
        // Names are compared whole and by case: "instructor" and "#InstructorOfSomethingElse"
        // count for nothing. The same word under institution/person or system/person doesn't count
        // either, since it tells of a standing outside this course.
        std::string role;
        bool teaches;
        bool learns;
    } cases[] = {
        {membership + "#Instructor", true, false},
        {"Instructor", true, false},
        {membership + "/Instructor#TeachingAssistant", true, false},
        {membership + "#Administrator", true, false},
        {"Administrator", true, false},
        {membership + "#Learner", false, true},
        {"Learner", false, true},
        {membership + "/Learner#NonCreditLearner", false, true},
        {membership + "#Mentor", false, false},
        {membership + "#ContentDeveloper", false, false},
        {"ContentDeveloper", false, false},
        {membership + "#Member", false, false},
        {"Member", false, false},
        {membership + "#Manager", false, false},
        {"Manager", false, false},
        {membership + "/Instructor#Grader", true, false},
        {"http://purl.imsglobal.org/vocab/lis/v2/institution/person#Instructor", false, false},
        {"http://purl.imsglobal.org/vocab/lis/v2/institution/person#Administrator", false, false},
        {"http://purl.imsglobal.org/vocab/lis/v2/system/person#Administrator", false, false},
        {"urn:lti:role:ims/lis/Instructor", false, false},
        {membership + "#InstructorOfSomethingElse", false, false},
        {membership + "X#Instructor", false, false},
        {"instructor", false, false},
        {"NotAnInstructor", false, false},
        {"", false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.role);
        // Each role goes in as a list of one, so that no other role can decide the result.
        EXPECT_EQ(teaches({each.role}), each.teaches);
        EXPECT_EQ(learns({each.role}), each.learns);
    }
    EXPECT_TRUE(teaches({"Learner", "Instructor"})) << "any one of the roles";
    // With no roles at all the answer is no.
    EXPECT_FALSE(teaches({}));
}

} // namespace
