#!/usr/bin/env bash
# End-to-end check of the Windows tavrix.exe under wine against the native build: the same files and the same console output.
#
# Usage: scripts/e2e-windows.sh [WINDOWS_EXE [NATIVE_EXE]]
# (defaults: build/mingw/src/tavrix.exe and build/release/src/tavrix). Meant to be run by
# scripts/test-windows.sh, which prepares wine; run alone, every start of wine is slower.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win_exe=$(realpath "${1:-build/mingw/src/tavrix.exe}")
native_exe=$(realpath "${2:-build/release/src/tavrix}")
corpus=$root/tests/data/corpus

# Each build works in a folder of its own, on copies of the same inputs, so that every
# file one of them writes can be compared with the other's.
work=$root/build/e2e-windows
rm -rf "$work"
mkdir -p "$work/win" "$work/native" "$work/logs"
cp "$win_exe" "$work/win/tavrix.exe"
# Usage lines name the program after the file it was started as; under this name the
# native build's reports are byte for byte what the Windows build must print.
ln -s "$native_exe" "$work/native/tavrix.exe"
logs=$work/logs

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_win / run_native NAME ARGS...: runs the build in its folder, with relative paths only
# (to Windows, a Unix absolute path names another place), and leaves the two streams in
# logs/NAME.{win,native}.{out,err} and the exit status in logs/NAME.{win,native}.status.
run_win() {
  local name=$1 status=0
  shift
  (cd "$work/win" && "$root/cmake/wine-run.sh" tavrix.exe "$@") </dev/null >"$logs/$name.win.out" 2>"$logs/$name.win.err" || status=$?
  echo "$status" >"$logs/$name.win.status"
}
run_native() {
  local name=$1 status=0
  shift
  (cd "$work/native" && ./tavrix.exe "$@") </dev/null >"$logs/$name.native.out" 2>"$logs/$name.native.err" || status=$?
  echo "$status" >"$logs/$name.native.status"
}

mask_timing() {
  sed -E 's/took [0-9]+(\.[0-9]+)? seconds\./took T seconds./g' "$1"
}

# same_console NAME ARGS...: both builds print the same bytes on both streams (timing
# figures masked) and end with the same status.
same_console() {
  local name=$1
  run_win "$@"
  run_native "$@"
  for stream in out err; do
    if grep -q $'\r' "$logs/$name.win.$stream"; then
      fail "$name: carriage return on std$stream"
    fi
    if ! cmp -s <(mask_timing "$logs/$name.win.$stream") <(mask_timing "$logs/$name.native.$stream"); then
      fail "$name: std$stream differs"
      diff <(mask_timing "$logs/$name.native.$stream") <(mask_timing "$logs/$name.win.$stream") | head -20 >&2 || true
    fi
  done
  if ! cmp -s "$logs/$name.win.status" "$logs/$name.native.status"; then
    fail "$name: status $(cat "$logs/$name.win.status"), native $(cat "$logs/$name.native.status")"
  fi
}

# same_file A B: two files (relative to the work folder) hold the same bytes.
same_file() {
  if ! cmp -s "$work/$1" "$work/$2"; then
    fail "$1 and $2 differ"
  fi
}

# same_output NAME: the file NAME that both builds wrote holds the same bytes.
same_output() {
  same_file "win/$1" "native/$1"
}

# ---- help, version and usage errors -----------------------------------------------------

same_console root_help --help
same_console root_short_help -h
same_console help help
same_console help_encrypt help encrypt
same_console decrypt_help decrypt -h
same_console compress_help compress --help
same_console version --version
same_console short_version -V
same_console encrypt_version encrypt -V
same_console no_arguments
same_console typo compres a b
same_console unknown_word zzz
same_console unknown_short -x
same_console unknown_long compress --bogus a b
same_console missing_output compress a
same_console missing_both encrypt
same_console too_many compress a b c
same_console help_of_unknown help nosuch

# On a console (here a pseudo-terminal from script(1)) the text goes out as UTF-16, which
# the console shows as it is; raw UTF-8 bytes would be read in the console's code page.
if command -v script >/dev/null; then
  (cd "$work/win" && script -qec "$(printf '%q ' "$root/cmake/wine-run.sh" tavrix.exe help compress)" /dev/null) \
    </dev/null >"$logs/console.out" 2>&1 || true
  if ! grep -q "压缩后结果文件" "$logs/console.out"; then
    fail "console: the help does not show its Chinese texts: $(head -c 600 "$logs/console.out" | od -c | head -8)"
  fi
fi

# ---- the operations on generated files --------------------------------------------------

