#!/usr/bin/env bash
# Profiles compression and decompression with perf and splits the codec's time into stages.
#
# Runs tavrix_bench under `perf record --call-graph dwarf` once per direction (-c, then -d), keeps the samples
# taken inside lumo::compress or lumo::decompress, expands every frame of their call chains
# (leaf address and return addresses) into its inline chain with addr2line, and charges each
# sample to the first deciding frame from the outside in: a line of encode_block or
# decode_block (the outermost frame of any inlined code), or a codec function outside them.
# Kernel and libc samples (page faults, memset, memmove) are charged to the codec frame that
# called them. Needs a build with -g and frame pointers; by default it makes one in
# build/bench-prof (Release, -g -fno-omit-frame-pointer). Works on an -fno-inline build too (-b DIR).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
corpus="$root/tests/data/corpus"

usage() {
  cat <<EOF
usage: bench/profile.sh [-b BUILD_DIR] [-n RUNS] [-m RUNS] [-o OUT_DIR] [--top N] [FILE...]

  -b DIR    build with -g and frame pointers (default: build/bench-prof, configured if missing)
  -n N      compress runs per file inside tavrix_bench (default 3)
  -m N      decompress runs per file (default 10; decompression is faster)
  -o DIR    where perf data and the report go (default: build/profile)
  --top N   also list the N hottest source lines (innermost frame) per direction (default 15)
  -F HZ     sampling frequency (default 1000)
  --fp      unwind by frame pointers instead of DWARF (smaller data, but a sample in a leaf
            function or in libc loses its caller, and kernel/libc time then goes uncharged)
  FILE...   inputs (default: every file under tests/data/corpus/ relative to the project root)
EOF
}

build_dir="$root/build/bench-prof"
runs=3
druns=10
out_dir="$root/build/profile"
top=15
freq=1000
callgraph=dwarf
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build_dir=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -m) druns=$2; shift 2 ;;
    -o) out_dir=$2; shift 2 ;;
    --top) top=$2; shift 2 ;;
    -F) freq=$2; shift 2 ;;
    --fp) callgraph=fp; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$corpus" -mindepth 2 -type f | LC_ALL=C sort)
fi
command -v perf >/dev/null || { echo "perf is missing (Debian: linux-perf)" >&2; exit 1; }
command -v addr2line >/dev/null || { echo "addr2line is missing (Debian: binutils)" >&2; exit 1; }

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" >/dev/null
fi
cmake --build "$build_dir" --target tavrix_bench >/dev/null
bin="$build_dir/bench/tavrix_bench"
mkdir -p "$out_dir"
lz="$root/core/compress/lumo/lz"
report="$out_dir/profile.txt"
: >"$report"

