// The event loops of a server: one io_context a thread, each run by its
// own thread alone, so that a connection's handlers run on one thread
// without a strand and a completion never wakes another thread. A
// connection is given to one loop for its whole life.
#ifndef EDITISO_SERVE_LOOPS_H
#define EDITISO_SERVE_LOOPS_H

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace editiso {

class loops {
public:
    // n loops (at least one).
    explicit loops(unsigned n);
    loops(const loops&) = delete;
    loops& operator=(const loops&) = delete;

    // The first loop: where the acceptor, the signals and the stop run.
    boost::asio::io_context& first() { return *all[0]; }
    // The loop for the next connection, in turn. Any thread.
    boost::asio::io_context& next();

    // Runs every loop, the first on the calling thread, until stop().
    void run();
    // Makes run() return once each loop's handler in progress ends. Any
    // thread.
    void stop();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> all;
    std::vector<std::unique_ptr<boost::asio::executor_work_guard<
        boost::asio::io_context::executor_type>>> busy; // each loop runs while it has no work
    std::atomic<unsigned> turn{0};
};

} // namespace editiso

#endif
