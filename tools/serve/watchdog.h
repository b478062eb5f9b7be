// A deadline for whatever a connection waits for, kept by one timer that
// is moved only when the deadline comes earlier than the timer's: setting
// a later deadline (the next piece of a response, say) is one store, with
// no timer cancelled or system call made.
#ifndef EDITISO_SERVE_WATCHDOG_H
#define EDITISO_SERVE_WATCHDOG_H

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace editiso {

class watchdog {
public:
    using clock = std::chrono::steady_clock;

    // expire runs (on ex) when a deadline set passes before it is set
    // again or cleared.
    watchdog(const boost::asio::any_io_executor& ex, std::function<void()> expire);
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

    // The deadline is now + d; owner is kept alive while the timer waits.
    // Call on ex.
    void set(clock::duration d, const std::shared_ptr<void>& owner);
    // No deadline (the timer, if waiting, ends by itself at its time).
    void clear() { due = clock::time_point::max(); }
    // No deadline and the timer stopped (its owner released).
    void cancel();

private:
    void wait(std::shared_ptr<void> owner);

    boost::asio::steady_timer timer;
    std::function<void()> expire;
    clock::time_point due = clock::time_point::max();
    bool waiting = false; // a wait of timer is in flight
};

} // namespace editiso

#endif
