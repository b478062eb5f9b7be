// How transient failures of an upstream are retried: a bounded number of
// further attempts, the wait doubling between them.
#ifndef EDITISO_UPSTREAM_RETRY_H
#define EDITISO_UPSTREAM_RETRY_H

#include "fetcher.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace upstream {

class backoff {
public:
    // retries further attempts after the first, waiting first_ms, then
    // twice as long before each next one.
    explicit backoff(unsigned n, unsigned first = 200) : retries(n), first_ms(first) {}

    // Calls attempt() until it answers other than transient or the retries
    // are spent (none while down: the last call's retries were all spent
    // and nothing succeeded since, so that a dead upstream fails each read
    // at once); returns its last answer. *retried (a counter) counts the
    // further attempts made.
    template <class F, class C>
    answer run(F attempt, C* retried)
    {
        answer a = attempt();
        unsigned wait = first_ms;
        for (unsigned i = 0; i < retries && !down && a.what == outcome::transient; ++i, wait *= 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            ++*retried;
            a = attempt();
        }
        down = a.what == outcome::transient;
        return a;
    }

private:
    unsigned retries, first_ms;
    std::atomic<bool> down{false};
};

} // namespace upstream

#endif
