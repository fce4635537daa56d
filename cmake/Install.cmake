# What `cmake --install` puts where; the packages are made from the same rules.
include(GNUInstallDirs)

install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QM_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES configs/config.example.yaml DESTINATION ${QM_EXAMPLES_DIR})

if(WIN32)
  install(FILES CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES contrib/windows/quillmark-nightly.xml contrib/windows/README.md
          DESTINATION ${QM_EXAMPLES_DIR}/windows)
else()
  install(FILES ${PROJECT_BINARY_DIR}/docs/quillmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads completions by command name from this folder, on
  # first use, for every prefix in XDG_DATA_DIRS.
  install(FILES contrib/quillmark-completion.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillmark)
  install(DIRECTORY contrib/systemd/ DESTINATION ${QM_EXAMPLES_DIR}/systemd)

  # Debian's layout for the documents of a package: the upstream changelog as
  # changelog.gz and the licence statement as copyright, which points at the
  # system's copy of the licence text.
  qm_gzip(quillmark_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
