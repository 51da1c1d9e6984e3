# LAPACK for the MinGW-w64 build: add_lapack_mingw(NAME SOURCE...) makes the
# link library NAME holding the LAPACK and BLAS routines that SOURCE... call
# (found from their compiled objects' undefined symbols, with everything
# those routines call), built statically by tools/lapack-mingw.sh from
# Debian's lapack source package with the MinGW gfortran compiler.
function(add_lapack_mingw name)
  # The sources are compiled once more on their own, only to read which
  # routines they call (the libraries built from them link the result).
  add_library(${name}_scan OBJECT ${ARGN})
  target_include_directories(${name}_scan PRIVATE ${PROJECT_SOURCE_DIR})
  set(lib ${CMAKE_BINARY_DIR}/lapack/lib${name}.a)
  string(REGEX REPLACE "g\\+\\+(-posix)?$" "gfortran\\1" fortran "${CMAKE_CXX_COMPILER}")
  add_custom_command(OUTPUT ${lib}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/lapack-mingw.sh ${fortran} ${CMAKE_NM} ${CMAKE_AR} ${lib}
            $<TARGET_OBJECTS:${name}_scan>
    DEPENDS ${name}_scan $<TARGET_OBJECTS:${name}_scan> ${PROJECT_SOURCE_DIR}/tools/lapack-mingw.sh
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_build DEPENDS ${lib})
  add_library(${name} STATIC IMPORTED GLOBAL)
  # The Fortran runtime of the routines, linked statically (-static).
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib} INTERFACE_LINK_LIBRARIES "gfortran;quadmath")
  add_dependencies(${name} ${name}_build)
endfunction()