for dir in compress decompress; do
  flag=-${dir:0:1}
  n=$runs
  [ "$dir" = compress ] || n=$druns
  data="$out_dir/$dir.data"
  echo "== perf record: tavrix_bench $flag -n $n (${#files[@]} files); load average: $(cut -d ' ' -f 1-3 /proc/loadavg)" >&2
  perf record -q -F "$freq" --call-graph "$callgraph" -o "$data" -- "$bin" "$flag" -n "$n" --no-verify "${files[@]}" >"$out_dir/$dir.bench.txt"

  # One line per sample inside the codec: leaf kind (own, kernel, lib), then the addresses of
  # the binary's frames, outermost first (return addresses minus 1, so that they name the call).
  perf script --no-inline -i "$data" -F ip,sym,dso 2>/dev/null | awk -v want="lumo::$dir" -v name="$(basename "$bin")" '
    function hex2dec(h,    i, n, c) {
      n = 0; h = tolower(h)
      for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)) - 1; n = n * 16 + c }
      return n
    }
    function flush(    i, out) {
      if (nf > 0 && inside) {
        out = kind
        for (i = nf; i >= 1; i--) if (own[i] != "") out = out " " own[i]
        print out
      }
      nf = 0; inside = 0
    }
    /^\t/ {
      nf++
      ip = $1; sym = $2
      dso = $NF; gsub(/[()]/, "", dso)
      mine = dso ~ ("/" name "$")
      if (nf == 1) kind = mine ? "own" : (dso ~ /kernel/ ? "kernel" : "lib")
      own[nf] = ""
      if (mine) own[nf] = sprintf("%x", hex2dec(ip) - (nf == 1 ? 0 : 1))
      if ($2 == want) inside = 1
      next
    }
    { flush() }
    END { flush() }' | sort | uniq -c >"$out_dir/$dir.chains"

  # Inline chains of every address: "addr<TAB>func@file:line|..." innermost first.
  awk '{ for (i = 3; i <= NF; i++) print "0x" $i }' "$out_dir/$dir.chains" | sort -u >"$out_dir/$dir.addrs"
  addr2line -e "$bin" -a -i -f -C <"$out_dir/$dir.addrs" | awk '
    /^0x/ { if (a != "") print a "\t" c; a = $1; sub(/^0x0*/, "", a); c = ""; fn = 1; next }
    fn { f = $0; fn = 0; next }
    { loc = $1; sub(/.*\//, "", loc); c = c (c == "" ? "" : "|") f "@" loc; fn = 1 }
    END { if (a != "") print a "\t" c }' >"$out_dir/$dir.inline"

  awk -F '\t' -v dir="$dir" -v top="$top" -v enc="$lz/lz_encoder.cpp" -v dec="$lz/lz_decoder.cpp" \
    -v lumo="$root/core/compress/lumo/lumo/lumo.cpp" '
    function find(file, pat, from,    i) { for (i = from; i <= nl[file]; i++) if (index(src[file, i], pat) > 0) return i; return 0 }
    function load(file, key,    line, n) { n = 0; while ((getline line < file) > 0) src[key, ++n] = line; nl[key] = n }
    BEGIN {
      load(enc, "enc"); load(dec, "dec"); load(lumo, "lumo")
      e_fn = find("enc", "LzEncoder::encode_block(", 1); e_la = find("enc", "const auto better_at", e_fn)
      e_parse = find("enc", "// ---- Parse", e_fn); e_la2 = find("enc", "if (m && m->len <=", e_parse)
      e_hash = find("enc", "const std::uint32_t hash = hash4", e_parse); e_write = find("enc", "// ---- Write", e_parse)
      e_huff = find("enc", "HuffmanEncoder::build", e_write); e_emit = find("enc", "BitWriter bits(", e_huff)
      d_fn = find("dec", "LzDecoder::decode_block(", 1); d_hdr = find("dec", "BLOCK_HEADER_BYTES) return", d_fn)
      if (!e_fn || !e_la || !e_parse || !e_la2 || !e_hash || !e_write || !e_huff || !e_emit || !d_fn || !d_hdr)
        print "warning: a source marker was not found; line ranges may be off" > "/dev/stderr"
    }
    function enc_stage(l, text) {
      if (l < e_la) return "block setup (item buffer)"
      if (l < e_parse) return "look-ahead"
      if (l < e_write) {
        if (index(text, "find_match(") > 0) return "match finding (find_match)"
        if (l >= e_la2 && l < e_hash) return "look-ahead"
        return "item recording, model updates"
      }
      if (l < e_huff) return "ranking pass (and first-block order)"
      if (l < e_emit) return "Huffman build"
      return "bit emission"
    }
    function dec_stage(l, text) {
      if (l < d_hdr) return "first block: symbol order, rank tables"
      if (text ~ /HuffmanDecoder::build/) return "Huffman table build"
      if (text ~ /copy_match\(/) return "match copies"
      if (text ~ /bits\.|->entry\(|->decode\(|peek\(|consume\(/) return "bit reading, Huffman lookup"
      if (text ~ /promote|table\.|symbol_ranks\[|code < pr|uint32_t code =/) return "rank decoding, promotion"
      if (text ~ /update_|slot_of|pos_at|len_hint_at|len_floor_at|pair_predictor|bucket_context|predictor_context|buckets\[/) return "bucket, predictor: contexts, reads, updates"
      return "item dispatch, literal/pair stores, length arithmetic"
    }
    # The stage of a sample: frames outermost first, each address expanded outermost first.
    function stage(addrs,    i, j, n, m, fr, parts, f, loc, line, file, text) {
      n = split(addrs, a, " ")
      for (i = 1; i <= n; i++) {
        m = split(inl[a[i]], fr, "|")
        for (j = m; j >= 1; j--) {
          split(fr[j], parts, "@"); f = parts[1]; loc = parts[2]
          file = loc; sub(/:.*/, "", file); line = loc; sub(/^[^:]*:/, "", line); sub(/ .*/, "", line); line += 0
          if (f ~ /encode_block/ && file == "lz_encoder.cpp") return enc_stage(line, src["enc", line])
          if (f ~ /decode_block/ && file == "lz_decoder.cpp") return dec_stage(line, src["dec", line])
          if (f ~ /^lumo::(compress|decompress)\(/ && file == "lumo.cpp") {
            text = src["lumo", line]
            if (text ~ /encode_block|decode_block/) continue
            if (text ~ /slide/) return "window slide, rebase"
            if (text ~ /zeroed_buffer|create\(/) return "state and buffer creation"
            if (text ~ /write_all|read/) return "container: source reads, sink appends"
            return "container: other"
          }
          if (f ~ /find_match/) return "match finding (find_match)"
          if (f ~ /LzEncoder::create|LzDecoder::create|zeroed_buffer/) return "state and buffer creation"
          if (f ~ /slide|rebase|clean/) return "window slide, rebase"
          if (f ~ /MemorySource|VectorSink/) return "container: source reads, sink appends"
          if (f ~ /^lumo::/) return "other codec: " f
        }
      }
      return "container: other"
    }
    FILENAME ~ /\.inline$/ { inl[$1] = $2; next }
    {
      nw = split($0, w, " "); cnt = w[1]; kind = w[2]; rest = ""
      for (i = 3; i <= nw; i++) rest = rest (i > 3 ? " " : "") w[i]
      s = stage(rest)
      total += cnt; by[s] += cnt; if (kind != "own") sys[s] += cnt
      # hottest innermost lines, own leaves only
      if (kind == "own" && nw >= 3) {
        split(inl[w[nw]], fr, "|"); f = fr[1]; at = f; sub(/.*@/, "", at); sub(/@[^@]*$/, "", f)
        sub(/[(<].*/, "", f); sub(/.*::/, "", f)
        hot[f "  " at] += cnt
      }
    }
    END {
      printf "%s: %d samples in lumo::%s\n", dir, total, dir
      printf "  %-58s %7s %12s\n", "stage", "share", "of it kernel/libc"
      for (s in by) order[s] = by[s]
      while (1) {
        best = ""; for (s in order) if (best == "" || order[s] > order[best]) best = s
        if (best == "") break
        printf "  %-58s %6.1f%% %11.1f%%\n", best, 100 * by[best] / total, 100 * sys[best] / total
        delete order[best]
      }
      printf "  hottest source lines (innermost frame, own code):\n"
      for (k = 1; k <= top; k++) {
        best = ""; for (s in hot) if (best == "" || hot[s] > hot[best]) best = s
        if (best == "") break
        printf "  %6.1f%%  %s\n", 100 * hot[best] / total, best
        delete hot[best]
      }
      print ""
    }' "$out_dir/$dir.inline" "$out_dir/$dir.chains" | tee -a "$report"
done
echo "report: $report" >&2
