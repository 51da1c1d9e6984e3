# What `cmake --install` puts in place: the converters, the numera host, the
# pentasolve plug-in and (with BUILD_PYTHON) the Python package, which
# python/CMakeLists.txt installs itself.
include(GNUInstallDirs)
foreach(program Sizerconv Mobiconv numera)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  endif()
endforeach()
if(TARGET pentasolve)
  # A plug-in is loaded by its path, not found by the linker: it goes into
  # a folder of the project's own.
  install(TARGETS pentasolve LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/aerosolconv COMPONENT programs)
endif()
