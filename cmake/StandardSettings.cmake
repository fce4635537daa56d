# Warning and sanitizer settings as INTERFACE targets: product and test code link them.
add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE -Wall -Wextra)
if(QM_WERROR)
  target_compile_options(qm_warnings INTERFACE -Werror)
endif()

add_library(qm_sanitizers INTERFACE)
if(QM_SANITIZE)
  target_compile_options(qm_sanitizers INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qm_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Every target of the project links both.
add_library(qm_settings INTERFACE)
target_link_libraries(qm_settings INTERFACE qm_warnings qm_sanitizers)
