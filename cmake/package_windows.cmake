# The Windows release zip (cpack -G ZIP in a Windows build folder): the
# converters, the numera host with its library, the pentasolve plug-in, the
# README with its documentation pages and the examples, in one folder. The 64-bit build makes
# aerosol-converters-VERSION-win64.zip, the 32-bit one ...-win32.zip.
install(TARGETS Sizerconv Mobiconv numera RUNTIME DESTINATION .)
install(TARGETS numera_host RUNTIME DESTINATION . LIBRARY DESTINATION . ARCHIVE EXCLUDE_FROM_ALL)
install(TARGETS pentasolve RUNTIME DESTINATION . LIBRARY DESTINATION . ARCHIVE EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(package_system win32)
else()
  set(package_system win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME aerosol-converters)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_SYSTEM_NAME ${package_system})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
