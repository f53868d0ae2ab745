// The block writer (block_writer.h): one write at a time, here or on its own thread.
#include "lumo/lumo/block_writer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "lumo/common/byte_order.h"

namespace lumo {

BlockWriterTestHooks block_writer_test_hooks;

namespace {

// The writes in flight on second threads in this process, all writers together, for fork:
// the fork's preparation waits until there are none and holds `mutex` through the fork, so
// that no write starts meanwhile. A write's start (count and thread) and its end (count) are
// under `mutex`, so a write the preparation waited for has ended, block and record, before the
// child's copy of memory is made.
struct Flights {
    std::mutex mutex;
    std::condition_variable idle;
    unsigned writing = 0;
    // Counted in each child as it starts: a writer whose thread started under another count
    // started it in a parent; that thread is not in this process.
    std::atomic<unsigned> forks{0};
};

Flights& flights() {
    static Flights f;
    return f;
}

#if !defined(_WIN32)
void before_fork() {
    Flights& f = flights();
    std::unique_lock lock(f.mutex);
    if (f.writing > 0 && block_writer_test_hooks.fork_waiting != nullptr) block_writer_test_hooks.fork_waiting();
    f.idle.wait(lock, [&] { return f.writing == 0; });
    lock.release();  // held until after the fork, in both processes
}

void after_fork_in_parent() { flights().mutex.unlock(); }

void after_fork_in_child() {
    Flights& f = flights();
    f.forks.fetch_add(1, std::memory_order_relaxed);
    f.mutex.unlock();
}
#endif

// Registers the fork handlers once, before the first write on a second thread: a process
// that never starts one has nothing for a fork to wait for.
void watch_forks() {
#if !defined(_WIN32)
    static std::once_flag once;
    std::call_once(once, [] {
        flights();  // made before any handler can run
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    });
#endif
}

// Drops a thread handle without joining or detaching it: in a child of a fork, the parent's
// threads are not there to join, and the system may already have reused what their handles
// point to. The handle is only an identifier; nothing is owned by it.
void forget(std::thread&& thread) {
    union Forgotten {
        std::thread thread;
        explicit Forgotten(std::thread&& t) : thread(std::move(t)) {}
        ~Forgotten() {}  // not the thread's destructor, which would end the program
    };
    const Forgotten forgotten(std::move(thread));
    static_cast<void>(forgotten);
}

}  // namespace

BlockWriter::Slot& BlockWriter::slot() {
    if (!slots_[next_]) slots_[next_] = std::make_unique<Slot>();
    return *slots_[next_];
}

void BlockWriter::run(Slot& s) noexcept {
    try {
        s.length = lz::write_block(s.parsed, state_, s.block.get());
        store32_le(s.field.data(), s.length);
    } catch (...) {
        exception_ = std::current_exception();
    }
}

void BlockWriter::run_behind(Slot& s) noexcept {
    if (block_writer_test_hooks.write_started != nullptr) block_writer_test_hooks.write_started();
    run(s);
    Flights& f = flights();
    {
        const std::lock_guard lock(f.mutex);
        --f.writing;
    }
    f.idle.notify_all();
}

void BlockWriter::join() {
    if (!thread_.joinable()) return;
    if (forks_ != flights().forks.load(std::memory_order_relaxed)) {
        // This process is a child of a fork made while the write was in flight: the fork
        // waited for the write, so its record is whole; the thread stayed in the parent.
        forget(std::move(thread_));
        return;
    }
    thread_.join();
}

bool BlockWriter::reset() {
    join();
    exception_ = nullptr;
    running_ = nullptr;
    next_ = 0;
    bool cleared = true;
    for (const std::unique_ptr<Slot>& s : slots_) {
        if (!s) continue;
        s->parsed.count = 0;
        s->parsed.end = 0;
        s->field = {};
        s->length = 0;
        cleared = s->block.clear() && cleared;
    }
    return cleared;
}

std::array<BlockWriter::Record, 2> BlockWriter::wait(std::size_t& count) {
    std::array<Record, 2> records{};
    count = 0;
    if (!thread_.joinable()) return records;
    join();
    Slot* s = std::exchange(running_, nullptr);
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    records[count++] = record_of(*s);
    return records;
}

std::array<BlockWriter::Record, 2> BlockWriter::write(bool background, std::size_t& count) {
    std::array<Record, 2> records = wait(count);
    Slot& s = slot();
    next_ ^= 1;
    if (background) {
        watch_forks();
        Flights& f = flights();
        const std::lock_guard lock(f.mutex);
        try {
            running_ = &s;
            forks_ = f.forks.load(std::memory_order_relaxed);
            ++f.writing;
            thread_ = std::thread([this, &s] { run_behind(s); });
            return records;
        } catch (const std::system_error&) {
            --f.writing;
            running_ = nullptr;  // no thread to be had: write here
        } catch (...) {
            --f.writing;
            running_ = nullptr;
            throw;
        }
    }
    run(s);
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    records[count++] = record_of(s);
    return records;
}

}  // namespace lumo
