# The installed form: `cmake --install` (prefix /usr/local unless told otherwise) puts
# the executable in bin/, its modules in lib/orvane-kestrune/, the desktop entry in
# share/applications/ and the icons in share/icons/hicolor/; CPack makes a Debian
# package of the same files under /usr.
include(GNUInstallDirs)

set(OVK_PRODUCT_NAME "Orvane Kestrune")
set(OVK_APP_ID "com.pexmoor.orvanekestrune")

install(TARGETS orvane-kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules the program opens on first use (the remote places, the keyring), from
# ../lib/orvane-kestrune beside its own folder (base/shared_module.hpp): a fixed folder,
# whatever the distribution's library folder is called.
install(TARGETS ovk_places_module ovk_keyring_module LIBRARY DESTINATION lib/orvane-kestrune)

configure_file(${CMAKE_SOURCE_DIR}/icons/${OVK_APP_ID}.desktop.in ${CMAKE_BINARY_DIR}/${OVK_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${OVK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${OVK_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-kestrune)
set(CPACK_PACKAGE_VENDOR "Pexmoor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Kestrune developers <noreply@pexmoor.invalid>")
# The libraries the executable and its modules link decide the package's dependencies;
# those the program opens itself when it first needs them (the rare zip codecs' libbz2,
# liblzma, libzstd and libarchive, ICU's case mapping, and GIO in libglib2.0-0 for the
# desktop facilities) are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13, libbz2-1.0, liblzma5, libzstd1, libicu72, libglib2.0-0")
include(CPack)
