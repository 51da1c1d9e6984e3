# What `cmake --install` puts in place: the converters and the numera host
# with their manual pages, the pentasolve plug-in with the host library it is
# bound to, and (with BUILD_PYTHON) the Python package and its command, which
# python/CMakeLists.txt installs itself.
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
# A plug-in is loaded by its path, not found by the linker: it goes into a
# folder of the project's own, and so does the host library libnumera_host.so
# that numera and every plug-in are linked with (one copy in the process, so
# that arrays made by the host and by the plug-in share one allocator). The
# library is the project's own, not one for other packages to link with, so
# it stays out of the linker's folders: numera finds it through its run path,
# relative to the program, and a plug-in beside it through $ORIGIN. Both run
# from any prefix, and from a copy of the whole tree.
set(private_libdir ${CMAKE_INSTALL_LIBDIR}/aerosolconv)
file(RELATIVE_PATH bin_to_private /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${private_libdir})
if(TARGET numera_host)
  install(TARGETS numera_host LIBRARY DESTINATION ${private_libdir} COMPONENT programs)
endif()
if(TARGET numera)
  set_target_properties(numera PROPERTIES INSTALL_RPATH "\$ORIGIN/${bin_to_private}")
endif()
if(TARGET pentasolve)
  install(TARGETS pentasolve LIBRARY DESTINATION ${private_libdir} COMPONENT programs)
  set_target_properties(pentasolve PROPERTIES INSTALL_RPATH "\$ORIGIN")
endif()
