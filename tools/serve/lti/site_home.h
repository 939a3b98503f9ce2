#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the tool's LTI identity is kept: its key, the LMSs registered and
// the secret of Dynamic Registration. A batch served alone keeps its own,
// in its folder and its course database; the batches of a site share the
// site's, in a folder at its root that only its owner may read, so that
// one registration in an LMS serves them all.
struct lti_home {
    std::filesystem::path key_dir;  // where the tool's key is
    std::filesystem::path database; // the LMSs registered, the registration's secret
};

// A batch as its site serves it: by its folder's name, which the site's
// root keeps for each LMS course connected to it, under the site's LTI home.
struct site_batch {
    std::string name;
    lti_home home;
};

// The folder of a site's own, beside its batches (a name no batch folder
// is given: hidden, like every dot folder), and its database there.
inline constexpr std::string_view site_lti_folder = ".site";
inline constexpr std::string_view site_database_file = "site.sqlite";

// The LTI home of the site in `site_dir`.
lti_home site_lti_home(const std::filesystem::path& site_dir);
// The same, its folder made if it is not there (private: the process's
// umask makes it its owner's alone). Throws refusal naming it.
lti_home made_site_lti_home(const std::filesystem::path& site_dir);
// The LTI home of the site that holds the batch in `batch_dir`, if it is
// one's: a site's LTI home beside it.
std::optional<lti_home> site_home_of_batch(const std::filesystem::path& batch_dir);
