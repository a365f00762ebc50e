# Install rules and packages.
#
# Linux: `cmake --install` puts the program, the image inspector, the page (where built) and
# the user tools into bin/, the README and the demo project into share/doc/klangbau/;
# cpack makes a Debian package of the same.  Windows: the program and the
# inspector and the page beside the README, which cpack zips.
include(GNUInstallDirs)

if(WIN32)
  set(klangbau_bin_dir .)
  set(klangbau_doc_dir .)
else()
  set(klangbau_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(klangbau_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS klangbau klangbau-image RUNTIME DESTINATION ${klangbau_bin_dir})
install(FILES README.md DESTINATION ${klangbau_doc_dir})
if(WIN32 AND TARGET klangbau-web)
  install(TARGETS klangbau-web RUNTIME DESTINATION ${klangbau_bin_dir})
endif()
if(NOT WIN32)
  # The local page; the virtual receiver and the demo sounds' generator,
  # with the demo project, let a user try the program without a receiver.
  install(TARGETS virtual_receiver make_demo_sounds RUNTIME DESTINATION ${klangbau_bin_dir})
  if(TARGET klangbau-web)
    install(TARGETS klangbau-web RUNTIME DESTINATION ${klangbau_bin_dir})
  endif()
  install(DIRECTORY examples/demo DESTINATION ${klangbau_doc_dir}/examples)
endif()

set(CPACK_PACKAGE_NAME klangbau)
set(CPACK_PACKAGE_CONTACT "Klangbau developers" CACHE STRING
  "Maintainer named in the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # Depends from the programs' shared libraries, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
