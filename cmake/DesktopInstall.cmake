# The program as a Linux desktop application: its icon in the hicolor sizes (drawn from one SVG at
# build time), the menu entry, the AppStream metainfo, the `cmake --install` rules and the Debian
# package CPack makes (scripts/package). The icons land in <build>/share/icons as they are installed
# in <prefix>/share/icons, so the program finds them beside its own folder in both places.
include(GNUInstallDirs)

set(VURU_LINUX_ASSETS ${PROJECT_SOURCE_DIR}/desktop/assets/linux)
set(VURU_ICON_NAME vexlin-vuru)
set(VURU_ICON_SVG ${VURU_LINUX_ASSETS}/${VURU_ICON_NAME}.svg)
set(VURU_ICON_SIZES 16 22 24 32 48 64 128 256)
set(VURU_BUILD_ICONS ${CMAKE_BINARY_DIR}/share/icons/hicolor)

find_program(VURU_RSVG_CONVERT rsvg-convert)
if(NOT VURU_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is missing (Debian package librsvg2-bin; scripts/install-deps installs it)")
endif()

set(vuru_icon_outputs)
foreach(size IN LISTS VURU_ICON_SIZES)
  set(png ${VURU_BUILD_ICONS}/${size}x${size}/apps/${VURU_ICON_NAME}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VURU_BUILD_ICONS}/${size}x${size}/apps
    COMMAND ${VURU_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${VURU_ICON_SVG}
    DEPENDS ${VURU_ICON_SVG}
    COMMENT "Drawing the ${size}x${size} program icon"
    VERBATIM)
  list(APPEND vuru_icon_outputs ${png})
endforeach()
set(vuru_scalable_icon ${VURU_BUILD_ICONS}/scalable/apps/${VURU_ICON_NAME}.svg)
add_custom_command(OUTPUT ${vuru_scalable_icon}
  COMMAND ${CMAKE_COMMAND} -E copy ${VURU_ICON_SVG} ${vuru_scalable_icon}
  DEPENDS ${VURU_ICON_SVG}
  VERBATIM)
list(APPEND vuru_icon_outputs ${vuru_scalable_icon})
add_custom_target(vuru_program_icons ALL DEPENDS ${vuru_icon_outputs})
# The program looks for its icon beside its own folder: building it alone draws the icon too.
add_dependencies(vexlin-vuru vuru_program_icons)

install(TARGETS vexlin-vuru RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VURU_LINUX_ASSETS}/vexlin-vuru.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VURU_LINUX_ASSETS}/cn.vexlin.Vuru.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${VURU_BUILD_ICONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Only the program is packaged: the test programs, benchmarks and fuzz replays install nothing.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlin-vuru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VURU_VENDOR_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client that exposes, observes and debugs local HTTP and WebSocket services")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vexlin-vuru)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VURU_VENDOR_NAME}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.${VURU_WEBSITE_DOMAIN}")
# The libraries the program links come from dpkg-shlibdeps; the tray library and libnotify are
# opened at run time, the keyring is a service the program talks to: those three are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libayatana-appindicator3-1, libnotify4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
