# bash completion for quillmark. The package and `cmake --install` put it in
# share/bash-completion/completions/quillmark, where bash-completion loads it
# on first use; otherwise source it from ~/.bashrc. The program itself
# answers: it prints its candidates when its last argument is
# --generate-bash-completion.
_quillmark_complete() {
  local cur words
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  if [[ "$cur" == -* ]]; then
    words=$("${COMP_WORDS[@]:0:$COMP_CWORD}" "$cur" --generate-bash-completion 2>/dev/null)
  else
    words=$("${COMP_WORDS[@]:0:$COMP_CWORD}" --generate-bash-completion 2>/dev/null)
  fi
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
  return 0
}
complete -o bashdefault -o default -F _quillmark_complete quillmark
