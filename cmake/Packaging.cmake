# Debian packages, made with "cpack -G DEB" in the build folder (see the README):
#   mivo-updater           the updater and the event library, in /usr/lib/mivonet, where the
#                          messenger's installation lives
#   mivo-publisher-tools   mivo-package and mivo-update-server, in /usr/bin
include(GNUInstallDirs)
# A private folder of the package, the same on every architecture. On Windows the installation
# is the program folder itself, as it ships beside the messenger (scripts/build-windows.sh zips
# it).
if(WIN32)
    set(mivo_app_dir .)
else()
    set(mivo_app_dir lib/mivonet)
endif()

# The updater and the libraries sit beside the messenger and find each other there.
set_target_properties(updater mivo_gui_events mivo_data mivo_plugin PROPERTIES
    INSTALL_RPATH "$ORIGIN")
install(TARGETS updater RUNTIME DESTINATION ${mivo_app_dir} COMPONENT updater)
# A DLL is a run-time file on Windows; its import library serves only a build against it.
install(TARGETS mivo_gui_events mivo_data mivo_plugin
    LIBRARY DESTINATION ${mivo_app_dir} COMPONENT updater NAMELINK_SKIP
    RUNTIME DESTINATION ${mivo_app_dir} COMPONENT updater
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(WIN32)
    mivo_install_windows_runtime(${mivo_app_dir} updater)
endif()
install(TARGETS mivo-package mivo-update-server
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT publisher)

# What Debian wants beside every package: the copyright file and a compressed change log.
if(NOT WIN32)
    set(mivo_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
    execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
        OUTPUT_FILE ${mivo_changelog})
    foreach(component_package updater:mivo-updater publisher:mivo-publisher-tools)
        string(REPLACE ":" ";" pair ${component_package})
        list(GET pair 0 component)
        list(GET pair 1 package)
        install(FILES packaging/copyright ${mivo_changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    endforeach()
endif()

set(CPACK_PACKAGE_NAME mivo)
set(CPACK_PACKAGE_VENDOR "MivoNet")
set(CPACK_PACKAGE_CONTACT "MivoNet updater maintainers <updater@mivonet.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL updater publisher)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${mivo_app_dir})
set(CPACK_DEBIAN_UPDATER_PACKAGE_NAME mivo-updater)
# Qt loads its platform plug-ins (X11, Wayland) at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_UPDATER_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_COMPONENT_UPDATER_DESCRIPTION
    "Updater of the MivoNet instant messenger and its plug-ins\n"
    "Keeps an installed MivoNet messenger and its plug-ins up to date: asks the\n"
    "update server what is new, shows the change logs, downloads signed packages\n"
    "and installs them with a backup of everything it replaces. Also holds the\n"
    "messenger's GUI event library.")
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_NAME mivo-publisher-tools)
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_PUBLISHER_DESCRIPTION
    "Tools to publish MivoNet updates\n"
    "mivo-package builds update packages from two trees of a component, makes\n"
    "signing keys and signs packages; mivo-update-server answers the updater's\n"
    "queries from a catalogue of signed updates.")
include(CPack)
