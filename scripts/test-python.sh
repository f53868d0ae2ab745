#!/usr/bin/env bash
# The Python module (python/): installs what it needs from Debian's archive, installs the module
# with the README's line into a new virtual environment that sees the system's packages (pip
# builds the extension from this tree, with no build step before it), makes a wheel, and runs
# the module's pytest tests (python/tests: round trips against the recorded streams, bad input,
# limits, file objects, appending, threads, fsspec, pandas, Dask on a two-worker LocalCluster,
# and the guides' Python examples) with that environment's Python. Offline: pip uses Debian's setuptools and wheel, and no index.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ python3-dev python3-venv python3-pip python3-setuptools \
  python3-wheel python3-pytest python3-fsspec python3-dask python3-distributed python3-pandas

# Debian's Python (the one its python3-* packages belong to), not another python3 on PATH.
python=/usr/bin/python3
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore

echo "== the guides' pip line in build/python-install, making a new virtual environment V there"
# Run as the guides give it (scripts/run_examples.py: ./python is this folder's python/), so a
# guide whose line stops working fails here; the tests below use the environment it made.
"$python" scripts/run_examples.py --context pip --scratch build/python-install --python "$python"
venv=build/python-install/V
rm -rf build/python-venv
ln -s python-install/V build/python-venv  # where the environment used to be

echo "== wheel"
rm -rf build/python-dist
"$venv/bin/pip" wheel --no-build-isolation --no-deps -w build/python-dist ./python
wheels=(build/python-dist/tavrix-*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || { echo "test-python: no wheel in build/python-dist" >&2; exit 1; }
listing=$("$python" -m zipfile -l "${wheels[0]}")
for member in tavrix/__init__.py tavrix/_tavrix.cpython- tavrix/py.typed; do
  grep -q "$member" <<<"$listing" || { echo "test-python: ${wheels[0]} lacks ${member}" >&2; exit 1; }
done
echo "${wheels[0]}"

echo "== import from the environment"
# From outside the tree, so that python/tavrix (without its compiled part) is not what is found.
(cd / && "$OLDPWD/$venv/bin/python" -c 'import tavrix, sys; print("tavrix", tavrix.__version__, "from", tavrix.__file__); sys.exit(tavrix.decompress(tavrix.compress(b"ok")) != b"ok")')

echo "== pytest"
# -P: the current folder is not put on sys.path; the tests import the installed module.
"$venv/bin/python" -P -m pytest -q -p no:cacheprovider python/tests
