# The version header the program reads its version from, generated from the
# project version so that no other file spells it out.
configure_file(${PROJECT_SOURCE_DIR}/src/base/version.h.in ${PROJECT_BINARY_DIR}/generated/base/version.h @ONLY)
target_include_directories(qm_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)

# On Windows the same version goes into the program's version resource (file
# and product version, as Explorer shows them), compiled by windres or rc.
if(WIN32)
  enable_language(RC)
  set(QM_VERSION_RESOURCE ${PROJECT_BINARY_DIR}/generated/quillmark.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/quillmark.rc.in ${QM_VERSION_RESOURCE} @ONLY)
endif()
