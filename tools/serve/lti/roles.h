#pragma once

#include <string>
#include <vector>

// What a launch's or a class list's roles say of a user in the one LMS
// course (context) they were given for. Only context roles count: the
// membership vocabulary's full URIs, their sub-roles, or the simple names
// the LTI core allows ("Instructor", "Learner"). An institution or system
// role ("an Instructor somewhere on this campus") says nothing of this
// course.

// An Instructor (any of its sub-roles, a TeachingAssistant among them) or
// the context's Administrator: they see the class.
bool teaches(const std::vector<std::string>& roles);
// A Learner, or one of its sub-roles.
bool learns(const std::vector<std::string>& roles);
