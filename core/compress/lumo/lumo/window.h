// The window buffer of the stream container (docs/format.md, "Window buffer") and its slide,
// one type for the encoder and the decoder: the history, the data area from WINDOW_START that
// the current window is coded or decoded in, and the slack.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "lumo/lumo/buffer.h"
#include "lumo/lz/lz_format.h"

namespace lumo {

class Window {
public:
    // Large pages (common/zero_pages.h) for the data area from SMALL_PAGE_DATA bytes in, which
    // only a large stream reaches. Where the system gives large pages only on request (Linux's
    // "madvise" mode, common), the start of the data area stays in small pages, so a small
    // input faults in only the few pages it fills, unless expect_large_stream() says otherwise.
    // The history keeps small pages: it is written only by a slide, 16 MiB at once, where the
    // large pages' gain (about 1% of such a stream) is smaller than what fresh large pages cost
    // on a virtual machine that hands free memory back to its host in 2 MiB blocks.
    static constexpr std::size_t SMALL_PAGE_DATA = std::size_t{2} << 20;

    Window() : bytes_(lz::WINDOW_BUFFER_SIZE) {
        bytes_.allow_large_pages(lz::WINDOW_START + SMALL_PAGE_DATA, lz::WINDOW_BUFFER_SIZE);
    }

    // Large pages from the start of the data area on, until the next reset: for a stream that
    // is expected to fill more than its first SMALL_PAGE_DATA bytes (a large first block), before
    // anything is written past WINDOW_START; pages already there keep their size.
    void expect_large_stream() {
        if (large_start_) return;
        bytes_.allow_large_pages(lz::WINDOW_START, lz::DATA_END);
        large_start_ = true;
    }

    // Position 0 of the buffer; the positions the codec state remembers index from here.
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }

    // Slides the window and, with it, the codec state (the encoder's or the decoder's) whose
    // remembered positions index it: the last HISTORY_SIZE bytes of the data area become the
    // history and every position moves down by SLIDE_SHIFT. The data area keeps its bytes until
    // the next fill overwrites them: the bytes past a partial fill are part of the format's
    // buffer discipline.
    template <class State>
    void slide(State& state) {
        std::uint8_t* w = bytes_.get();
        std::memmove(w, w + lz::SLIDE_SHIFT, lz::HISTORY_SIZE);
        state.slide();
        ++slides_;
    }

    // Back to the fresh window, all zeros, for the next stream; false when the system refused
    // to clear the pages. All of it, not just the data a stream filled: a reader may have
    // written past what it gave (a failed read, a decoder's refused block), and whatever lies
    // past the last fill is read by the encoder and must be the zeros of a fresh window.
    [[nodiscard]] bool reset() {
        slides_ = 0;
        const bool cleared = bytes_.clear();
        if (large_start_) {
            bytes_.forbid_large_pages(lz::WINDOW_START, lz::WINDOW_START + SMALL_PAGE_DATA);
            large_start_ = false;
        }
        return cleared;
    }

    // Slides made so far: the data area starts at stream offset slides() * WINDOW_SIZE.
    std::uint64_t slides() const { return slides_; }

private:
    Buffer bytes_;
    std::uint64_t slides_ = 0;
    bool large_start_ = false;  // expect_large_stream() since the last reset
};

}  // namespace lumo
