"""Benchmark of the Python module (not a test): run with the Python that has tavrix installed.

    python bench.py [--large FILE] [--files N] [--c-bench PATH]

1. one-shot calls per second on a 1,000-byte input (compress, decompress), against a new
   Compressor per call (what the per-thread contexts save);
2. MB/s of one-shot compress and decompress on a large file, against the C library measured
   by the project's tavrix_bench (build/release/bench/tavrix_bench: median of in-memory calls)
   or else by timing the tavrix program on files;
3. two threads compressing at once against one after the other (the GIL is released);
4. reading N .tvx files with Dask on a LocalCluster of 1 and of 2 worker processes.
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


def median_time(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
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
    c = median_time(lambda: tavrix.compress(data), runs)
    d = median_time(lambda: tavrix.decompress(stream), runs)
    print(f"== {path.name}: {len(data):,} bytes, stream {len(stream):,} bytes (median of {runs})")
    print(f"  Python one-shot: compress {len(data) / c / 1e6:.1f} MB/s, decompress {len(data) / d / 1e6:.1f} MB/s")
    what, text, _ = c_library_rates(path, c_bench, runs)
    if what is None:
        print("  C library: no tavrix_bench or tavrix program found (build the release preset)")
    else:
        print(f"  C library, {what}:")
        print("\n".join("    " + line for line in text.strip().splitlines()))


def two_threads(path):
    data = path.read_bytes()
    inputs = [data, data[::-1]]

    def work(i, results):
        results[i] = tavrix.compress(inputs[i])

    results = [None, None]
    start = time.perf_counter()
    for i in range(2):
        work(i, results)
    serial = time.perf_counter() - start
    start = time.perf_counter()
    threads = [threading.Thread(target=work, args=(i, results)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    parallel = time.perf_counter() - start
    print(f"== two inputs of {len(data):,} bytes compressed one after the other and by two threads at once")
    print(f"  one after the other {serial:.2f} s, two threads {parallel:.2f} s: {serial / parallel:.2f}x")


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
                bag = db.read_text(pattern, compression="tavrix")
                lines = bag.count().compute()  # warm up: imports and first contexts on the workers
                elapsed = median_time(lambda: bag.count().compute(), 3)
                client.close()
            cluster.close()
            print(f"  {workers} worker{'s' if workers > 1 else ' '}: {elapsed:.2f} s, {total / elapsed / 1e6:.1f} MB/s "
                  f"({lines:,} lines)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--large", type=Path, default=CORPUS / "silesia" / "osdb")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--c-bench", default=str(ROOT / "build" / "release" / "bench" / "tavrix_bench"))
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    print(f"tavrix {tavrix.__version__} from {tavrix.__file__}; Python {sys.version.split()[0]}; "
          f"{os.cpu_count()} cores; load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    small_calls()
    large_file(args.large, args.c_bench)
    two_threads(CORPUS / "large" / "bible.txt")
    if not args.skip_dask:
        dask_files(args.files)
    print(f"load at the end {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
