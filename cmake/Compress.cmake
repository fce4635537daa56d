# qm_gzip(<target> <input> <output>): compresses <input> into <output> at build
# time, the way Debian ships manual pages and changelogs (-9; -n keeps the
# name and time out of the archive so that builds are reproducible).
find_program(QM_GZIP gzip)

function(qm_gzip target input output)
  if(NOT QM_GZIP)
    message(FATAL_ERROR "gzip is needed to compress ${input}")
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${QM_GZIP} -9 -n -c ${input} > ${output}
    DEPENDS ${input}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
