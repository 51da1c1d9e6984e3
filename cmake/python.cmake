# BUILD_PYTHON: the Python package aerosolconv (python/). On by default where
# Debian's /usr/bin/python3 and pybind11 are found. The build always names
# Debian's interpreter, whatever python3 comes first on the PATH, since the
# package is installed for it and uses its numpy and pandas.
#
# Builds with the sanitizers (or the fuzzers) go without it: an extension built
# with AddressSanitizer cannot be loaded into a plain python3.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the package is built for")
set(Python3_EXECUTABLE ${Python_EXECUTABLE} CACHE FILEPATH "The Python interpreter the package is built for")
set(PYBIND11_FINDPYTHON ON CACHE BOOL "pybind11 finds Python with FindPython")
set(python_default OFF)
if(NOT SANITIZE AND NOT BUILD_FUZZERS AND EXISTS ${Python_EXECUTABLE})
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(python_default ON)
  endif()
endif()
option(BUILD_PYTHON "Build the Python package aerosolconv (needs pybind11 and /usr/bin/python3)" ${python_default})
if(BUILD_PYTHON AND (SANITIZE OR BUILD_FUZZERS))
  message(FATAL_ERROR "BUILD_PYTHON cannot be combined with SANITIZE or BUILD_FUZZERS")
endif()
