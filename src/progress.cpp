// The console status line: when to draw it, what it says, how it is erased.
#include "progress.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <new>
#include <string>

#include "concat.h"
#include "platform.h"

namespace tavrix {
namespace {

// Nothing is shown before the run has lasted this long, and then at most this often.
constexpr auto FIRST_DRAW = std::chrono::seconds(1);
constexpr auto REDRAW = std::chrono::milliseconds(200);

// `value` with one decimal.
std::string one_decimal(double value) {
    std::array<char, 64> text{};
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("?");
}

}  // namespace

Progress::Progress(std::string_view operation, std::optional<std::uint64_t> total, Clock::time_point start,
                   bool enabled)
    : operation_(operation), total_(total), start_(start), next_draw_(start + FIRST_DRAW), last_change_(start),
      enabled_(enabled) {}

void Progress::codec_progress(void* user, std::uint64_t done, std::uint64_t /*out*/) {
    auto& progress = *static_cast<Progress*>(user);
    progress.done_ = done;
    progress.tick();
}

void Progress::tick_slow() {
    const Clock::time_point now = Clock::now();
    // The speed is that of the moment the count last moved: it moves a block (some hundreds
    // of KiB) at a time, and a speed measured between two blocks would sink and jump back
    // with every one of them.
    if (done_ != last_done_) {
        last_done_ = done_;
        last_change_ = now;
    }
    if (now < next_draw_) {
        return;
    }
    next_draw_ = now + REDRAW;
    const double seconds = std::chrono::duration<double>(last_change_ - start_).count();
    std::string line = status_line(operation_, last_done_, total_, seconds);
    const std::size_t length = line.size();
    // Blanks over whatever a longer line before left on the screen.
    if (length < shown_) {
        line.append(shown_ - length, ' ');
    }
    platform::write_stderr(concat("\r", line));
    shown_ = length > shown_ ? length : shown_;
}

void Progress::clear() {
    if (shown_ == 0) {
        return;
    }
    const std::size_t width = shown_;
    shown_ = 0;
    // Carriage return and blanks work on every console; no escape sequences needed. This
    // also runs while an out-of-memory stop unwinds: if even these few bytes cannot be
    // allocated, the line stays on the screen rather than the process aborting.
    try {
        platform::write_stderr(concat("\r", std::string(width, ' '), "\r"));
    } catch (const std::bad_alloc&) {
    }
}

std::string Progress::status_line(std::string_view operation, std::uint64_t done, std::optional<std::uint64_t> total,
                                  double seconds) {
    std::string line;
    if (total && *total > 0) {
        const std::uint64_t percent = done >= *total ? 100 : done * 100 / *total;
        line = concat(operation, "  ", std::to_string(percent), "%  ", format_bytes(done), " / ", format_bytes(*total));
    } else {
        line = concat(operation, "  ", format_bytes(done));
    }
    if (seconds > 0 && done > 0) {
        line = concat(line, "  ", one_decimal(static_cast<double>(done) / seconds / 1e6), " MB/s");
    }
    return line;
}

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    constexpr std::uint64_t MIB = KIB * 1024;
    constexpr std::uint64_t GIB = MIB * 1024;
    if (bytes < KIB) {
        return concat(std::to_string(bytes), " B");
    }
    if (bytes < MIB) {
        return concat(std::to_string(bytes / KIB), " KiB");
    }
    if (bytes < GIB) {
        return concat(std::to_string(bytes / MIB), " MiB");
    }
    return concat(one_decimal(static_cast<double>(bytes) / static_cast<double>(GIB)), " GiB");
}

}  // namespace tavrix
