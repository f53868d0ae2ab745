// The thread that follows a parse (side_thread.h).
#include "lumo/lumo/side_thread.h"

namespace lumo {

bool ParseFollower::start(lz::ParsedBlock& parsed, std::function<void(std::uint32_t)> work) {
    stop();
    parsed_ = &parsed;
    work_ = std::move(work);
    failure_ = nullptr;
    try {
        thread_ = std::thread([this] { follow(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ParseFollower::follow() noexcept {
    try {
        std::uint32_t seen = 0;
        for (;;) {
            parsed_->published.wait(seen, std::memory_order_acquire);
            seen = parsed_->published.load(std::memory_order_acquire);
            work_(seen & ~lz::ParsedBlock::PARSE_DONE);
            if (seen & lz::ParsedBlock::PARSE_DONE) return;
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void ParseFollower::finish() {
    if (!thread_.joinable()) return;
    thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ParseFollower::stop() {
    if (!thread_.joinable()) return;
    // A parse that did not end (it threw) never publishes its end: end the follower here. A
    // parse that ended has published it already, and this changes nothing it has read.
    if (!(parsed_->published.load(std::memory_order_acquire) & lz::ParsedBlock::PARSE_DONE)) {
        parsed_->publish(lz::ParsedBlock::PARSE_DONE);
    }
    thread_.join();
    failure_ = nullptr;
}

}  // namespace lumo
