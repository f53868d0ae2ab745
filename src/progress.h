// The status line that a long run shows on an interactive console.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// One line on standard error, for example "compress  37%  412 MiB / 1.1 GiB  18.4 MB/s",
// redrawn in place a few times a second. It appears only when standard error is an
// interactive terminal and only once the run has lasted a second, so scripts, pipes and
// quick runs never see it. Nothing calls it per item: the library tells it the count once
// per block (codec_progress), the file source ticks it on each read and the file sink on
// each write, and a tick that comes too early costs one look at the clock.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // `total` is the input's size when known. A disabled progress never prints.
    Progress(std::string_view operation, std::optional<std::uint64_t> total, Clock::time_point start, bool enabled);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    void tick() {
        if (enabled_) {
            tick_slow();
        }
    }

    // The library's progress function (tavrix_progress_fn) over the Progress given as `user`:
    // `done` is the bytes of the input that the codec has coded or decoded. Not the bytes read:
    // compress reads a whole window (16 MiB) before it codes it, so a count of reads would
    // stand at the window's end, and the speed at that of reading, while the window is coded.
    static void codec_progress(void* user, std::uint64_t done, std::uint64_t out);

    // Erases the line, if it is shown, so that the next text starts on a clean line.
    void clear();

    // The status line's text for `done` bytes of `total` after `seconds`.
    static std::string status_line(std::string_view operation, std::uint64_t done,
                                   std::optional<std::uint64_t> total, double seconds);

private:
    void tick_slow();

    std::string operation_;
    std::uint64_t done_ = 0;
    std::optional<std::uint64_t> total_;
    Clock::time_point start_;
    Clock::time_point next_draw_;
    std::uint64_t last_done_ = 0;
    Clock::time_point last_change_;  // when done_ last moved
    bool enabled_;
    std::size_t shown_ = 0;  // characters of the line on the screen, 0 when none
};

// A byte count for people: "512 B", "12 KiB", "412 MiB", "1.1 GiB".
std::string format_bytes(std::uint64_t bytes);

}  // namespace tavrix
