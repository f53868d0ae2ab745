// Windows: an output that another program holds open (as a virus scanner or an indexer does)
// when the run renames its new file over it. A helper program (hold_file_windows.cpp) holds
// it without FILE_SHARE_DELETE from before the run starts until a set time after the run
// has closed its temporary file, so the rename meets the held file every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "run_in_folder.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tavrix::test {
namespace {

// Text of some size, so the stream has more than a header; small enough that the run
// reaches its rename within moments of creating its temporary file.
std::string sample_text() {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += "line " + std::to_string(i) + " of a file that someone else holds\n";
    }
    return text;
}

class HeldOutput : public RunInFolder {
protected:
    struct Outcome {
        ProcessResult holder;  // its one line on `out`, and its status
        ProcessResult run;
    };

    // Holds "out" for `hold_ms` from the moment the run has closed its temporary file, and
    // runs `compress in out` meanwhile.
    Outcome compress_while_held(unsigned hold_ms) {
        static std::atomic<int> serial{0};
        const std::string event_name =
            "Local\\tavrix-test-held-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        const HANDLE held = CreateEventW(nullptr, TRUE, FALSE, platform::from_utf8(event_name).c_str());
        if (held == nullptr) {
            ADD_FAILURE() << "CreateEventW failed: " << GetLastError();
            return {};
        }
        Outcome outcome;
        std::atomic<bool> holder_done{false};
        std::thread holder([&] {
            outcome.holder = run_process(TAVRIX_HOLD_FILE_EXE,
                                         {"hold_file", utf8(at("out")), event_name, std::to_string(hold_ms)});
            holder_done = true;
        });
        // The run starts only once the file is held; a holder that failed ends the wait.
        bool holding = false;
        while (!holding && !holder_done) {
            holding = WaitForSingleObject(held, 50) == WAIT_OBJECT_0;
        }
        if (holding) {
            outcome.run = tavrix({"compress", "in", "out"});
        }
        holder.join();
        CloseHandle(held);
        if (!holding) {
            ADD_FAILURE() << "the helper did not hold the file: " << outcome.holder.out << outcome.holder.err;
        }
        return outcome;
    }

    // The milliseconds in the helper's line "<what> after N ms".
    static long long milliseconds_in(const std::string& line) {
        const std::size_t after = line.rfind("after ");
        return after == std::string::npos ? -1 : std::stoll(line.substr(after + 6));
    }
};

// Held for 300 ms: the run waits for the file and then puts its output in place.
TEST_F(HeldOutput, ShortHoldIsWaitedFor) {
    const std::string text = sample_text();
    put("in", text);
    put("out", "the previous output\n");
    const Outcome held = compress_while_held(300);
    // The helper kept the file for its whole 300 ms while the temporary file waited.
    EXPECT_EQ(held.holder.status, 0) << held.holder.out;
    EXPECT_TRUE(held.holder.out.starts_with("released after ")) << held.holder.out;
    EXPECT_EQ(held.run.status, 0) << held.run.err;
    EXPECT_EQ(mask_timing(held.run.out), "Compress Success! took T seconds.\n");
    EXPECT_EQ(held.run.err, "");
    EXPECT_TRUE(file("out") == lumo_compress(text)) << "out is not the compressed input";
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

// Held for 10 s: the run gives up after its retries with the report and status 101; the old
// file is intact and the temporary file is gone, long before the hold ends.
TEST_F(HeldOutput, LongHoldEndsTheRunWithTheOldFileIntact) {
    put("in", sample_text());
    put("out", "the previous output\n");
    const Outcome held = compress_while_held(10'000);
    EXPECT_EQ(held.holder.status, 1) << held.holder.out;
    EXPECT_TRUE(held.holder.out.starts_with("temporary file gone after ")) << held.holder.out;
    // It went only after the retries, not at the first refusal (they last about 2 s).
    EXPECT_GE(milliseconds_in(held.holder.out), 1000) << held.holder.out;
    EXPECT_EQ(held.run.status, 101);
    EXPECT_EQ(held.run.out, "");
    // "Access denied" under wine, a sharing violation on Windows.
    EXPECT_TRUE(held.run.err.starts_with("tavrix: write compressed file error 'out': ")) << held.run.err;
    EXPECT_NE(held.run.err.find("(os error "), std::string::npos) << held.run.err;
    EXPECT_EQ(file("out"), "the previous output\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

}  // namespace
}  // namespace tavrix::test
