#include "watchdog.h"

namespace editiso {

watchdog::watchdog(const boost::asio::any_io_executor& ex, std::function<void()> e)
    : timer(ex), expire(std::move(e))
{
}

void watchdog::set(clock::duration d, const std::shared_ptr<void>& owner)
{
    due = clock::now() + d;
    if (!waiting || due < timer.expiry())
        wait(owner); // a wait in flight ends as cancelled
}

void watchdog::cancel()
{
    clear();
    waiting = false;
    timer.cancel();
}

void watchdog::wait(std::shared_ptr<void> owner)
{
    waiting = true;
    timer.expires_at(due);
    timer.async_wait([this, owner](boost::system::error_code ec) {
        if (ec)
            return; // moved earlier or cancelled: not this wait's to end
        waiting = false;
        if (due == clock::time_point::max())
            return;
        if (clock::now() >= due)
            return expire();
        wait(owner); // the deadline moved later meanwhile
    });
}

} // namespace editiso
