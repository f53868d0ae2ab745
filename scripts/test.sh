#!/usr/bin/env bash
# Installs what is missing, builds tavrix and runs every test, stage by stage: a Release build
# and its tests (the guides' examples among them), `cmake --install` after the quick start's
# build, an AddressSanitizer + UndefinedBehaviorSanitizer build and its tests, the fuzz
# smoke run (under CI), the Windows cross build and its tests under wine, the release packages
# made from the Release and Windows builds, and the Python module. A stage that fails does not stop the ones
# after it; a stage that needs a build that failed is not run. The last lines are a table of the
# stages with their result and time; the exit status is 0 only when every stage that ran passed
# and none was left out for a failed build.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
names=() results=() times=()
failed=0

# Runs one stage: stage <name> <command...>. Its output goes through as it comes.
stage() {
  local name=$1 start=$SECONDS status
  shift
  echo "== ${name}"
  # Stages are commands or functions whose steps are joined with &&: errexit does not hold
  # inside a function called as an `if` condition.
  "$@"
  status=$?
  names+=("$name")
  times+=($((SECONDS - start)))
  if [ "$status" -eq 0 ]; then
    results+=(pass)
  else
    results+=("FAIL (status ${status})")
    failed=1
    echo "== ${name}: failed with status ${status}" >&2
  fi
  return "$status"
}

# A stage left out because one it needs failed counts as a failure of the run.
skipped() {  # <name> <reason>
  names+=("$1")
  times+=(0)
  results+=("not run: $2")
  failed=1
}

# A stage that this run leaves out on purpose (not a failure).
left_out() {  # <name> <reason>
  names+=("$1")
  times+=(0)
  results+=("left out: $2")
}

build() {  # <preset>
  cmake --preset "$1" -DTAVRIX_WERROR=ON >/dev/null &&
    cmake --build --preset "$1" -j "$jobs"
}

tests() {  # <preset>
  ctest --preset "$1" -j "$jobs"
}

stage "dependencies" scripts/install-deps.sh cmake ninja-build g++ googletest

release_built=0
if stage "release build" build release; then
  release_built=1
  stage "release tests" tests release
else
  skipped "release tests" "release build failed"
fi

# `cmake --install` after only the quick start's build and the README's build command, in a
# build folder of its own (without optimisation: about half a minute), and the README's lines
# that build programs against the installed library.
stage "install" scripts/check-install.sh

if stage "sanitizer build" build asan; then
  stage "sanitizer tests" tests asan
else
  skipped "sanitizer tests" "sanitizer build failed"
fi

# CI also fuzzes each harness for 90 s (about three minutes in all); locally: scripts/fuzz-smoke.sh.
if [ "${CI:-}" = "true" ]; then
  stage "fuzz smoke" scripts/fuzz-smoke.sh
else
  left_out "fuzz smoke" "CI only (scripts/fuzz-smoke.sh)"
fi

windows_built=0
if stage "windows build" scripts/test-windows.sh --build-only; then
  windows_built=1
  # After the Release build: the Windows end-to-end check compares with its binary.
  if [ "$release_built" -eq 1 ]; then
    stage "windows tests (wine)" scripts/test-windows.sh
  else
    skipped "windows tests (wine)" "release build failed"
  fi
else
  skipped "windows tests (wine)" "windows build failed"
fi

# The zip needs the MinGW build, the .deb packages the Release build.
if [ "$release_built" -eq 1 ] && [ "$windows_built" -eq 1 ]; then
  stage "packages" scripts/check-packages.sh
else
  skipped "packages" "a build they package failed"
fi

# The Python module: the pip line in a new virtual environment, the wheel, pytest (about three
# minutes on two cores). It builds the codec itself.
stage "python" scripts/test-python.sh

echo
echo "== summary"
total=0
for i in "${!names[@]}"; do
  printf '%-24s %-44s %4d:%02d\n' "${names[$i]}" "${results[$i]}" $((times[i] / 60)) $((times[i] % 60))
  total=$((total + times[i]))
done
printf '%-24s %-44s %4d:%02d\n' "all" "$([ "$failed" -eq 0 ] && echo pass || echo FAIL)" $((total / 60)) $((total % 60))
echo "exit status ${failed}"
exit "$failed"
