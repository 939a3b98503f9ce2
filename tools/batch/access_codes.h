#pragma once

#include "batch/batch.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Each student signs in to the course server with their ID and an access
// code of their own, kept in the batch folder beside the sets, so that it
// stays the same each time the batch is bundled.
inline constexpr std::string_view access_codes_file = "access_codes.csv";

// A new code: 12 characters drawn from the kernel's random source out of 31
// (59 bits) that read aloud and type from paper without doubt (no 0, o, 1,
// l or i), in groups of four: "7kq2-xm9d-r4tw".
std::string draw_access_code();

// A code as typed: lower case, without the blanks and hyphens between groups.
std::string typed_access_code(std::string_view typed);

// The SHA-256 of a code as typed: what a session keeps of the code it
// signed in with.
std::string access_code_digest(std::string_view code);

// Whether `typed` is the code `kept`, compared in a time that does not
// depend on where they differ.
bool same_access_code(std::string_view typed, std::string_view kept);

// The codes of the batch's students, by student ID: those the folder keeps,
// and a new one drawn for each student who has none yet, written into the
// folder whole (each told on `notes`). Throws refusal naming the file.
std::map<std::string, std::string> access_codes_of(const batch& folder, std::ostream& notes);

// The codes the folder keeps, as they are; none drawn. Throws refusal.
std::map<std::string, std::string> kept_access_codes(const std::filesystem::path& dir);

// Gives `student_id` a new code in place of their old one, which no longer
// signs in. Throws refusal when the ID has no set in the batch.
void renew_access_code(const batch& folder, const std::string& student_id);
