"""Benchmark of the Python module (not a test): run with the Python that has tavrix installed.

    python bench.py [--large FILE] [--files N] [--c-bench PATH]

1. one-shot calls per second on a 1,000-byte input (compress, decompress), against a new
   Compressor per call (what the per-thread contexts save);
2. MB/s of one-shot compress and decompress on a large file, against the C library measured
   by the project's tavrix_bench (build/release/bench/tavrix_bench: median of in-memory calls)
   or else by timing the tavrix program on files;
3. two threads compressing at once against one after the other (the GIL is released), and a
   Python thread's progress while another compresses;
4. reading N .tvx files with Dask on a LocalCluster of 1 and of 2 worker processes;
5. a Decompressor given a whole stream at once and drained in 8 KiB steps (max_length=8192),
   against lzma's LZMADecompressor drained the same way (--drain-sizes, MiB of output).
MB = 10^6 bytes of uncompressed data. Times are wall clock; see the machine's load (uptime).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import tavrix

os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")  # the workers' preload messages
ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "tests" / "data" / "corpus"


def best_rate(function, seconds=1.0):
    """Calls per second of wall clock and of the process's CPU time (on a loaded machine the
    CPU figure says more): the best of three rounds of about `seconds` each."""
    wall, cpu = [], []
    for _ in range(3):
        calls, start, start_cpu = 0, time.perf_counter(), time.process_time()
        while (elapsed := time.perf_counter() - start) < seconds:
            for _ in range(5):
                function()
            calls += 5
        wall.append(calls / elapsed)
        cpu.append(calls / max(time.process_time() - start_cpu, 1e-9))
    return f"{max(wall):8.0f} per s of wall clock, {max(cpu):8.0f} per CPU second"


def median_time(function, runs, cpu=False):
    """The median wall time of `runs` calls (and with cpu, the median process CPU time too)."""
    times, cpu_times = [], []
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        function()
        times.append(time.perf_counter() - start)
        cpu_times.append(time.process_time() - start_cpu)
    if cpu:
        return statistics.median(times), statistics.median(cpu_times)
    return statistics.median(times)


def small_calls():
    data = (CORPUS / "calgary" / "paper1").read_bytes()[:1000]
    stream = tavrix.compress(data)

    def fresh():
        compressor = tavrix.Compressor()
        return compressor.compress(data) + compressor.flush()

    print("== one-shot calls on a 1,000-byte input (the first 1,000 bytes of calgary/paper1; best of 3)")
    print(f"  tavrix.compress:            {best_rate(lambda: tavrix.compress(data))}")
    print(f"  tavrix.decompress:          {best_rate(lambda: tavrix.decompress(stream))}")
    print(f"  new Compressor per call:    {best_rate(fresh, 0.5)}")
    print(f"  new Decompressor per call:  {best_rate(lambda: tavrix.Decompressor().decompress(stream), 0.5)}")


def c_library_rates(path, c_bench, runs):
    """(compress MB/s, decompress MB/s) of the C library on path: tavrix_bench's median."""
    if c_bench and Path(c_bench).exists():
        out = subprocess.run([c_bench, "-n", str(runs), str(path)], check=True, capture_output=True, text=True).stdout
        # The total line: ... ratio, compress MB/s median/best, decompress MB/s median/best.
        lines = [line for line in out.splitlines() if line.strip()]
        return "tavrix_bench (in memory, median)", out, lines
    program = shutil.which("tavrix") or str(ROOT / "build" / "release" / "src" / "tavrix")
    if not Path(program).exists():
        return None, None, None
    with tempfile.TemporaryDirectory() as tmp:
        tvx, back = Path(tmp) / "f.tvx", Path(tmp) / "f.out"
        size = path.stat().st_size
        c = median_time(lambda: subprocess.run([program, "compress", str(path), str(tvx)], check=True,
                                               capture_output=True), runs)
        d = median_time(lambda: subprocess.run([program, "decompress", str(tvx), str(back)], check=True,
                                               capture_output=True), runs)
    return f"{program} (whole runs on files, median)", f"  compress {size / c / 1e6:.1f} MB/s, decompress {size / d / 1e6:.1f} MB/s", None


def large_file(path, c_bench, runs=3):
    data = path.read_bytes()
    stream = tavrix.compress(data)
    c, c_cpu = median_time(lambda: tavrix.compress(data), runs, cpu=True)
    d, d_cpu = median_time(lambda: tavrix.decompress(stream), runs, cpu=True)
    mb = len(data) / 1e6
    print(f"== {path.name}: {len(data):,} bytes, stream {len(stream):,} bytes (median of {runs})")
    print(f"  Python one-shot: compress {mb / c:.2f} MB/s ({mb / c_cpu:.2f} per CPU second), "
          f"decompress {mb / d:.2f} MB/s ({mb / d_cpu:.2f} per CPU second)")
    what, text, _ = c_library_rates(path, c_bench, runs)
    if what is None:
        print("  C library: no tavrix_bench or tavrix program found (build the release preset)")
    else:
        print(f"  C library, {what}:")
        print("\n".join("    " + line for line in text.strip().splitlines()))


