#!/usr/bin/env bash
# scripts/check-layout on tiny trees made here: each case writes a README with a Layout
# section and a few sources, then checks the exit status and the lines printed.
set -uo pipefail
check=${1:-"$(dirname "$0")/../../scripts/check-layout"}
. "$(dirname "$0")/tree_cases.sh"

# tree DIR: a README whose Layout has base/ below top/, and one source in each.
tree() {
  mkdir -p "$1/src/base" "$1/src/top"
  printf '# Fixture\n\n## Layout\n\n- `base/`: the ground.\n- `top/`: above it.\n\n## Other\n\n- `top/`: not a floor line.\n' >"$1/README.md"
  printf '#pragma once\n#include <string>\n' >"$1/src/base/a.hpp"
  printf '#include "top/b.hpp"\n#include "base/a.hpp"\n' >"$1/src/top/b.cpp"
  : >"$1/src/top/b.hpp"
}

case_ clean_tree 0 "src/ keeps the floors (base top)" ":"
case_ upward_include 1 'src/base/a.hpp:3: #include "top/b.hpp" (base/ includes top/, a floor above it)' \
  'echo "#include \"top/b.hpp\"" >>src/base/a.hpp'
case_ upward_relative_include 1 'src/base/a.cpp:2: #include "../top/b.hpp" (base/ includes top/' \
  'printf "// one\n#include \"../top/b.hpp\"\n" >src/base/a.cpp'
case_ angle_include_upward 1 'src/base/a.hpp:3: #include <top/b.hpp> (base/ includes top/' \
  'echo "#include <top/b.hpp>" >>src/base/a.hpp'
case_ folder_outside_order 1 'src/extra/: folder not in README' \
  'mkdir src/extra && echo "#include \"base/a.hpp\"" >src/extra/c.cpp'
case_ include_outside_order 1 'src/top/b.cpp:3: #include "extra/c.hpp" (extra/ is outside the order' \
  'mkdir src/extra && echo "#include \"extra/c.hpp\"" >>src/top/b.cpp'
case_ library_and_sibling_includes 0 "" \
  'printf "#include <nlohmann/json.hpp>\n#include \"a.hpp\"\n#include \"detail/x.hpp\"\n" >>src/base/a.hpp'
case_ no_layout_section 2 'has no "## Layout" section' \
  'printf "# Fixture\n" >README.md'

# tree DIR: the same floors, top/ with two rooms: high/ uses low/, low/ uses none.
tree() {
  mkdir -p "$1/src/base" "$1/src/top/low" "$1/src/top/high"
  printf '# Fixture\n\n## Layout\n\n- `base/`: the ground.\n- `top/`: above it.\n  - `top/low/`: a room.\n  - `top/high/` (uses `low/`): another.\n\n## Other\n' >"$1/README.md"
  printf '#pragma once\n' >"$1/src/base/a.hpp"
  printf '#pragma once\n#include "base/a.hpp"\n' >"$1/src/top/b.hpp"
  printf '#pragma once\n#include "top/b.hpp"\n' >"$1/src/top/low/l.hpp"
  printf '#include "top/low/l.hpp"\n#include "../b.hpp"\n#include "top/high/h.hpp"\n' >"$1/src/top/high/h.cpp"
  : >"$1/src/top/high/h.hpp"
  printf '#include "top/high/h.hpp"\n#include "top/low/l.hpp"\n' >"$1/src/top/b.cpp"
}

case_ rooms_keep_their_uses 0 "src/ keeps the floors (base top)" ":"
case_ room_includes_a_room_it_does_not_use 1 \
  'src/top/low/l.hpp:3: #include "top/high/h.hpp" (top/low/ includes top/high/, a room it does not use)' \
  'echo "#include \"top/high/h.hpp\"" >>src/top/low/l.hpp'
case_ room_relative_include_of_a_room_it_does_not_use 1 'src/top/low/l.cpp:1: #include "../high/h.hpp" (top/low/' \
  'echo "#include \"../high/h.hpp\"" >src/top/low/l.cpp'
case_ sub_folder_not_in_layout 1 "src/top/other/: sub-folder not in README's Layout" \
  'mkdir src/top/other && echo "#include \"top/b.hpp\"" >src/top/other/o.cpp'
case_ room_uses_a_room_listed_after_it 1 'README Layout: top/low/ uses top/high/, which is not a room listed before it' \
  'sed -i "s|  - \`top/low/\`: a room.|  - \`top/low/\` (uses \`high/\`): a room.|" README.md'
case_ room_named_but_missing 1 'README Layout: top/gone/ is not a folder of src/' \
  'printf "  - \`top/gone/\`: nothing.\n" >>README.md && sed -i "/^## Other/d" README.md'

finish
