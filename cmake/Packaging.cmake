# Packages through CPack (`cpack` in the build folder, or scripts/package): a
# Debian package on Linux, the zip of the Windows build (scripts/build-windows)
# on Windows.
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VENDOR "The Quillmark developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign and verify files through a remote signing service")
set(CPACK_PACKAGE_DESCRIPTION
"Quillmark has files signed and verified by a remote signing service and
keeps a local record of the signatures. Only the SM3 digest of a file is
sent, over HTTP or HTTPS, to a cipher service or a signature verification
server; the detached signatures are kept in a local data file, and every
outcome can be sent to a syslog server as a JSON audit message. It signs
or verifies one file, the files of a list or of a directory tree, or
every recorded file, and suits scheduled runs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Only what the install rules list goes into a package, never the source tree.
set(CPACK_SOURCE_GENERATOR "")

set(QM_PACKAGE_MAINTAINER "The Quillmark developers <quillmark@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The zip unpacks into one folder of the same name.
  set(CPACK_PACKAGE_FILE_NAME quillmark-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QM_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The run-time libraries and their versions come from the binary itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # HTTPS needs the system's trusted roots; completion needs bash-completion.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

  # The Debian changelog and lintian's overrides belong to the package, not
  # to `cmake --install`: they are installed only as the component "deb",
  # which CPack adds to all the others.
  set(QM_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(QM_RELEASE_DATE "Thu, 17 Dec 2026 00:00:00 +0000")
  configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
  qm_gzip(quillmark_changelog_debian ${PROJECT_BINARY_DIR}/changelog.Debian ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME quillmark COMPONENT deb EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                   "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
endif()

include(CPack)
