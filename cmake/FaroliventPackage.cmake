# Install rules and packages (`cmake --build <dir> --target package`; not part of the CI run).
#
# A folder install holds the app, the input helper beside it, the shared libraries in lib/ and
# the bundle list ".farolivent-files" naming every file, by which the updater recognises the
# folder as the app's own before it replaces or deletes it. The list is written from the same
# names as the install rules below.
#   TGZ  farolivent-<version>-linux-x64.tar.gz: one top folder of that name
#   DEB  the folder as /opt/farolivent, a link /usr/bin/farolivent and a desktop entry
set(fv_bundle_files Farolivent farolivent-input lib/libfarolivent-core.so lib/libfarolivent-app.so)
list(JOIN fv_bundle_files "\n" fv_bundle_lines)
file(WRITE ${CMAKE_BINARY_DIR}/package/.farolivent-files "# Farolivent bundle files v1\n${fv_bundle_lines}\n")

set_target_properties(Farolivent PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
set_target_properties(farolivent-app farolivent-core PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS Farolivent farolivent-input RUNTIME DESTINATION . COMPONENT app)
install(TARGETS farolivent-core farolivent-app LIBRARY DESTINATION lib COMPONENT app)
install(FILES ${CMAKE_BINARY_DIR}/package/.farolivent-files DESTINATION . COMPONENT app)

file(CREATE_LINK /opt/farolivent/Farolivent ${CMAKE_BINARY_DIR}/package/farolivent SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/farolivent DESTINATION /usr/bin COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/farolivent.desktop DESTINATION /usr/share/applications
        COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME farolivent)
set(CPACK_PACKAGE_VENDOR Farolivent)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote desktop for Linux desks")
set(CPACK_PACKAGE_FILE_NAME farolivent-${PROJECT_VERSION}-linux-x64)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Farolivent developers")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME farolivent_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/per_generator.cmake.in ${CMAKE_BINARY_DIR}/package/per_generator.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/per_generator.cmake)
include(CPack)
