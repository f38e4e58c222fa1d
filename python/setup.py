"""Builds the extension tavrin._tavrin with CMake from this repository's own sources.

The top-level project is configured with only the library (static and position-independent,
so the module is one self-contained file) and the module; the version is the CMake
project's. Nothing is downloaded: install with pip's --no-build-isolation.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

REPO = Path(__file__).resolve().parent.parent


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
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tavrin", "-j", jobs], check=True)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("tavrin._tavrin")],
    cmdclass={"build_ext": CMakeBuild},
)
