#include "serve/lti/roles.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view membership = "http://purl.imsglobal.org/vocab/lis/v2/membership";

// The context role `role` names, as its simple name: "Instructor" for
// membership#Instructor, membership/Instructor#TeachingAssistant and
// plain "Instructor"; empty for a role of another vocabulary.
std::string_view context_role(std::string_view role) {
    if (role.substr(0, membership.size()) == membership) {
        role.remove_prefix(membership.size());
        if (role.size() > 1 && role.front() == '#') {
            return role.substr(1); // membership#Instructor
        }
        if (role.size() > 1 && role.front() == '/') {
            return role.substr(1, role.find('#') - 1); // membership/Instructor#TeachingAssistant
        }
        return {};
    }
    // A simple name has no scheme, path or fragment of its own.
    return role.find_first_of(":/#") == std::string_view::npos ? role : std::string_view();
}

bool any_of_roles(const std::vector<std::string>& roles,
                  std::initializer_list<std::string_view> wanted) {
    return std::any_of(roles.begin(), roles.end(), [&](const std::string& role) {
        const std::string_view name = context_role(role);
        return std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    });
}

} // namespace

bool teaches(const std::vector<std::string>& roles) {
    return any_of_roles(roles, {"Instructor", "Administrator"});
}

bool learns(const std::vector<std::string>& roles) {
    return any_of_roles(roles, {"Learner"});
}
