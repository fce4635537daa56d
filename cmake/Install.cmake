# What `cmake --install` puts where; the packages are made from the same rules.
include(GNUInstallDirs)

if(WIN32)
  # One folder a user unpacks anywhere: the program with the DLLs it imports
  # beside it (Windows looks in the program's own folder first, so nothing
  # goes on PATH), the documents, the notices of the libraries linked in,
  # and the Task Scheduler files.
  install(TARGETS quillmark RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md contrib/windows/quillmark.yaml DESTINATION .)
  install(FILES contrib/windows/README.md contrib/windows/quillmark-nightly.xml
          DESTINATION contrib/windows)

  # The DLLs come from the MinGW runtime and the dependency prefix; the ones
  # found nowhere there belong to Windows itself and stay out.
  get_filename_component(qm_compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
  file(GLOB qm_gcc_dirs /usr/lib/gcc/${QM_MINGW_TRIPLET}/*-posix)
  set(QM_WINDOWS_DLL_DIRS ${QM_WINDOWS_PREFIX}/bin /usr/${QM_MINGW_TRIPLET}/bin /usr/${QM_MINGW_TRIPLET}/lib
      ${qm_gcc_dirs} ${qm_compiler_dir} CACHE STRING "Folders the DLLs quillmark.exe imports are taken from")
  # Cross-built, the DLL names are read with MinGW's objdump (natively,
  # CMake's own choice of tool serves).
  set(qm_dll_tool "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_OBJDUMP)
    set(qm_dll_tool "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
  endif()
  install(CODE "${qm_dll_tool}
    file(GET_RUNTIME_DEPENDENCIES EXECUTABLES \"$<TARGET_FILE:quillmark>\"
         RESOLVED_DEPENDENCIES_VAR qm_dlls UNRESOLVED_DEPENDENCIES_VAR qm_system_dlls
         DIRECTORIES ${QM_WINDOWS_DLL_DIRS})
    foreach(qm_dll IN LISTS qm_dlls)
      file(INSTALL \"\${qm_dll}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
      get_filename_component(qm_name \"\${qm_dll}\" NAME)
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${qm_name}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  ")

  # The licence statements of the libraries linked in, as the Debian sources
  # the Windows libraries are built from state them (scripts/build-windows
  # builds from those sources): QM_NOTICES lists name=package pairs.
  set(QM_NOTICES
      OpenSSL=libssl-dev libcurl=libcurl4-openssl-dev RE2=libre2-dev yaml-cpp=libyaml-cpp-dev
      nlohmann-json=nlohmann-json3-dev libgcrypt=libgcrypt-mingw-w64-dev
      libgpg-error=libgpg-error-mingw-w64-dev zlib=zlib1g-dev
      mingw-w64-runtime-and-winpthreads=mingw-w64-x86-64-dev
      gcc-runtime-libstdc++=gcc-mingw-w64-x86-64-posix-runtime
      CACHE STRING "Notices packed with the Windows program, as name=Debian package")
  set(QM_NOTICES_FROM /usr/share/doc CACHE PATH "Folder of the packages' copyright files")
  foreach(notice IN LISTS QM_NOTICES)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${notice}")
    set(from ${QM_NOTICES_FROM}/${CMAKE_MATCH_2}/copyright)
    if(NOT matched OR NOT EXISTS ${from})
      message(FATAL_ERROR "The notice ${notice} has no copyright file ${from}: install the package or change QM_NOTICES")
    endif()
    install(FILES ${from} DESTINATION licenses RENAME ${CMAKE_MATCH_1}.txt)
  endforeach()
else()
  install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(QM_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES configs/config.example.yaml DESTINATION ${QM_EXAMPLES_DIR})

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
