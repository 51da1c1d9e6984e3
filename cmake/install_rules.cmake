# What `cmake --install` puts in place: the converters and the numera host
# with their manual pages, the pentasolve plug-in and (with BUILD_PYTHON) the
# Python package and its command, which python/CMakeLists.txt installs itself.
include(GNUInstallDirs)
# Each program's manual page lies beside its sources.
set(man_Sizerconv shell/Sizerconv.1)
set(man_Mobiconv mobiconv/Mobiconv.1)
set(man_numera numera/numera.1)
foreach(program Sizerconv Mobiconv numera)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    install(FILES ${PROJECT_SOURCE_DIR}/${man_${program}} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endforeach()
if(TARGET pentasolve)
  # A plug-in is loaded by its path, not found by the linker: it goes into
  # a folder of the project's own.
  install(TARGETS pentasolve LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/aerosolconv COMPONENT programs)
endif()
