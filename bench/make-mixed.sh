#!/usr/bin/env bash
# Makes a repeatable set of mixed inputs from files that a Debian machine already has: C headers,
# ELF programs, logs, a documentation folder, random bytes and an already-compressed file.
#
# Every file list is sorted (LC_ALL=C) and cut at a byte budget, and every tar is written with
# fixed names, owners and times, so two machines with the same packages installed get the same
# bytes. MANIFEST.tsv beside the files records each file's size and SHA-256: compare it with a
# published one to tell whether a set equals it (the headers, programs and documentation depend
# on the installed packages; the generated files are the same everywhere).
set -euo pipefail

usage() {
  cat <<EOF
usage: bench/make-mixed.sh [options] OUTDIR

Writes into OUTDIR (created if missing; existing set files are replaced):
  headers.tar   regular files under /usr/include, sorted by path, up to --budget bytes
  elf.tar       ELF programs from /usr/bin (files of at most 4 MiB), sorted, up to --budget bytes
  logs.log      the system's logs (/var/log/*.log, apt history and terminal logs), then generated
                syslog/dpkg/web-server lines up to --log-bytes (all generated with --generated-logs
                or when there are no logs)
  docs.tar      /usr/share/doc, sorted (texts, gzipped changelogs, links), up to --budget bytes
  random.bin    --random-bytes of pseudo-random bytes from a fixed key (incompressible)
  elf.tar.xz    elf.tar packed by xz -6 (already-compressed input)
  MANIFEST.tsv  name, bytes, SHA-256, what it is; the same lines are printed on stdout

  --budget N          byte budget of each tar's member files (default 25165824 = 24 MiB)
  --log-bytes N       size of logs.log (default 16777216 = 16 MiB)
  --random-bytes N    size of random.bin (default 8388608 = 8 MiB)
  --generated-logs    logs.log only from the generator: identical on every machine
  -h, --help          this text
EOF
}

budget=$((24 << 20))
log_bytes=$((16 << 20))
random_bytes=$((8 << 20))
system_logs=1
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --budget) budget=$2; shift 2 ;;
    --log-bytes) log_bytes=$2; shift 2 ;;
    --random-bytes) random_bytes=$2; shift 2 ;;
    --generated-logs) system_logs=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) [ -z "$out" ] || { usage >&2; exit 2; }; out=$1; shift ;;
  esac
done
[ -n "$out" ] || { usage >&2; exit 2; }
export LC_ALL=C
mkdir -p "$out"
out=$(cd "$out" && pwd)
lists=$(mktemp -d "${TMPDIR:-/tmp}/make-mixed.XXXXXX")
trap 'rm -rf "$lists"' EXIT

# take BUDGET: reads "size<TAB>path" lines in order, prints the paths while the running total
# stays within BUDGET (a file that would pass it is skipped, smaller later ones still fit).
take() {
  awk -F '\t' -v budget="$1" '{ if (total + $1 <= budget) { total += $1; print $2 } }'
}

# pack TAR ROOT LIST: a tar of the paths in LIST (relative to ROOT) with fixed metadata.
pack() {
  tar -C "$2" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    --format=gnu --no-recursion -cf "$1" -T "$3"
}

# ---- C headers ----
(cd /usr/include && find . -type f -printf '%s\t%P\n' | sort -t "$(printf '\t')" -k2,2) |
  take "$budget" >"$lists/headers"
[ -s "$lists/headers" ] || { echo "no files under /usr/include (Debian: libc6-dev)" >&2; exit 1; }
pack "$out/headers.tar" /usr/include "$lists/headers"

# ---- ELF programs ----
(cd /usr/bin && find . -maxdepth 1 -type f -size -4097k -printf '%s\t%P\n' | sort -t "$(printf '\t')" -k2,2) |
  while IFS=$'\t' read -r size name; do
    if [ "$(head -c 4 "/usr/bin/$name" | od -An -c | tr -d ' ')" = '177ELF' ]; then printf '%s\t%s\n' "$size" "$name"; fi
  done | take "$budget" >"$lists/elf"
pack "$out/elf.tar" /usr/bin "$lists/elf"

