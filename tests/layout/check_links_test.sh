#!/usr/bin/env bash
# scripts/check-links on tiny trees made here: each case writes a README (and a page in docs/)
# with links, then checks the exit status and the lines printed.
set -uo pipefail
check=${1:-"$(dirname "$0")/../../scripts/check-links"}
. "$(dirname "$0")/tree_cases.sh"

# tree DIR: a README showing a picture and linking a page, which links back; both exist.
tree() {
  mkdir -p "$1/docs/pictures"
  : >"$1/docs/pictures/start.png"
  printf '# Fixture\n\n![The start page](docs/pictures/start.png)\nSee [the page](docs/page.md#part).\n' >"$1/README.md"
  printf '# Page\n\nBack to [the README](../README.md) and [a part](#part).\n' >"$1/docs/page.md"
}

case_ every_target_exists 0 "every linked file exists" ":"
case_ missing_picture 1 "README.md:3: docs/pictures/start.png" 'rm docs/pictures/start.png'
case_ missing_page_behind_anchor 1 "README.md:4: docs/page.md#part" 'rm docs/page.md'
case_ page_links_from_its_own_folder 1 "docs/page.md:4: README.md" \
  'printf "Wrongly from the root: [the README](README.md)\n" >>docs/page.md'
case_ bench_readme_is_checked 1 "bench/README.md:1: missing.cpp" \
  'mkdir bench && printf "[x](missing.cpp)\n" >bench/README.md'
case_ addresses_code_and_fences_are_not_files 0 "" \
  'printf "[site](https://example.net/x) [mail](mailto:a@b.c) \`[not](a link)\`\n\`\`\`\n[neither](nothing.md)\n\`\`\`\n" >>README.md'
case_ no_readme 2 "has no README.md" 'rm README.md'

finish
