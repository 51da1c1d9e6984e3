# `cpack -G DEB` in the build folder: one .deb with the programs, the plug-in
# and the Python package for Debian's python3, installed below /usr. (cpack
# builds every target of the build folder first.)
set(CPACK_PACKAGE_NAME "aerosolconv")
set(CPACK_PACKAGE_VERSION "1.0.0")
set(CPACK_PACKAGE_CONTACT "aerosolconv maintainers <aerosolconv@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Converters of aerosol instrument data files to CSV, with a Python package")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Sizerconv and Mobiconv convert the binary data files of optical and scanning mobility particle\n"
       "sizers (.O30, .S80, .S82, .N10) to CSV; the Python package aerosolconv reads the same files into\n"
       "numpy arrays and pandas data frames; pentasolve is a smoothing-spline plug-in with its numera host.")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Library dependencies of the programs and the extension module from the
# system's shlibs (dpkg-shlibdeps); the Python ones by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BUILD_PYTHON)
  # The aerosolconv command: xarray and netCDF4 for --to netcdf, matplotlib
  # for plots, tqdm for the progress bar; dask.distributed is for those who
  # scale out (the command runs without it).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy, python3-pandas, \
python3-xarray, python3-netcdf4, python3-matplotlib, python3-tqdm")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
endif()
# Only what cmake --install puts in place (not the test frameworks' own
# install rules, if any).
set(CPACK_COMPONENTS_ALL programs python)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