# ---- Logs ----
# Generated lines: a Park-Miller generator (products stay below 2^53, so mawk and gawk agree)
# picks hosts, programs, packages, paths and numbers; timestamps advance by a few seconds a line.
gen_logs() {
  awk -v bytes="$1" 'BEGIN {
    x = 20261215
    split("kernel sshd cron systemd dhclient postfix/smtpd nginx dockerd containerd snapd", prog, " ")
    split("libc6 libssl3 zlib1g openssh-server curl git python3.11 perl-base tzdata ca-certificates libxml2 nginx-common", pkg, " ")
    split("/ /index.html /api/v1/items /api/v1/users/login /static/app.js /static/style.css /favicon.ico /robots.txt /search /img/logo.png", url, " ")
    split("GET GET GET GET POST GET HEAD PUT", verb, " ")
    split("200 200 200 200 304 200 404 301 500 200", code, " ")
    split("Started Session 4 of user root.|Stopped target Timers.|Reached target Network.|Finished Daily apt upgrade and clean activities.|Starting Cleanup of Temporary Directories...", msg, "|")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mon, " ")
    t = 0; n = 0
    while (n < bytes) {
      x = (x * 16807) % 2147483647; r = x % 1000
      t += x % 7
      d = int(t / 86400) % 28 + 1; s = t % 86400
      stamp = sprintf("%s %2d %02d:%02d:%02d", mon[int(t / 2419200) % 12 + 1], d, int(s / 3600), int(s / 60) % 60, s % 60)
      iso = sprintf("2026-%02d-%02d %02d:%02d:%02d", int(t / 2419200) % 12 + 1, d, int(s / 3600), int(s / 60) % 60, s % 60)
      x = (x * 16807) % 2147483647; a = x
      if (r < 450) {
        line = sprintf("%s web01 %s[%d]: %d.%d.%d.%d - - \"%s %s HTTP/1.1\" %s %d \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"",
          stamp, "nginx", 900 + a % 8, 10 + a % 3, a % 256, int(a / 256) % 256, int(a / 65536) % 256,
          verb[a % 8 + 1], url[int(a / 8) % 10 + 1], code[int(a / 80) % 10 + 1], int(a / 800) % 60000)
      } else if (r < 700) {
        line = sprintf("%s web01 %s[%d]: %s", stamp, prog[a % 10 + 1], 100 + a % 30000, msg[int(a / 10) % 5 + 1])
      } else if (r < 850) {
        line = sprintf("%s web01 sshd[%d]: Accepted publickey for deploy from 192.168.%d.%d port %d ssh2: ED25519 SHA256:%08x%08x",
          stamp, 2000 + a % 60000, a % 256, int(a / 256) % 256, 32768 + a % 28000, a, int(a / 3))
      } else if (r < 950) {
        st = int(a / 12) % 3
        line = sprintf("%s %s %s:amd64 %d.%d.%d-%d %d.%d.%d-%d", iso, st == 0 ? "status half-configured" : (st == 1 ? "upgrade" : "status installed"),
          pkg[a % 12 + 1], a % 4, int(a / 4) % 20, int(a / 80) % 10, a % 5 + 1, a % 4, int(a / 4) % 20, int(a / 80) % 10 + 1, a % 5 + 1)
      } else {
        line = sprintf("%s web01 kernel: [%d.%06d] EXT4-fs (vda1): mounted filesystem with ordered data mode. Quota mode: none. sector %d",
          stamp, t, a % 1000000, a)
      }
      if (n + length(line) + 1 > bytes) { line = substr(line, 1, bytes - n - 1) }
      print line; n += length(line) + 1
    }
  }'
}
: >"$out/logs.log"
if [ $system_logs -eq 1 ]; then
  for f in /var/log/*.log /var/log/apt/history.log /var/log/apt/term.log; do
    if [ -f "$f" ] && [ -r "$f" ]; then echo "$f"; fi
  done | sort | while read -r f; do cat "$f"; done | head -c "$log_bytes" >>"$out/logs.log" || \
    [ "$(stat -c %s "$out/logs.log")" -eq "$log_bytes" ]  # cat cut off by head once it has enough
fi
system_part=$(stat -c %s "$out/logs.log")
if [ "$system_part" -lt "$log_bytes" ]; then
  gen_logs $((log_bytes - system_part)) >>"$out/logs.log"
fi

# ---- A documentation folder ----
(cd /usr/share/doc && find . \( -type f -o -type l \) -printf '%s\t%P\n' | sort -t "$(printf '\t')" -k2,2) |
  take "$budget" >"$lists/docs"
pack "$out/docs.tar" /usr/share/doc "$lists/docs"

# ---- Incompressible bytes: AES-128-CTR of zeros under a fixed key ----
if command -v openssl >/dev/null; then
  head -c "$random_bytes" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 7461767269782d62656e63682d6d6978 -iv 00000000000000000000000000000000 >"$out/random.bin"
else
  # Slow fallback, another byte stream: the Park-Miller generator, one byte per step.
  awk -v n="$random_bytes" 'BEGIN { x = 42; for (i = 0; i < n; i++) { x = (x * 16807) % 2147483647; printf "%c", x % 256 } }' \
    >"$out/random.bin"
fi

# ---- Already compressed ----
command -v xz >/dev/null || { echo "xz is missing (Debian: xz-utils)" >&2; exit 1; }
xz -6 -T1 -c "$out/elf.tar" >"$out/elf.tar.xz"

# ---- Manifest ----
{
  printf 'name\tbytes\tsha256\twhat\n'
  row() { printf '%s\t%s\t%s\t%s\n' "$1" "$(stat -c %s "$out/$1")" "$(sha256sum "$out/$1" | cut -d ' ' -f 1)" "$2"; }
  row headers.tar "$(wc -l <"$lists/headers") files of /usr/include"
  row elf.tar "$(wc -l <"$lists/elf") ELF files of /usr/bin"
  row logs.log "$system_part bytes of system logs, the rest generated"
  row docs.tar "$(wc -l <"$lists/docs") files and links of /usr/share/doc"
  row random.bin "AES-128-CTR of zeros, fixed key ($(command -v openssl >/dev/null && echo openssl || echo 'awk fallback'))"
  row elf.tar.xz "xz -6 of elf.tar ($(xz --version | head -n 1))"
} >"$out/MANIFEST.tsv"
echo "# $(cat /etc/debian_version 2>/dev/null | sed 's/^/Debian /'); $(date -u '+%Y-%m-%d')" >>"$out/MANIFEST.tsv"
cat "$out/MANIFEST.tsv"
