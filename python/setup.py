"""Builds the extension tavrin._tavrin with CMake from this repository's own sources.

The top-level project is configured with only the libraries (static and position-independent,
so the module is one self-contained file) and the module; the version is the CMake
project's. Nothing is downloaded: install with pip's --no-build-isolation, into a virtual
environment of Debian's own Python (/usr/bin/python3), whose packages the build uses.
"""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

REPO = Path(__file__).resolve().parent.parent

# Debian packages the build imports, and those the package imports at run time.
BUILD_NEEDS = {"wheel": "python3-wheel", "pybind11": "python3-pybind11"}
RUN_NEEDS = {"numpy": "python3-numpy"}


def require_debian_python() -> None:
    """Stops with what to do when this interpreter cannot see Debian's Python packages, as an
    interpreter of pyenv, conda or python.org cannot: pip would otherwise fail with "invalid
    command 'bdist_wheel'" or go looking for numpy on the network."""
    missing = [name for name in {**BUILD_NEEDS, **RUN_NEEDS} if importlib.util.find_spec(name) is None]
    if not missing:
        return
    packages = " ".join(sorted({**BUILD_NEEDS, **RUN_NEEDS}[name] for name in missing))
    sys.exit(
        f"tavrin: {sys.executable} (Python {sys.version.split()[0]}) cannot import {', '.join(missing)}.\n"
        "The build takes them from Debian's packages, which only Debian's own Python sees: make the\n"
        "virtual environment with /usr/bin/python3, whatever python3 comes first on PATH:\n"
        "    /usr/bin/python3 -m venv --system-site-packages .venv\n"
        "    .venv/bin/pip install -v --no-build-isolation ./python\n"
        f"(Missing from Debian's Python too? sudo apt-get install {packages}, or scripts/setup.sh.)"
    )


def project_version() -> str:
    cmake_lists = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Tavrin\s+VERSION\s+([0-9][0-9.]*)", cmake_lists)
    if found is None:
        sys.exit(f"no project version in {REPO / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        module_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(REPO), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTAVRIN_BUILD_APPS=OFF", "-DTAVRIN_BUILD_TESTS=OFF", "-DTAVRIN_BUILD_BENCH=OFF",
            "-DTAVRIN_INSTALL=OFF", "-DTAVRIN_SHARED=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DTAVRIN_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DTAVRIN_PYTHON_MODULE_DIR={module_dir}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        # pip shows this output with -v only (the README's command has it): CMake's "[ 42%]"
        # lines are the build's progress, which takes minutes (Highway compiles each kernel for
        # every x86 target).
        print(f"tavrin: building the extension with CMake in {build_dir}, {jobs} jobs", flush=True)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tavrin", "-j", jobs], check=True)


require_debian_python()
setup(
    version=project_version(),
    ext_modules=[CMakeExtension("tavrin._tavrin")],
    cmdclass={"build_ext": CMakeBuild},
)
