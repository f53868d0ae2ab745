// Work on a second thread for the write phase of one block: two parts run at the same time, or
// a thread that follows a parse. Either way an exception thrown on the second thread comes back
// on the caller's thread, and the second thread has ended before the caller goes on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "lumo/lz/lz_encoder.h"

namespace lumo {

// Runs `side` on a second thread and `here` on this one and returns when both have ended. An
// exception from either is thrown again here once both have ended (here's, when both threw).
// Without a thread to be had, side runs here after here.
template <typename Here, typename Side>
void run_beside(Here&& here, Side&& side) {
    std::exception_ptr side_failure;
    std::thread thread;
    try {
        thread = std::thread([&side, &side_failure]() noexcept {
            try {
                side();
            } catch (...) {
                side_failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        here();
        side();
        return;
    }
    try {
        here();
    } catch (...) {
        thread.join();
        throw;
    }
    thread.join();
    if (side_failure) std::rethrow_exception(side_failure);
}

// Follows a parse on a second thread: calls work(n) with every item count that the parse
// publishes (ParsedBlock::published), the last one included, in order; work may read the
// items below n.
class ParseFollower {
public:
    ParseFollower() = default;
    ParseFollower(const ParseFollower&) = delete;
    ParseFollower& operator=(const ParseFollower&) = delete;
    ~ParseFollower() { stop(); }

    // Starts following `parsed`, whose `published` the caller has cleared, before its parse
    // starts. False when no thread could be had (nothing runs then).
    bool start(lz::ParsedBlock& parsed, std::function<void(std::uint32_t)> work);

    // Waits until the work on the parse's last count has ended; the parse must have ended. An
    // exception from the work (which then stops following) is thrown again here.
    void finish();

private:
    void follow() noexcept;
    void stop();

    lz::ParsedBlock* parsed_ = nullptr;
    std::function<void(std::uint32_t)> work_;
    std::thread thread_;
    std::exception_ptr failure_;  // set by the thread, read after joining it
};

}  // namespace lumo
