"""Builds cbfconv's extension from the C++ library's own sources.

In the repository the library is the folder beside this one (../cbf, its
endian/ helper inside it); the sdist carries a copy under lib/, made when the sdist
is made, so that it builds anywhere with a C++17 compiler. The version is
the project's, from project() in ../CMakeLists.txt, and in an sdist from its
PKG-INFO.
"""
import os
import re
import shutil
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
IN_TREE = HERE.parent
# The folders of the library that the extension compiles, as they lie in the tree.
LIBRARY_FOLDERS = ("cbf",)
SDIST_LIBRARY = "lib"


def library_root() -> Path:
    """The folder that holds cbf/."""
    for root in (HERE / SDIST_LIBRARY, IN_TREE):
        if (root / "cbf" / "include" / "cbf" / "cbf.h").is_file():
            return root
    raise SystemExit("cbfconv: the C++ library (cbf/) is neither in lib/ nor beside python/")


def library_sources(root: Path) -> list:
    """The library's sources as cbf/CMakeLists.txt lists them, relative to this folder."""
    listing = (root / "cbf" / "CMakeLists.txt").read_text()
    names = re.search(r"set\(cbf_sources\s+([^)]*)\)", listing).group(1).split()
    return [os.path.relpath(root / "cbf" / name, HERE) for name in names]


def project_version() -> str:
    cmake = IN_TREE / "CMakeLists.txt"
    if cmake.is_file() and not (HERE / "PKG-INFO").is_file():
        return re.search(r"project\(cbfconv VERSION ([0-9.]+)", cmake.read_text()).group(1)
    return re.search(r"^Version: (\S+)$", (HERE / "PKG-INFO").read_text(), re.M).group(1)


class LibraryInSdist(sdist):
    """Puts the library's folders, and the licence, into the sdist's tree."""

    def make_release_tree(self, base_dir, files):
        # In the tree the library's sources lie outside this folder
        # (../cbf/...): they go in under lib/ instead.
        super().make_release_tree(base_dir, [name for name in files if not name.startswith("..")])
        root = library_root()
        for folder in LIBRARY_FOLDERS:
            shutil.copytree(root / folder, Path(base_dir) / SDIST_LIBRARY / folder, dirs_exist_ok=True)
        shutil.copy((IN_TREE if root == IN_TREE else HERE) / "LICENSE", Path(base_dir) / "LICENSE")


class CompilerFlags(build_ext):
    """The library's optimisation level (its release build's), per compiler."""

    def build_extensions(self):
        msvc = self.compiler.compiler_type == "msvc"
        for extension in self.extensions:
            extension.extra_compile_args += ["/O2"] if msvc else ["-O3"]
        super().build_extensions()


root = library_root()
extension = Pybind11Extension(
    "cbfconv._cbfconv",
    ["ext/cbfconv_module.cpp"] + library_sources(root),
    # "cbf/format.h" from the top, "endian/le.h" from cbf/, the public API
    # from cbf/include/.
    include_dirs=[os.path.relpath(root / folder, HERE) for folder in (".", "cbf", "cbf/include")],
    cxx_std=17,
)

setup(
    version=project_version(),
    package_dir={"": "src"},
    packages=["cbfconv"],
    package_data={"cbfconv": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"sdist": LibraryInSdist, "build_ext": CompilerFlags},
)
