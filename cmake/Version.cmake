# The version header the program reads its version from, generated from the
# project version so that no other file spells it out.
configure_file(${PROJECT_SOURCE_DIR}/src/base/version.h.in ${PROJECT_BINARY_DIR}/generated/base/version.h @ONLY)
target_include_directories(qm_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)
