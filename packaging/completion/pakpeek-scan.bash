# bash completion for pakpeek-scan
_pakpeek_scan() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -f|--format)
      mapfile -t COMPREPLY < <(compgen -W 'text json csv sum' -- "$cur")
      return ;;
    --hash)
      # A comma-separated list: complete the name after the last comma.
      local done=${cur%"${cur##*,}"}
      mapfile -t COMPREPLY < <(compgen -P "$done" -W 'sha256 sha512 sha1 md5' -- "${cur##*,}")
      compopt -o nospace 2>/dev/null
      return ;;
    --files-from)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return ;;
    -j|--jobs|--max-depth|--archive-depth|--max-expand|--max-ratio|--max-memory|--password|--exclude|--include|--min-size|--max-size)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-h --help -f --format -j --jobs --window --whole
      --deep --files-from -0 --null -L --follow -x --one-file-system --exclude --include --max-depth
      --min-size --max-size
      -z --archives --archive-depth --password --max-expand --max-ratio --max-memory
      --packed-only --summary --summary-only -l --files-with-matches -q --quiet --hash
      --progress --no-progress -V --version' -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  compopt -o filenames 2>/dev/null
}
complete -F _pakpeek_scan pakpeek-scan
