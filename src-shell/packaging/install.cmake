# The installed application: a private directory with the executable, Bun
# beside it and the resources, a launcher symlink on the search path, a
# desktop entry and icons.
include(GNUInstallDirs)

set(app_dir lib/tessaryn-vanta-desktop)
set(source_root ${PROJECT_SOURCE_DIR}/src-shell)
set(links ${CMAKE_CURRENT_BINARY_DIR}/install-links)

install(TARGETS tessaryn-vanta-desktop RUNTIME DESTINATION ${app_dir})
install(PROGRAMS ${source_root}/binaries/bun-${TESSARYN_TARGET_TRIPLE} DESTINATION ${app_dir} RENAME bun)
install(DIRECTORY ${source_root}/resources/nextjs DESTINATION ${app_dir}/resources USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${source_root}/resources/pseudonymization DESTINATION ${app_dir}/resources
        PATTERN tests EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN .pytest_cache EXCLUDE)
# Debian has no uv: the package carries the offline stand-in, and the
# interpreter is the system's.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/uv-standin DESTINATION ${app_dir}/resources/python RENAME uv)

file(MAKE_DIRECTORY ${links}/bin ${links}/python)
file(CREATE_LINK /usr/bin/python3 ${links}/python/python3 SYMBOLIC)
file(CREATE_LINK ../${app_dir}/tessaryn-vanta-desktop ${links}/bin/tessaryn-vanta-desktop SYMBOLIC)
install(FILES ${links}/python/python3 DESTINATION ${app_dir}/resources/python/bin)
install(FILES ${links}/bin/tessaryn-vanta-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(size 32x32 128x128)
  install(FILES ${source_root}/icons/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TESSARYN_APP_IDENTIFIER}.png)
endforeach()
install(FILES ${source_root}/icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${TESSARYN_APP_IDENTIFIER}.png)
install(FILES ${source_root}/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${TESSARYN_APP_IDENTIFIER}.png)

# The desktop entry names the launcher under the prefix installed to.
set(EXEC "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tessaryn-vanta-desktop")
install(CODE "
  set(EXEC \"${EXEC}\")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${TESSARYN_APP_IDENTIFIER}.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${TESSARYN_APP_IDENTIFIER}.desktop @ONLY)
  file(INSTALL ${CMAKE_CURRENT_BINARY_DIR}/${TESSARYN_APP_IDENTIFIER}.desktop
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaryn-vanta-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessaryn Labs")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessaryn desktop application")
set(CPACK_PACKAGE_DESCRIPTION "Shows the local Tessaryn web app in a native window, with a local\nprivacy engine that pseudonymizes text on this machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaryn Labs <desktop@tessaryn.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-fastapi, python3-uvicorn, python3-packaging")
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)
include(CPack)
