"""Builds the extension sorvex._sorvex with the project's CMake (the folder
above this one), so that it links the same library the programs do."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.check_call([
            "cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DSORVEX_PYTHON=ON", "-DSORVEX_BUILD_TESTS=OFF",
            f"-DPYTHON_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_sorvex", "-j", jobs])
        built = next((build / "python" / "sorvex").glob("_sorvex*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("sorvex._sorvex", sources=[])], cmdclass={"build_ext": CMakeBuild})
