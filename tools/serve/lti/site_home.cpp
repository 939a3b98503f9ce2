/*
 * Derives the paths of a site's LTI folder and database from the site's folder, makes that folder
 * on demand, and finds it again from a batch's folder, taking the batch's parent as the site.
 */
#include "serve/lti/site_home.h"

#include "base/refusal.h"

#include <system_error>

namespace fs = std::filesystem;

lti_home site_lti_home(const fs::path& site_dir) {
    const fs::path folder = site_dir / site_lti_folder;
    return {folder, folder / site_database_file};
}

lti_home made_site_lti_home(const fs::path& site_dir) {
    const lti_home home = site_lti_home(site_dir);
    std::error_code failed;
    fs::create_directory(home.key_dir, failed);
    // A folder already there is no error to create_directory. symlink_status does not follow
    // links, so a link to a folder is turned down too.
    if (failed || !fs::is_directory(fs::symlink_status(home.key_dir))) {
        throw refusal(home.key_dir.string() + ": " +
                      (failed ? failed.message() : std::string("is not a folder")) +
                      "; the site keeps its LTI key and registrations there");
    }
    return home;
}

std::optional<lti_home> site_home_of_batch(const fs::path& batch_dir) {
    fs::path dir = fs::absolute(batch_dir).lexically_normal();
    if (dir.filename().empty()) {
        dir = dir.parent_path(); // "DIR/batch/"
    }
    const lti_home home = site_lti_home(dir.parent_path());
    std::error_code failed;
    if (fs::is_regular_file(home.database, failed)) {
        return home;
    }
    return std::nullopt;
}
