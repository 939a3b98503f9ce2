#include "serve/web/site_place.h"

namespace {

thread_local const site_place* answered = nullptr;

} // namespace

answering_for::answering_for(const site_place& place) : before_(answered) {
    answered = &place;
}

answering_for::~answering_for() {
    answered = before_;
}

const site_place* place_answered() {
    return answered;
}
