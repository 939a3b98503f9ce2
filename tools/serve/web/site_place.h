#pragma once

#include <string>

// Which site a page is made for: its path and its course's title. A process
// that serves one batch has one place, set once (place_the_site,
// name_the_course); a process that serves a site of batches answers each
// request in the place of the batch it goes to, set on the answering thread
// for as long as the answer is made, so that no page or cookie of one batch
// ever carries another's path or title. While one is set, place_the_site
// and name_the_course set nothing: a batch opened on it is opened in its
// place, and the process's one place is left alone.
struct site_place {
    std::string base = "/"; // as site_base gives it
    std::string title;      // as name_the_course takes it
};

// While one lives, what its thread makes is made for `place`.
class answering_for {
  public:
    explicit answering_for(const site_place& place);
    answering_for(const answering_for&) = delete;
    answering_for& operator=(const answering_for&) = delete;
    ~answering_for();

  private:
    const site_place* before_;
};

// The place of the answer under way on this thread; null: the process's one.
const site_place* place_answered();