def two_threads(path):
    """Each input through a one-thread Compressor (the encoder's own second thread would blur
    what the GIL release gives)."""
    data = path.read_bytes()
    inputs = [data, data[::-1]]

    def work(i, results):
        compressor = tavrix.Compressor(threads=1)
        results[i] = compressor.compress(inputs[i]) + compressor.flush()

    results = [None, None]
    start, start_cpu = time.perf_counter(), time.process_time()
    for i in range(2):
        work(i, results)
    serial, serial_cpu = time.perf_counter() - start, time.process_time() - start_cpu
    start, start_cpu = time.perf_counter(), time.process_time()
    threads = [threading.Thread(target=work, args=(i, results)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    parallel, parallel_cpu = time.perf_counter() - start, time.process_time() - start_cpu
    print(f"== two inputs of {len(data):,} bytes compressed (Compressor(threads=1)) one after the other "
          "and by two threads at once")
    print(f"  one after the other {serial:.2f} s ({serial_cpu / serial:.2f} CPU seconds per second), "
          f"two threads {parallel:.2f} s ({parallel_cpu / parallel:.2f} CPU seconds per second): "
          f"{serial / parallel:.2f}x")


def gil_released(path):
    """A pure-Python counter thread, alone and while another thread compresses: with the GIL
    held by the codec it would stand still during the call. (Unlike a speed-up, this shows on
    a loaded machine too, where the process may not get a second core.)"""
    data = path.read_bytes()
    state = {"run": True, "count": 0}

    def counter():
        while state["run"]:
            state["count"] += 1

    def counted(seconds=None, work=None):
        state.update(run=True, count=0)
        thread = threading.Thread(target=counter)
        start = time.perf_counter()
        thread.start()
        if work is None:
            time.sleep(seconds)
        else:
            work()
        elapsed = time.perf_counter() - start
        state["run"] = False
        thread.join()
        return state["count"] / elapsed

    def compress():
        compressor = tavrix.Compressor(threads=1)
        compressor.compress(data)
        compressor.flush()

    alone = counted(seconds=1.0)
    during = counted(work=compress)
    print("== the GIL during a call: a Python counter thread's steps per second")
    print(f"  alone {alone:,.0f}; while another thread compresses {len(data):,} bytes {during:,.0f} "
          f"({during / alone:.0%})")


def dask_files(count):
    import dask.bag as db
    from distributed import Client, LocalCluster

    source = (CORPUS / "large" / "bible.txt").read_bytes()
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(count):
            Path(tmp, f"log-{i:02}.txt.tvx").write_bytes(tavrix.compress(source))
        pattern = str(Path(tmp) / "*.tvx")
        total = count * len(source)
        print(f"== Dask: read_text of {count} .tvx files ({total / 1e6:.1f} MB decoded), lines counted")
        for workers in (1, 2):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None, preload=["tavrix"], silence_logs=50)
            with Client(cluster) as client:
                # New keys for every run (a filter of its own): the scheduler may still hold the
                # results of the last run's keys, which would then not be computed again.
                def count(run):
                    bag = db.read_text(pattern, compression="tavrix")
                    return bag.filter(lambda line, run=run: run is not None).count().compute()

                lines = count(0)  # warm-up: the workers' first contexts
                runs = iter(range(1, 4))
                elapsed = median_time(lambda: count(next(runs)), 3)
                client.close()
            cluster.close()
            print(f"  {workers} worker{'s' if workers > 1 else ' '}: {elapsed:.2f} s, {total / elapsed / 1e6:.1f} MB/s "
                  f"({lines:,} lines)")


def drain_input(size):
    """`size` bytes of the corpus's files one after the other (repeated as needed): text,
    binaries and tables, so that the stream is not a run of repeats."""
    files = sorted(path for path in CORPUS.rglob("*") if path.is_file() and path.parent != CORPUS)
    parts, total = [], 0
    while total < size:
        for path in files:
            parts.append(path.read_bytes())
            total += len(parts[-1])
            if total >= size:
                break
    return b"".join(parts)[:size]


def drain(decompressor, stream, step=8192):
    """Gives the whole stream in one call and takes the output `step` bytes a call."""
    out = decompressor.decompress(stream, step)
    total = len(out)
    while not decompressor.eof:
        total += len(decompressor.decompress(b"", step))
    return total


def drain_steps(sizes_mib):
    """Each call after the first gives b"" and asks for 8 KiB: what a file object reading
    small pieces of a stream it was handed whole does. A Decompressor that copied the input
    still waiting at each call would take time growing with the square of the stream."""
    import lzma

    print("== a stream given whole, drained 8 KiB a call (Decompressor.decompress(b\"\", 8192)); "
          "wall seconds, median of 3 (lzma: preset 1)")
    for mib in sizes_mib:
        data = drain_input(mib << 20)
        stream = tavrix.compress(data)
        xz = lzma.compress(data, preset=1)
        mine = median_time(lambda: drain(tavrix.Decompressor(), stream), 3)
        theirs = median_time(lambda: drain(lzma.LZMADecompressor(), xz), 3)
        print(f"  {mib:4} MiB (stream {len(stream) / 2**20:5.1f} MiB, xz {len(xz) / 2**20:5.1f} MiB): "
              f"tavrix {mine:6.2f} s, lzma {theirs:6.2f} s ({mine / theirs:.2f}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--large", type=Path, default=CORPUS / "silesia" / "osdb")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--c-bench", default=str(ROOT / "build" / "release" / "bench" / "tavrix_bench"))
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--drain-sizes", default="13,26,52,105", help="MiB of output, comma-separated; empty: skip")
    parser.add_argument("--only-drain", action="store_true", help="run the drain benchmark alone")
    args = parser.parse_args()
    drain_sizes = [int(size) for size in args.drain_sizes.split(",") if size]
    print(f"tavrix {tavrix.__version__} from {tavrix.__file__}; Python {sys.version.split()[0]}; "
          f"{os.cpu_count()} cores; load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if args.only_drain:
        drain_steps(drain_sizes)
        return
    small_calls()
    large_file(args.large, args.c_bench)
    two_threads(CORPUS / "large" / "bible.txt")
    gil_released(CORPUS / "large" / "bible.txt")
    if not args.skip_dask:
        dask_files(args.files)
    if drain_sizes:
        drain_steps(drain_sizes)
    print(f"load at the end {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
