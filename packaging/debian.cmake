# The Debian package that scripts/package makes with CPack: what
# `cmake --install` puts under /usr, with the copyright file and the
# changelog in /usr/share/doc/stashwell. The libraries it needs are found by
# dpkg-shlibdeps from the program and its engine's module; only what they
# load by name, and no linker sees, is written here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stashwell)
set(CPACK_PACKAGE_VENDOR "Stashwell developers")
set(CPACK_PACKAGE_CONTACT "Stashwell developers <dev@stashwell.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard history manager")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${STASHWELL_UPDATE_SERVER}")
# The synopsis is the summary above; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Stashwell watches the clipboard and keeps everything that is copied (text,
web pages, formatted text, images and file lists) in a local history that
can be filtered, previewed, edited and pasted again, on X11 and on Wayland
desktops with the data-control protocol.

Clips are kept in categories, each one a database of its own; global
hotkeys paste the newest clip or a clip of the user's choice; a command
line serves scripts, pickers and key bindings.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded or started by name: the SVG plugins that draw the program's icons;
# the Qt plugin for Wayland windows, the translations of Qt's own dialogs,
# and xdg-open, which hands a link to the browser and a downloaded update to
# the package installer.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n, xdg-utils")
# Files 0644 and folders 0755 whatever the umask of the machine building.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package's documents, compressed as Debian's tools do (no name or time
# in the gzip header, so the package is the same from the same tree).
set(doc_dir ${CMAKE_BINARY_DIR}/debian-doc)
foreach(doc changelog stashwell.1)
  add_custom_command(OUTPUT ${doc_dir}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/${doc} > ${doc_dir}/${doc}.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${doc}
    VERBATIM)
endforeach()
add_custom_target(debian_doc ALL DEPENDS ${doc_dir}/changelog.gz ${doc_dir}/stashwell.1.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${doc_dir}/changelog.gz
  DESTINATION share/doc/stashwell COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${doc_dir}/stashwell.1.gz DESTINATION share/man/man1 COMPONENT debian EXCLUDE_FROM_ALL)

# Everything `cmake --install` puts, and the documents, in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)

include(CPack)
