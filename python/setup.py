"""Builds the Python module tavrix from the tavrix source tree around this folder.

The compiled part, tavrix._tavrix, is built by the project's own CMake build (python/CMakeLists.txt:
the extension and a position-independent static libtavrix compiled for it), in a folder of
setuptools' build area, and copied where setuptools expects it. So `pip install ./python`
needs nothing built before it, only cmake, a C and C++ compiler and the Python headers
(Debian: cmake ninja-build g++ python3-dev). Offline, with Debian's setuptools:

    python3 -m venv --system-site-packages V && V/bin/pip install --no-build-isolation ./python
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    """The version of project() in the root CMakeLists.txt, the project's one definition."""
    try:
        text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    except FileNotFoundError:
        sys.exit(f"tavrix: {HERE} must be built inside the tavrix source tree (its CMakeLists.txt is missing)")
    match = re.search(r"project\(\s*tavrix\s+VERSION\s+([0-9.]+)", text)
    if match is None:
        sys.exit("tavrix: no project(tavrix VERSION ...) in the root CMakeLists.txt")
    return match.group(1)


class CMakeBuildExt(build_ext):
    """build_ext that builds each extension as a CMake target of the root project."""

    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        if (build_dir / "CMakeCache.txt").exists():
            generator = []  # keep the generator of the existing build folder
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTAVRIX_BUILD_PYTHON=ON",
            "-DTAVRIX_BUILD_TESTS=OFF",
            "-DTAVRIX_BUILD_BENCH=OFF",
            "-DTAVRIX_BUILD_EXAMPLES=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 2, 4))
        build = ["cmake", "--build", str(build_dir), "--target", "tavrix_python", "-j", jobs]
        for command in (configure, build):
            print(" ".join(command), flush=True)
            subprocess.run(command, check=True)
        built = sorted(build_dir.glob("python/_tavrix*.so"))
        if len(built) != 1:
            sys.exit(f"tavrix: expected one _tavrix module in {build_dir / 'python'}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("tavrix._tavrix", sources=[])],
    cmdclass={"build_ext": CMakeBuildExt},
)