cd "$work/win"
# Text with a non-ASCII name.
cat "$root/README.md" "$root"/src/*.cpp >压缩文件.txt
: >空.bin
# Over 16 MiB, so that the data fills more than one window: text, then data gzip has
# already compressed, then more text, then the start once again (matches from far back).
{
  seq -f '%g: the quick brown fox jumps over the lazy dog, again and again' 1 200000
  seq 1 1200000 | gzip -n -1
  seq -f 'line %g' 1 300000
} >big.tmp
{
  cat big.tmp
  head -c 1000003 big.tmp
} >big.bin
rm big.tmp
if [ "$(stat -c %s big.bin)" -le $((16 * 1024 * 1024)) ]; then
  fail "big.bin is not larger than 16 MiB"
fi
cp 压缩文件.txt 空.bin big.bin "$work/native/"
cd "$work"

password='密钥 pass'
n=0
for input in 压缩文件.txt 空.bin big.bin; do
  n=$((n + 1))
  same_console "compress$n" compress "$input" "输出$n.tvx"
  same_output "输出$n.tvx"
  same_console "decompress$n" decompress "输出$n.tvx" "还原$n"
  same_file "win/还原$n" "win/$input"

  same_console "encrypt$n" encrypt "$input" "加密$n" "$password"
  same_output "加密$n"
  same_console "decrypt$n" decrypt "加密$n" "解密$n" "$password"
  same_file "win/解密$n" "win/$input"

  same_console "encrypt_no_password$n" encrypt "$input" "e$n"
  same_file "win/e$n" "win/输出$n.tvx"
  same_console "decrypt_no_password$n" decrypt "e$n" "d$n"
  same_file "win/d$n" "win/$input"

  # Not a compressed stream (or an empty file): an "Err:" line, status 1, and no file.
  same_console "decompress_foreign$n" decompress "$input" "f$n"
  if [ -e "win/f$n" ] || [ -e "native/f$n" ]; then
    fail "decompress_foreign$n: a failed run left a file"
  fi
done

# Standard output as the output: the data itself on it, the lines on standard error.
same_console to_standard_output decompress 输出1.tvx -

# The same path for input and output.
cp win/压缩文件.txt win/same.txt
cp win/压缩文件.txt native/same.txt
same_console in_place_encrypt encrypt same.txt same.txt "$password"
same_output same.txt
same_console in_place_decrypt decrypt same.txt same.txt "$password"
same_file win/same.txt win/压缩文件.txt

# A writer that keeps the pipe open past the stream does not hold the run: the look for bytes
# after the stream takes only what has arrived. Under wine, standard input from a Unix pipe
# is a handle on which PeekNamedPipe fails; a failure that is not a broken pipe must mean
# "cannot tell", not "data ready" (which a one-byte read would then wait for). The writer
# sleeps for longer than the run may take, so only a run that does not wait ends in time.
mkfifo win/held
(cat win/输出1.tvx && exec sleep 120) >win/held &
writer=$!
held_status=0
(cd win && timeout 60 "$root/cmake/wine-run.sh" tavrix.exe decompress - held.out) <win/held \
  >"$logs/held.out" 2>"$logs/held.err" || held_status=$?
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
if [ "$held_status" != 0 ]; then
  fail "held pipe: status $held_status (124: the run waited for the writer)"
fi
same_file win/held.out win/压缩文件.txt
rm -f win/held

# ---- fatal stops: same output and status; the system's error text is the platform's own ---

fatal_case() {
  local name=$1 message=$2
  shift 2
  run_win "$name" "$@"
  run_native "$name" "$@"
  if ! cmp -s <(mask_timing "$logs/$name.win.out") <(mask_timing "$logs/$name.native.out"); then
    fail "$name: stdout differs"
  fi
  same_file "logs/$name.win.status" "logs/$name.native.status"
  if [ "$(cat "$logs/$name.win.status")" != 101 ]; then
    fail "$name: status $(cat "$logs/$name.win.status"), not 101"
  fi
  # One line, no carriage return, the file, the kind and the system's code and text.
  if ! grep -qE "^tavrix: $message '[^']+': NotFound \(os error [0-9]+: [^"$'\r'"]+\)\$" "$logs/$name.win.err" ||
    [ "$(wc -l <"$logs/$name.win.err")" != 1 ] || grep -q $'\r' "$logs/$name.win.err"; then
    fail "$name: unexpected report: $(od -c "$logs/$name.win.err" | head -5)"
  fi
}
fatal_case missing_input "could't not read file" compress 不存在.txt out
fatal_case missing_folder "write compressed file error" compress 压缩文件.txt nowhere/out
fatal_case missing_folder_encrypt "write encrypt file error" encrypt 压缩文件.txt nowhere/out pw

# ---- corpus files against their recorded compressed size and SHA-256 -------------------

expected=$corpus/EXPECTED.tsv
if [ -f "$expected" ]; then
  for file in canterbury/alice29.txt canterbury/kennedy.xls calgary/pic large/E.coli artificial/random.txt; do
    record=$(awk -F'\t' -v f="$file" '$1 == f { print $4, $5 }' "$expected")
    if [ -z "$record" ]; then
      fail "$file: no record in EXPECTED.tsv"
      continue
    fi
    cat "$corpus/$file" >win/corpus.in
    run_win corpus compress corpus.in corpus.tvx
    actual="$(stat -c %s win/corpus.tvx) $(sha256sum win/corpus.tvx | cut -d' ' -f1)"
    if [ "$actual" != "$record" ]; then
      fail "$file: compressed to $actual, recorded $record"
    fi
  done
else
  fail "no corpus at $corpus"
fi

if [ "$failures" -ne 0 ]; then
  echo "windows end-to-end: $failures failure(s); files in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "windows end-to-end: all checks passed"
