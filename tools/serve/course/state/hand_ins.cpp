/*
 * Writes a hand-in to the store, and only then counts it in the summary and tells the LMS; a
 * failed write changes neither.
 */
#include "serve/course/state/hand_ins.h"

submission course_hand_ins::keep(const std::string& student_id, const std::string& answer,
                                 bool correct, const std::string& address) {
    submission kept;
    try {
        kept = writer_.add(student_id, answer, correct, address);
    } catch (...) {
        per_student_.give_back(student_id); // a hand-in not kept costs no turn
        throw;
    }
    summary_.add(*students_.current(), kept);
    points_.changed();
    return kept;
}
