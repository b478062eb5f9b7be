/*
 * Runs one io_context on each thread; the work guards keep an idle loop from returning, so run()
 * blocks until stop().
 */
#include "loops.h"

#include <thread>

namespace editiso {

namespace net = boost::asio;

loops::loops(unsigned n)
{
    for (unsigned i = 0; i < std::max(1u, n); ++i) {
        all.push_back(std::make_unique<net::io_context>(1)); // run by one thread
        busy.push_back(std::make_unique<net::executor_work_guard<net::io_context::executor_type>>(
            all.back()->get_executor()));
    }
}

net::io_context& loops::next()
{
    // Relaxed order is enough, since only the counter changes: three loops are picked as 0, 1, 2,
    // 0.
    return *all[turn.fetch_add(1, std::memory_order_relaxed) % all.size()];
}

void loops::run()
{
    std::vector<std::thread> threads;
    for (size_t i = 1; i < all.size(); ++i)
        threads.emplace_back([this, i] { all[i]->run(); });
    all[0]->run();
    for (std::thread& t : threads)
        t.join();
}

void loops::stop()
{
    for (auto& l : all)
        l->stop();
}

} // namespace editiso
