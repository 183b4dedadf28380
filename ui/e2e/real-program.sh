#!/usr/bin/env bash
# Drives the real launcher (built with the web UI embedded, -DUI=ON) in its own X server and
# session bus with a fresh HOME: waits for the main window, takes screenshots, leaves the
# welcome screen (the start page's text drawn in Inter), opens the profiles page with Ctrl+2 and
# flips "Discord Presence" in the settings dialog, flips it back and closes the dialog at once,
# then checks the settings file after each; then opens the profile that real-world-fixtures.mjs
# left as a legacy "profiles.json" (a picture, worlds, screenshots, a log, a server list), looks
# at its picture in the page's header, shows its Worlds tab with the servers pinged (a status
# server on 127.0.0.1 and a dead port) and uploads its log to the paste service that the
# endpoint file points at;
# then creates a profile through the new-profile dialog against a version service on 127.0.0.1
# and checks that "Create Profile" lands on that profile's page; then, against Modrinth and
# CurseForge fakes (tdx_content_fakes), searches resource packs on the Mods page with the imported
# profile as target, opens the first hit's version list (the sidebar's game version alone until
# "Show All Versions"), installs one (its toasts close in their time), opens its project page (a
# body with hostile markup) and the profile's Resource Packs tab; then chooses a ".mrpack" it
# makes through "From a file" (GTK's file dialog), screenshots the review, imports it and has the
# never-played profile's export as ".mrpack" refused, naming the mod no platform delivers;
# signed in against
# the account fakes, adds and applies skins (the applied card marked, a second apply sending
# nothing, the toasts closed in their time) and reads the start page's changelog from the moved launcher API;
# checks the launcher log; then, started again on a fresh HOME with two profiles
# (sync-fixtures.mjs), creates a sync pack from one profile's page, shares the other's worlds with
# it (both cards' pictures drawn with the web host refused, the account pack in English), adds the
# fake's mod and resolves it; then, with the Mods page's results kept, a profile's "Add Mods"
# lists its results at once and the start page counts the mod installed from there; last, again on
# a fresh HOME, picks blocks as a profile's icon in the new-profile dialog and on its page with
# every outside host refused, and has the icon picker refuse an address the window's picture
# policy refuses. Then a player's journeys, each on a fresh HOME (journeys.sh): Play on the start
# page to a running game and Stop, a game that crashes, a modpack installed, played and switched
# to its older version, the browser sign-in, and a start handed over by the front program.
#
#   ui/e2e/real-program.sh <launcher binary> <screenshot folder> <content fakes binary> [<front program>]
#   TDX_REAL_ONLY=<stage>[,<stage>...] ui/e2e/real-program.sh ...   (those stages alone)
#     stages: main (the pages, imported and created profiles, content, packs, the signed-in
#     pages), sync (the sync pack and drawer stages), icons (the block icons), play, crash,
#     modpack, sign-in, hand-over; all of them when unset
#   TDX_REAL_LIMIT=<seconds>   the run's limit instead of its stages' budgets (real_limit)
#
# Clicks go to the centres that e2e/targets.mjs measures on the same built pages (ui/dist) in
# headless chromium at the main window's 1280 × 800; the X server's screen is exactly that size
# and, without a window manager, the undecorated window sits at 0,0. Needs xvfb-run,
# dbus-run-session, xdotool and ImageMagick's import (scripts/setup installs them).
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  [ -n "${TDX_TRACE:-}" ] && set -x
  bin=$1 out=$2 root=$3 fakes=$4 front=$5
  # The launcher folder is the one data folder holding "logs/launcher.log".
  log_file() { compgen -G "$XDG_DATA_HOME/*/logs/launcher.log" | head -n1; }
  config_file() { local l; l=$(log_file) && [ -n "$l" ] && echo "$(dirname "$(dirname "$l")")/launcher_config.json"; }
  failures=0
  rm -f "$out"/stacks-*.txt "$out"/99-not-drawn-*.png # an earlier run's
  fail() { echo "FAIL $*"; failures=$((failures + 1)); }
  ok() { echo "ok   $*"; }
  shot() { import -window root "$out/$1.png"; echo "     screenshot $out/$1.png"; }
  target() { awk -v n="$1" '$1 == n { print $2, $3 }' "$root/targets"; } # name from targets.mjs
  # A control is drawn when the 40 × 20 box at its centre or the box where it shows ink (its
  # text, else its own box, as targets.mjs measured it) is not one flat colour (the page behind
  # it, a loading text elsewhere); the dialogs cover the falling snow.
  box() { echo "40x20+$(($1 - 20))+$(($2 - 10))"; } # the 40 × 20 box at x, y as ImageMagick's crop
  drawn_in() { # a look at the screen, then crop geometries: one of them is not one flat colour
    local look=$1 g
    shift
    for g in "$@"; do
      convert "$look" -crop "$g" +repage -colorspace gray -format '%[fx:standard_deviation]' info: |
        awk '{ exit !($1 > 0.1) }' && return 0
    done
    return 1
  }
  ink_of() { # the ink box of targets.mjs as a crop, cut to the screen
    awk -v n="$1" '$1 == n && NF == 7 {
      x = $4; y = $5; w = $6; h = $7
      if (x < 0) { w += x; x = 0 }
      if (y < 0) { h += y; y = 0 }
      if (w > 0 && h > 0) print w "x" h "+" x "+" y
      exit
    }' "$root/targets"
  }
  drawn() {
    local x y
    read -r x y < <(target "$1")
    # shellcheck disable=SC2046 # the ink box is one word or none
    import -window root "$root/look.png" && drawn_in "$root/look.png" "$(box "$x" "$y")" $(ink_of "$1")
  }
  # Moves the pointer to x, y and waits until it is there. xdotool's --sync waits for the pointer
  # to leave the place it has: asked for that same place, it waited 15 s before going on.
  point() {
    [ "$(xdotool getmouselocation | awk '{ sub(/x:/, "", $1); sub(/y:/, "", $2); print $1, $2 }')" = "$1 $2" ] ||
      xdotool mousemove --sync "$1" "$2" || fail "xdotool did not move the pointer to $1, $2"
  }
  # The threads of the launcher and of its children (the page's web process among them), beside
  # the screenshots: how a launcher whose control never drew was stuck.
  stacks() {
    local p
    command -v gdb >/dev/null || return 0
    for p in $pid $(pgrep -P "$pid"); do
      { tr '\0' ' ' <"/proc/$p/cmdline"; echo; gdb -p "$p" -batch -ex "thread apply all bt"; } >"$out/stacks-$p.txt" 2>&1 || true
    done
    xwininfo -root -tree >"$out/stacks-windows.txt" 2>&1 || true
    echo "     the threads of the launcher $pid and its children, and the X windows: $out/stacks-*.txt"
  }
  # An accent button (a dialog's "Next") is enabled when the patch left of its words shows the
  # accent's red (or its hover's), not the half of it that a disabled button shows: "Next" waits
  # for the version list, and for the loader's builds with the newest picked.
  enabled_accent() {
    local x y
    read -r x y < <(awk -v n="$1" '$1 == n && NF == 7 { print $4 - 6, $3 - 2; exit }' "$root/targets")
    import -window root png:- | convert - -crop "4x4+$x+$y" +repage -format '%[fx:int(255 * mean.r)]' info: |
      awk '{ exit !($1 > 170) }'
  }
  # Waits until the control is drawn (60 s at most: the bound only turns a hang into a failure),
  # then clicks its centre. A control never drawn is a failure and is not clicked: the click would
  # land on whatever lies there instead. The later clicks of that launcher then fail at once.
  lost=
  click() {
    local x y
    if [ -n "$lost" ] && [ "$lost" = "${pid:-}" ]; then fail "$1 not clicked: a control before it was never drawn"; return 0; fi
    if ! wait_for 60 drawn "$1"; then
      fail "$1 was not drawn at $(target "$1" | head -n1) within 60 s; not clicked"
      import -window root "$out/99-not-drawn-$1.png" && echo "     screenshot $out/99-not-drawn-$1.png"
      [ -n "${pid:-}" ] && stacks
      lost=${pid:-}
      return 0
    fi
    read -r x y < <(target "$1")
    point "$x" "$y"
    xdotool click 1 || fail "xdotool did not click $1"
  }
  logged() { local l; l=$(log_file) && [ -n "$l" ] && grep -qF "$1" "$l"; } # looks again for the log each time
  # The start page's featured server is pinged where the endpoint file puts it (the fixtures'
  # status server on 127.0.0.1): no DNS lookup of its real name.
  featured_server_local() { # launcher log
    if grep -q "SRV lookup for: _minecraft._tcp.play.rivedovuzod.com" "$1"; then fail "the featured server was looked up by DNS"
    elif grep -q "The featured server play.rivedovuzod.com is reached at 127.0.0.1:" "$1"; then ok "the featured server was pinged on 127.0.0.1, without a DNS lookup"
    else ok "the featured server was not pinged (the start page was not shown)"; fi
  }
  # The toasts the page noted in the launcher log after line $1 ("[toast] <kind> <id> (<time>): <text>"
  # and "[toast] closed <id>") that have not closed.
  toasts_open() {
    tail -n +"$(($1 + 1))" "$(log_file)" | awk '/\[toast\] / {
      s = $0; sub(/.*\[toast\] /, "", s); split(s, w, " ")
      if (w[1] == "closed") delete open[w[2]]; else open[w[2]] = s
    } END { for (k in open) print open[k] }'
  }
  no_toast_open() { [ -z "$(toasts_open "$1")" ]; }
  # The longest a toast shown after line $1 stayed, by the launcher log's clock: from the line
  # that gave it its time to its "closed".
  longest_stay() {
    tail -n +"$(($1 + 1))" "$(log_file)" | awk '/\[toast\] / {
      split($2, t, ":"); ms = (t[1] * 3600 + t[2] * 60 + t[3]) * 1000
      s = $0; sub(/.*\[toast\] /, "", s); split(s, w, " ")
      if (w[1] == "closed") { if (w[2] in from && ms - from[w[2]] > most) most = ms - from[w[2]] } else from[w[2]] = ms
    } END { printf "%d", most }'
  }
  # Every toast shown after line $1 closes by itself within its time. The pointer is moved off
  # the toasts first: a toast under the pointer waits for it to leave. The check waits until none
  # is open, for at most 60 s past the longest time noted: a toast's timer runs late on a busy
  # machine, and the bound only tells a toast that never closes.
  check_toasts() { # mark, what
    local longest open closed
    point 640 120
    longest=$(tail -n +"$(($1 + 1))" "$(log_file)" | sed -n 's/.*\[toast\] [a-z]* [^ ]* (\([0-9]*\) ms).*/\1/p' | sort -n | tail -n1)
    longest=${longest:-0}
    wait_for $((longest / 1000 + 60)) no_toast_open "$1" || true
    open=$(toasts_open "$1")
    closed=$(tail -n +"$(($1 + 1))" "$(log_file)" | grep -c '\[toast\] closed' || true)
    if [ -z "$open" ]; then ok "$2: every toast closed by itself ($closed closed, the longest time $longest ms; the longest stay $(longest_stay "$1") ms)"
    else fail "$2: toasts still shown $((longest / 1000 + 60)) s after they opened: $(printf '%s' "$open" | tr '\n' ';')"; fi
  }
  wait_for() { # seconds, command...
    local limit=$1; shift
    local end=$((SECONDS + limit))
    while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.5; done
    return 1
  }

  # On the way out, also after a failed step: the logs go beside the screenshots and, when a
  # check failed, the screen and the last lines of both logs are shown as the script left them.
  finish() {
    local status=$?
    [ "$status" -ne 0 ] && [ "$failures" -eq 0 ] && fail "the script stopped early (exit status $status)"
    if [ "$failures" -gt 0 ]; then
      import -window root "$out/99-at-failure.png" 2>/dev/null && echo "     screenshot $out/99-at-failure.png"
    fi
    journey_games_stop
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    kill "$fixtures" 2>/dev/null || true
    [ -n "${content:-}" ] && kill "$content" 2>/dev/null || true
    [ -n "${accounts:-}" ] && kill "$accounts" 2>/dev/null || true
    cp "$root/stdout.log" "$out/launcher-output.log" 2>/dev/null || true
    cp "$root/stdout-sync.log" "$out/launcher-output-sync.log" 2>/dev/null || true
    local log
    log=$(log_file) || true
    [ -n "$log" ] && cp "$log" "$out/launcher.log" || true
    if [ "$failures" -gt 0 ]; then
      echo "--- launcher log (last 30 lines; all in $out/launcher.log)"
      [ -n "$log" ] && tail -n 30 "$log" || echo "(none)"
      echo "--- launcher output (last 30 lines; all in $out/launcher-output.log)"
      tail -n 30 "$root/stdout.log" 2>/dev/null || true
      echo "--- $failures check(s) failed; screenshots and logs in $out"
      exit 1
    fi
    echo "--- all checks passed; screenshots and logs in $out"
    exit 0
  }

  # The launcher folder with its legacy profile list, the status server and the paste service.
  mkfifo "$root/fixtures.ready"
  node "$(dirname "$0")/real-world-fixtures.mjs" "$XDG_DATA_HOME/zovedozarivariviror" "$root" >"$root/fixtures.ready" 2>"$root/fixtures.log" &
  fixtures=$!
  read -r -t 30 ready <"$root/fixtures.ready" || true
  [ "${ready:-}" = ready ] || { echo "FAIL the fixtures did not start: $(cat "$root/fixtures.log")"; kill "$fixtures" 2>/dev/null; exit 1; }
  # Modrinth and CurseForge: the test fakes, held open on a pipe until the script ends.
  mkfifo "$root/content.hold"
  exec 4<>"$root/content.hold"
  "$fakes" <"$root/content.hold" >"$root/content.ports" 2>"$root/content.log" &
  content=$!
  wait_for 30 grep -qx ready "$root/content.ports" || { echo "FAIL the content fakes did not start: $(cat "$root/content.log")"; exit 1; }
  content_url() { awk -v n="$1" '$1 == n { print $2 }' "$root/content.ports"; }
  node -e 'const f = process.argv[1], e = JSON.parse(require("fs").readFileSync(f, "utf8"));
    require("fs").writeFileSync(f, JSON.stringify({ ...e, modrinth_api: process.argv[2], curseforge_api: process.argv[3] }));' \
    "$root/endpoints.json" "$(content_url modrinth)" "$(content_url curseforge)"
  export TDX_ENDPOINTS_FILE="$root/endpoints.json"
  # Outside HTTPS goes through the fixtures' recording proxy (there is no internet anyway); the
  # services on 127.0.0.1 are reached directly.
  export https_proxy
  https_proxy=$(cat "$root/proxy") no_proxy=127.0.0.1,localhost
  export no_proxy

  # Sync packs, in a second run with a fresh HOME whose legacy "profiles.json" holds the Fabric
  # 1.21.1 profiles "A" (worlds w1, w2) and "B" (w2, w3) of sync-fixtures.mjs. A launcher whose
  # core does not answer the sync pack commands yet (the page logs its failed list as "not
  # implemented") ends the stage there, saying so.
  sync_stage() {
    [ -n "${log:-}" ] && cp "$log" "$out/launcher-first-run.log" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    mkdir -p "$root/sync"/{home,config,data,cache}
    export HOME="$root/sync/home" XDG_CONFIG_HOME="$root/sync/config" XDG_DATA_HOME="$root/sync/data" XDG_CACHE_HOME="$root/sync/cache"
    launcher_dir="$XDG_DATA_HOME/zovedozarivariviror"
    proxy_mark=$(wc -l <"$root/proxy.log" 2>/dev/null || echo 0)
    node "$(dirname "$0")/sync-fixtures.mjs" "$launcher_dir" >/dev/null
    "$bin" >"$root/stdout-sync.log" 2>&1 &
    pid=$!
    if wait_for 60 logged "Main window shown successfully." && wait_for 60 drawn continue; then ok "sync run: the launcher started on a fresh HOME"
    else fail "sync run: no main window"; fi
    sleep 1
    click continue
    wait_for 15 drawn settings || true
    xdotool key --clearmodifiers ctrl+2
    sleep 2
    click sync-profile-b
    click sync-button
    if wait_for 15 drawn sync-create; then ok "B's \"Sync Packs\" opens the sync packs page"; else fail "no sync packs page from B"; fi
    shot 40-sync-packs-empty
    if wait_for 5 logged "get_sync_packs is not implemented yet"; then
      echo "     sync packs skipped: this launcher's core has no sync pack commands yet"
      exit 0
    fi
    click sync-create
    sleep 0.5
    xdotool type --delay 40 "Shared Worlds"
    xdotool key Return
    if wait_for 15 drawn sync-chip-saves; then ok "\"Shared Worlds\" created and opened"; else fail "no opened card after creating \"Shared Worlds\""; fi
    click sync-chip-saves
    if wait_for 15 drawn sync-seed-a; then ok "the seed dialog lists the profiles that have \"saves\""; else fail "no seed candidates for \"saves\""; fi
    shot 41-sync-seed
    click sync-seed-a
    sleep 1
    click sync-switch
    # The question before B's worlds join A's: 1 joins (w3), 1 is already there (w2).
    if wait_for 15 drawn sync-put-together; then ok "turning the pack on in B asks \"Put your files together?\""; else fail "no adopt question for B"; fi
    shot 42-sync-adopt
    click sync-put-together
    if wait_for 30 logged "Linked 'saves' of profile 'B' to sync pack 'Shared Worlds'"; then ok "\"Put together\" linked B's saves to the pack"
    else fail "no link of B's saves after \"Put together\""; fi
    sleep 1
    shot 42b-sync-applied
    # The first sync made the core's account pack. With the web host refused (the proxy answers 502),
    # each card shows its picture: the block its pack id picks, from the UI's own pictures
    # (pack-icons.mjs), drawn at twice its 16 pixels. The account pack reads in English: its name
    # takes the width of "Account settings", not of its stored "Konto-Einstellungen".
    pack_id() { sed -n "s/.*Created $1 '$2' (\([0-9a-f-]*\)).*/\1/p" "$(log_file)" | tail -n1; }
    shared_id=$(pack_id "sync pack" "Shared Worlds")
    account_id=$(pack_id "the built-in sync pack" "Konto-Einstellungen")
    # Where a pack's picture is drawn in the column of the cards' pictures (their x from targets.mjs;
    # the cards' heights follow the paths shown): the y of the best match of its middle 24 × 24
    # pixels (the corners are rounded off) and how far it is off (0 for the same pixels).
    icon_at() { # picture file
      local x
      read -r x _ < <(awk '$1 == "sync-icon-1" { print $2, $3 }' "$root/targets")
      convert "$1" -filter point -resize 32x32\! -crop 24x24+4+4 +repage "$root/icon-want.png"
      import -window root -crop "34x740+$((x - 1))+60" +repage "$root/icon-column.png"
      compare -metric RMSE -dissimilarity-threshold 1 -subimage-search "$root/icon-column.png" "$root/icon-want.png" null: 2>&1 |
        sed -n 's/.*(\([0-9.e-]*\)) @ [0-9]*,\([0-9]*\).*/\2 \1/p'
    }
    icons=
    pictures_shown() {
      local id file y off
      icons=
      while read -r id file; do
        read -r y off < <(icon_at "$file")
        icons+="${file##*/} at y $((${y:-0} + 60 - 4)) (off ${off:-?}); "
        awk -v o="${off:-1}" 'BEGIN { exit !(o < 0.05) }' || return 1
        if [ "$id" = "$account_id" ]; then account_icon_y=$((y + 60 - 4)); fi
      done < <(node "$(dirname "$0")/pack-icons.mjs" "$shared_id" "$account_id")
      return 0
    }
    account_icon_y=
    if [ -z "$shared_id" ] || [ -z "$account_id" ]; then fail "sync run: the packs' ids are not in the log (\"$shared_id\", \"$account_id\")"
    elif wait_for 15 pictures_shown; then ok "sync run: both cards show their block pictures with the web host refused: $icons"
    else fail "sync run: a card does not show its picture: $icons"; shot 42c-sync-pictures; fi
    if tail -n +"$((proxy_mark + 1))" "$root/proxy.log" 2>/dev/null | grep -q "^CONNECT raw.githubusercontent.com"; then fail "sync run: a page asked the web host for a picture"
    else ok "sync run: no page asked the web host for a picture"; fi
    name_ink() { # the drawn width of the account pack's name, beside its picture
      local x y w h icon_y
      read -r x y w h < <(awk '$1 == "sync-account-name" { print $2, $3, $4, $5 }' "$root/targets")
      read -r _ icon_y _ < <(awk '$1 == "sync-icon-2" { print $2, $3 }' "$root/targets")
      [ -n "$account_icon_y" ] || { echo 0; return; }
      import -window root -crop "$((w + 60))x${h}+$((x - 1))+$((account_icon_y + y - icon_y))" +repage png:- | convert - -fuzz 25% -trim -format '%w' info:
    }
    english=$(awk '$1 == "sync-account-name" { print $4 }' "$root/targets")
    german=$(awk '$1 == "sync-account-name-de" { print $2 }' "$root/targets")
    in_english() { local ink; ink=$(name_ink); [ "$ink" -gt $((english / 2)) ] && [ $(((ink - english) * (ink - english))) -lt $(((ink - german) * (ink - german))) ]; }
    if wait_for 10 in_english; then ok "sync run: the account pack reads in English (its name $(name_ink) px wide: \"Account settings\" $english, \"Konto-Einstellungen\" $german)"
    else fail "sync run: the account pack's name is $(name_ink) px wide, nearer its German name ($german) than the English ($english)"; fi
    # Every world of A and B ends up in the shared folder (A's "saves") or in the safety folder
    # that the joining profile's own collisions go to, beside its former folder ("saves.local-<time>").
    all_kept() {
      local w
      for w in A/w1 A/w2 B/w2 B/w3; do
        grep -rqlx "$w" "$launcher_dir/profiles/A/saves" "$launcher_dir"/profiles/B/saves.local-* 2>/dev/null || return 1
      done
    }
    if wait_for 30 all_kept; then ok "every world of A and B is in the shared folder or its safety folder: $(cd "$launcher_dir/profiles" && grep -rl . A/saves B/saves.local-* 2>/dev/null | tr '\n' ' ')"
    else fail "worlds missing after \"Put together\": $(grep -rl . "$launcher_dir/profiles" 2>/dev/null | tr '\n' ' ')"; fi
    [ -L "$launcher_dir/profiles/B/saves" ] && [ "$(realpath "$launcher_dir/profiles/B/saves")" = "$(realpath "$launcher_dir/profiles/A/saves")" ] &&
      ok "B's saves now link to the shared folder" || fail "B's saves are not linked to the shared folder"
    sleep 1
    # "+ Mods" with Tab from the "saves" target's check box (clicked twice: focused, left unticked).
    click sync-target-check
    read -r x y < <(target sync-target-check)
    sleep 0.5
    point "$x" "$y"
    xdotool click 1
    sleep 0.5
    read -r tabs _ < <(target sync-mods-tabs)
    for _ in $(seq "$tabs"); do xdotool key Tab; sleep 0.2; done
    xdotool key Return
    if wait_for 20 drawn sync-drawer-hit; then ok "\"+ Mods\" opens the drawer with the fake's mod"; else fail "no hit in the sync pack's drawer"; fi
    click sync-drawer-install
    mod_added() { grep -E "Added mod .* to sync pack" "$(log_file)" | tail -n1 | sed 's/.*| //'; }
    mod_in() { [ -n "$(mod_added)" ]; }
    if wait_for 30 mod_in; then ok "the fake's mod was added to the pack: $(mod_added)"
    else fail "no mod added to the sync pack"; fi
    sleep 2
    xdotool key Escape
    if wait_for 15 drawn sync-mod-row; then ok "the mod is in the pack"; else fail "no mod row in the pack card"; fi
    click sync-mod-row
    click sync-resolve-all
    resolved() { grep -rqs "mdSync01-v1" "$launcher_dir" "$XDG_CONFIG_HOME"; }
    wait_for 60 resolved || true
    shot 43-sync-packs
    if resolved; then ok "the 1.21.1 row holds the fake's version mdSync01-v1"
    else fail "the fake's version mdSync01-v1 is stored nowhere after \"Resolve all\""; fi
    click sync-back
    click sync-mods-tab
    if wait_for 15 drawn sync-group; then ok "B's Mods tab lists the mod in a \"Shared Worlds\" group"; else fail "no \"Shared Worlds\" group in B's Mods tab"; fi
    shot 44-sync-mods-tab
    log=$(log_file)
    if [ -z "$log" ]; then fail "sync run: no launcher log"
    elif grep -q "CSP violation" "$log"; then fail "sync run: policy violations logged:"; grep "CSP violation" "$log"
    else ok "sync run: no policy violation logged"; fi
  }

  # The add-content drawer and the start page's count, after the sync pack stage in the same run
  # (profiles "A" and "B"). The Mods page searches first, so the window's search state holds its
  # results; then, on the page of the profile the start page shows (the one the core made the last
  # played), "Add Mods" must list the fake's mod for Fabric 1.21.1 within a second, with nothing
  # typed. Its "Install" puts it into the profile, and the start page's line under the profile's
  # name must then count one mod: its drawn width is that of "1 mod", not of the "0 mods" before.
  drawer_stage() {
    local since shown x y before one none
    # The drawn width of the line under the shown profile's name on the start page.
    line_ink() {
      local x y w h
      read -r x y w h < <(awk '$1 == "drawer-count-line" { print $2, $3, $4, $5 }' "$root/targets")
      # Short of the chevron at the button's right end.
      import -window root -crop "$((w + 20))x${h}+$((x - 1))+${y}" +repage png:- | convert - -fuzz 25% -trim -format '%w' info:
    }
    one=$(awk '$1 == "drawer-count-line" { print $4 }' "$root/targets")
    none=$(awk '$1 == "drawer-count-line-none" { print $2 }' "$root/targets")
    since=$(wc -l <"$(log_file)")
    searched() { [ "$(tail -n +"$((since + 1))" "$(log_file)" | grep -c "Received search_mods_unified command" || true)" -gt 0 ]; }
    xdotool key --clearmodifiers ctrl+3
    if wait_for 30 searched; then ok "drawer: the Mods page searched first"; else fail "drawer: no search from the Mods page"; fi
    sleep 1
    # The start page before the install: the line's drawn width with no mod counted.
    click nav-play
    # Once drawn, and the same in two looks in a row (the page laid out).
    before=
    line_settled() { local a; a=$(line_ink); [ "$a" -ge $((one / 2)) ] && [ "$a" = "$(line_ink)" ] && before=$a; }
    wait_for 60 line_settled || fail "drawer: the start page's line under the profile's name was not drawn ($(line_ink) px wide)"
    shot 45a-start-before
    shown=$(grep -o "Updating last_played_profile in config to: .*" "$(log_file)" | grep -oE '[0-9a-f]{8}-[0-9a-f-]{27}' | tail -n1)
    xdotool key --clearmodifiers ctrl+2
    sleep 2
    if [ "$shown" = 6a1f0c2d-0000-4000-8000-00000000000b ]; then click sync-profile-b; else click drawer-profile-a; fi
    wait_for 15 drawn drawer-add-mods || true
    sleep 1
    since=$(wc -l <"$(log_file)")
    # The drawer notes its opening in the launcher log: the search for the profile must be answered
    # within a second of it (the clock of the log, not of a loaded machine's screenshots), and its
    # hit be drawn.
    click drawer-add-mods
    opened_at() { tail -n +"$((since + 1))" "$(log_file)" | grep -m1 "\[drawer\] opened for" | cut -c1-23; }
    answered_at() { tail -n +"$((since + 1))" "$(log_file)" | grep -A100000 -m1 "\[drawer\] opened for" | grep -m1 "Unified search completed" | cut -c1-23; }
    answered() { [ -n "$(answered_at)" ]; }
    wait_for 30 answered || true
    local ms=
    if [ -n "$(opened_at)" ] && [ -n "$(answered_at)" ]; then
      ms=$((($(date -d "$(answered_at)" +%s%N) - $(date -d "$(opened_at)" +%s%N)) / 1000000))
    fi
    if wait_for 15 drawn drawer-hit && [ -n "$ms" ] && [ "$ms" -le 1000 ]; then ok "drawer: \"Add Mods\" lists the fake's mod, its search answered ${ms} ms after the drawer opened, nothing typed"
    else fail "drawer: no hit listed within a second of the drawer opening (search answered after ${ms:-no} ms)"; fi
    shot 45-drawer
    if tail -n +"$((since + 1))" "$(log_file)" | grep "Received search_mods_unified command" | grep -q 'query=, .*project_type=Mod, version=.*1\.21\.1.*loader=.*fabric'; then
      ok "drawer: its search asked for Fabric 1.21.1 mods: $(tail -n +"$((since + 1))" "$(log_file)" | grep -o "Received search_mods_unified command.*" | head -n1)"
    else fail "drawer: no search for Fabric 1.21.1 mods: $(tail -n +"$((since + 1))" "$(log_file)" | grep -o "Received search_mods_unified command.*" | head -n1)"; fi
    click drawer-install
    installed() { grep -q "Successfully added Modrinth mod Sync Test Mod to profile $1" "$(log_file)"; }
    local name=A id=6a1f0c2d-0000-4000-8000-00000000000a
    [ "$shown" = 6a1f0c2d-0000-4000-8000-00000000000b ] && name=B id=$shown
    if wait_for 30 installed "$id"; then ok "drawer: \"Install\" added the fake's mod to $name"
    else fail "drawer: nothing installed into $name"; fi
    sleep 2
    xdotool key Escape
    sleep 1
    click nav-play
    # "1 mod" is narrower than "0 mods" by the width of an "s" (as the page measures it): the line
    # must have lost at least half of that since the visit before the install.
    counts_one() { local ink; ink=$(line_ink); [ $((before - ink)) -ge $(((none - one + 1) / 2)) ]; }
    sleep 2
    shot 46-start-count
    if [ -n "$before" ] && wait_for 60 counts_one; then ok "drawer: the start page counts the new mod (its line $(line_ink) px wide, $before before the install; \"1 mod\" $one, \"0 mods\" $none in the page test)"
    else fail "drawer: the start page's line is $(line_ink) px wide, $before before the install (\"1 mod\" $one, \"0 mods\" $none in the page test)"; fi
    if grep -q "CSP violation" "$(log_file)"; then fail "drawer: policy violations logged:"; grep "CSP violation" "$(log_file)"
    else ok "drawer: no policy violation logged"; fi
  }

  # ---- Block icons with every outside host refused (the fixtures' proxy answers 502), on a fresh
  # HOME of its own: a profile made in the new-profile dialog with the block "Diamond Block" as its
  # icon, then "Gold Block" picked for it from its page's picture. Each block shows as the profile's
  # icon, stored by the core from the window's own picture (the same bytes as the UI's file, no
  # host asked). The picker is titled by what it picks for, and its "Add URL" refuses, with its
  # message inside the dialog, an address of a host that the window's picture policy refuses.
  icons_stage() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    mkdir -p "$root/icons"/{home,config,data,cache}
    export HOME="$root/icons/home" XDG_CONFIG_HOME="$root/icons/config" XDG_DATA_HOME="$root/icons/data" XDG_CACHE_HOME="$root/icons/cache"
    local dist proxy_from x y w h stored
    dist="$(dirname "$0")/../dist/blocks"
    proxy_from=0
    [ -f "$root/proxy.log" ] && proxy_from=$(wc -l <"$root/proxy.log")
    "$bin" >"$root/stdout-icons.log" 2>&1 &
    pid=$!
    if wait_for 60 logged "Main window shown successfully." && wait_for 60 drawn continue; then ok "icons run: the launcher started on a fresh HOME"
    else fail "icons run: no main window"; fi
    sleep 1
    click continue
    wait_for 15 drawn settings || true
    xdotool key --clearmodifiers ctrl+2
    sleep 2
    click new
    click custom
    wait_for 60 enabled_accent next-version || fail "icons run: the version step's \"Next\" was not enabled"
    click next-version
    wait_for 60 enabled_accent next-loader || fail "icons run: the loader step's \"Next\" was not enabled"
    click next-loader
    sleep 1
    # The icon button and the page's picture show a block, whose few flat tones the check of a
    # drawn control takes for nothing drawn: they are clicked where they lie.
    read -r x y < <(target icons-choice)
    point "$x" "$y"
    xdotool click 1
    if wait_for 15 drawn icons-title; then ok "icons run: the icon button opens the picker, titled \"Profile icon\""; else fail "icons run: no icon picker from the dialog"; fi
    sleep 1
    shot 50-icons-picker
    click icons-block
    sleep 1
    shot 51-icons-details
    click icons-create
    # The header's picture against the block's own picture, scaled as the page draws it: the
    # mean colour of their middle 24 × 24 pixels.
    read -r x y < <(target icons-picture)
    read -r w h < <(target icons-picture-size)
    mean_of() { convert - -alpha off -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:; }
    want_rgb() { convert "$dist/$1.png" -filter point -resize "${w}x${h}!" -gravity center -crop 24x24+0+0 +repage png:- | mean_of; }
    seen_rgb() { import -window root -crop "24x24+$((x - 12))+$((y - 12))" +repage png:- | mean_of; }
    shows() { # block
      local r g b R G B
      read -r r g b < <(want_rgb "$1")
      read -r R G B < <(seen_rgb)
      [ $(((r - R) * (r - R) + (g - G) * (g - G) + (b - B) * (b - B))) -le 300 ]
    }
    find_stored() { stored=$(find "$XDG_DATA_HOME/zovedozarivariviror/profiles" -path '*/TandelClientLauncher/icon.png' 2>/dev/null | head -n1) && [ -n "$stored" ]; }
    same_as() { find_stored && cmp -s "$stored" "$dist/$1.png"; }
    if wait_for 30 logged "Storing the block picture diamond_block as" && wait_for 15 same_as diamond_block; then
      ok "icons run: the new profile's icon file is the UI's own diamond_block.png: $stored"
    else fail "icons run: the new profile's icon is not the UI's diamond_block.png (${stored:-no icon file})"; fi
    if wait_for 20 shows diamond_block; then ok "icons run: the new profile's page shows the diamond block (RGB $(seen_rgb), the block's $(want_rgb diamond_block))"
    else fail "icons run: the new profile's page shows RGB $(seen_rgb), not the diamond block's $(want_rgb diamond_block)"; fi
    shot 52-icons-profile
    # The picker from the page's picture: "Add URL" with an address of a host the policy refuses.
    read -r x y < <(target icons-picture)
    point "$x" "$y"
    xdotool click 1
    if wait_for 15 drawn icons-add-url; then ok "icons run: the page's picture opens the picker with \"Add URL\" in view"; else fail "icons run: no \"Add URL\" in view"; fi
    click icons-add-url
    sleep 1
    xdotool type --delay 30 "https://pictures.example/cat.png"
    sleep 0.5
    # The message's place (in the dialog, under the field) before and after Return.
    message_box() { awk '$1 == "icons-url-error" { print $4 "x" $5 "+" $2 "+" $3 }' "$root/targets"; }
    import -window root -crop "$(message_box)" +repage "$root/icons-message-before.png"
    xdotool key Return
    message_drawn() {
      import -window root -crop "$(message_box)" +repage "$root/icons-message-after.png"
      [ "$(compare -metric AE -fuzz 10% "$root/icons-message-before.png" "$root/icons-message-after.png" null: 2>&1)" -gt 100 ]
    }
    if wait_for 15 message_drawn; then ok "icons run: the address is refused with a message inside the dialog, under its field"
    else fail "icons run: no refusal drawn for the address"; fi
    if logged "Downloading image from URL: https://pictures.example"; then fail "icons run: the refused address was handed to the core"; fi
    if wait_for 30 logged "CSP violation: img-src blocked https://pictures.example"; then ok "icons run: the window's picture policy refused the address's host"
    else fail "icons run: no refusal of pictures.example by the picture policy in the log"; fi
    shot 53-icons-refused
    click icons-block-2
    if wait_for 30 logged "Storing the block picture gold_block as" && wait_for 15 same_as gold_block; then ok "icons run: the gold block was stored as the profile's icon"
    else fail "icons run: the icon file is not the UI's gold_block.png after picking it"; fi
    if wait_for 20 shows gold_block; then ok "icons run: the page shows the gold block (RGB $(seen_rgb), the block's $(want_rgb gold_block))"
    else fail "icons run: the page shows RGB $(seen_rgb), not the gold block's $(want_rgb gold_block)"; fi
    shot 54-icons-gold
    if tail -n +"$((proxy_from + 1))" "$root/proxy.log" 2>/dev/null | grep -Eq "^CONNECT (raw\.githubusercontent\.com|pictures\.example)"; then
      fail "icons run: a host was asked for a picture: $(tail -n +"$((proxy_from + 1))" "$root/proxy.log" | grep -E 'githubusercontent|pictures' | tr '\n' ' ')"
    else ok "icons run: no host was asked for a block or the refused picture"; fi
    if grep "CSP violation" "$(log_file)" | grep -vq "blocked https://pictures.example/cat.png"; then fail "icons run: other policy violations logged:"; grep "CSP violation" "$(log_file)"
    else ok "icons run: no other policy violation logged"; fi
    cp "$(log_file)" "$out/launcher-icons.log" 2>/dev/null || true
  }

  # The player's journeys through the program: play, crash, modpack, sign-in and hand-over.
  . "$(dirname "$0")/journeys.sh"

  pid=
  trap finish EXIT
  # The outer script's time limit: the whole group gets TERM at once.
  trap 'fail "stopped at the time limit during the step after the last line above"; exit 1' TERM

  # The first stage: the pages with the imported profile, content, packs and the signed-in pages.
  main_stage() {
  "$bin" >"$root/stdout.log" 2>&1 &
  pid=$!

  if wait_for 60 logged "Main window shown successfully."; then ok 'logged "Main window shown successfully."'
  else fail 'no "Main window shown successfully." in the launcher log'; fi
  win=$(xdotool search --sync --onlyvisible --name 'RivedOvuzod Launcher' | head -n1 || true)
  [ -n "$win" ] && ok "main window mapped ($(xdotool getwindowgeometry "$win" | tr '\n' ' '))" || fail "no main window"
  # The page loads after the window is shown; on a busy machine that takes seconds.
  if wait_for 60 drawn continue; then ok "welcome screen drawn"; else fail "no welcome screen"; fi
  sleep 1 # entry animations
  shot 01-welcome

  # "Continue without an account" (centre column, under "Sign in with Microsoft").
  click continue
  if wait_for 15 drawn settings; then ok "the frame is drawn past the welcome screen"; else fail "no frame after the welcome screen"; fi
  sleep 2
  shot 02-play
  # The start page's text is drawn in Inter, from the build's own font files: the page notes in
  # the launcher log whether the face loaded (document.fonts.check('16px Inter')).
  if wait_for 15 logged "[fonts] the pages' text is drawn in Inter"; then ok "the start page's text is drawn in Inter (screenshot 02-play)"
  else fail "the start page's text is not drawn in Inter: $(grep -F '[fonts]' "$(log_file)" | tail -n1 || echo nothing noted)"; fi

  # Ctrl+2: the profiles page with the imported profile. The page logs a failed list.
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  shot 03-profiles
  if logged "Failed to load profiles"; then fail "the profiles list failed:"; grep -F "Failed to load profiles" "$(log_file)" | tail -n1
  else ok "profiles listed without error"; fi

  # Settings (sidebar, below the navigation), then "Discord Presence" on the General tab.
  click settings
  # The dialog reads the configuration first ("Loading Settings..."), then draws the rows.
  if wait_for 15 drawn discord; then ok "settings dialog drawn"; else fail "no settings rows drawn"; fi
  sleep 1
  shot 04-settings
  before=$(cat "$(config_file)" 2>/dev/null || true)
  click discord
  flipped() { printf '%s' "$1" | grep -o '"enable_discord_presence"[^,}]*' | tr -d ' \n'; }
  # The dialog saves the whole configuration 500 ms after the last change.
  saved() { after=$(cat "$(config_file)" 2>/dev/null || true); [ -n "$after" ] && [ "$(flipped "$before")" != "$(flipped "$after")" ]; }
  wait_for 15 saved || true
  # Every row is disabled (drawn at half opacity) until the save's answer is in, which on a busy
  # machine can come well after the file: a click meanwhile is lost. The switch, now off, is
  # enabled again when it looks as the switched-off "Hide Window on Launch" looked before any save
  # (two rows apart they differ in about 50 of the 800 pixels, at half opacity in about 160).
  read -r x y < <(target hide-window)
  convert "$out/04-settings.png" -crop "$(box "$x" "$y")" +repage "$root/enabled-off.png"
  enabled_again() {
    local x y
    read -r x y < <(target discord)
    import -window root png:- | convert - -crop "$(box "$x" "$y")" +repage "$root/discord-now.png"
    [ "$(compare -metric AE -fuzz 10% "$root/enabled-off.png" "$root/discord-now.png" null: 2>&1)" -lt 100 ]
  }
  wait_for 30 enabled_again || fail "the switch was not seen enabled again after the save"
  sleep 1
  shot 05-settings-saved
  if saved; then
    ok "the settings file holds $(flipped "$after") (was $(if [ -n "$before" ]; then flipped "$before"; else echo no file; fi))"
  else
    fail "enable_discord_presence unchanged in the settings file: $(flipped "$after")"
  fi

  # A change made just before the dialog closes is saved on close: flip the switch back and click
  # the dialog's close button in the same breath, well within the 500 ms of the automatic save.
  # Both are clicks: the window hands the page its pointer's events in the order they came, where
  # a key (Escape) could overtake a click still on its way and close the dialog before the switch
  # flipped (seen on a busy machine).
  before=$(cat "$(config_file)" 2>/dev/null || true)
  read -r x y < <(target discord)
  point "$x" "$y"
  read -r x y < <(target settings-close)
  xdotool click 1 mousemove --sync "$x" "$y" click 1 || fail "xdotool did not click the switch and the close button"
  wait_for 30 saved || true
  sleep 1
  shot 06-settings-closed
  if saved; then ok "the change closed at once is saved: $(flipped "$after") (was $(flipped "$before"))"
  else fail "the change closed at once was dropped: $(flipped "$after")"; fi

  # The imported profile's page, its Worlds tab: both worlds, both servers pinged.
  pings() { grep -c "Command called: ping_minecraft_server for address: 127.0.0.1:" "$(log_file)" 2>/dev/null || true; }
  both_pinged() { [ "$(pings)" -ge 2 ]; }
  click profile
  # Its page's header shows the profile's picture, the one-colour "icon.png" of its instance
  # (real-world-fixtures.mjs: RGB 32 192 96), resolved by the launcher and read through the asset
  # protocol; the placeholder drawn when it does not resolve is grey on the dark page.
  picture_rgb() {
    local x y
    read -r x y < <(target profile-picture)
    import -window root png:- | convert - -crop "24x24+$((x - 12))+$((y - 12))" +repage \
      -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:
  }
  picture_shown() {
    local r g b
    read -r r g b < <(picture_rgb)
    [ $((r - 32)) -ge -12 ] && [ $((r - 32)) -le 12 ] && [ $((g - 192)) -ge -12 ] && [ $((g - 192)) -le 12 ] &&
      [ $((b - 96)) -ge -12 ] && [ $((b - 96)) -le 12 ]
  }
  if wait_for 15 picture_shown; then ok "the profile's picture is shown in its page's header (RGB $(picture_rgb))"
  else fail "the profile's picture is not shown: the header's picture reads RGB $(picture_rgb), not 32 192 96"; fi
  shot 06b-profile-page
  click worlds
  if wait_for 30 both_pinged; then ok "both servers of servers.dat pinged"; else fail "servers of servers.dat pinged: $(pings)"; fi
  sleep 3 # the dead port's answer and the icons
  shot 07-worlds
  if wait_for 30 logged "Executing get_worlds_for_profile command for profile 5b0c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e"; then ok "the imported profile's worlds were listed"
  else fail "no world list asked for the imported profile"; fi

  # The Logs tab opens latest.log; "Upload to mclo.gs" reaches the paste service.
  click logs
  sleep 2
  click upload
  if wait_for 15 test -s "$root/pastes.log"; then ok "the log upload reached the paste service: $(head -n1 "$root/pastes.log")"
  else fail "no upload reached the paste service"; fi
  sleep 1
  shot 08-logs-uploaded

  # A new profile from the profiles page's dialog: "Custom profile", the first release of the
  # version service's manifest, Fabric's newest build for it, the name the dialog proposes, then
  # "Create Profile" lands on the new profile's own page.
  served() { grep -qxF "GET $1" "$root/versions.log" 2>/dev/null; }
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  click new
  click custom
  if wait_for 30 served /mc/game/version_manifest.json; then ok "the version manifest was asked of the version service"
  else fail "no version manifest asked of the version service"; fi
  wait_for 60 enabled_accent next-version || fail "the version step's \"Next\" was not enabled"
  shot 09-new-profile-version
  click next-version
  if wait_for 30 served /v2/versions/loader/1.21.4; then ok "Fabric's builds for 1.21.4 were asked of the version service"
  else fail "no Fabric builds asked for 1.21.4"; fi
  wait_for 60 enabled_accent next-loader || fail "the loader step's \"Next\" was not enabled"
  shot 10-new-profile-loader
  click next-loader
  sleep 1
  shot 11-new-profile-details
  click create
  # The id the launcher gave the profile it created under the proposed name.
  new_id() { local l; l=$(log_file) && [ -n "$l" ] && awk '/Attempting to create profile named .Fabric 1\.21\.4./ { named = 1 }
    named && match($0, /Persisting the new profile [0-9a-f-]+/) { print substr($0, RSTART + 27, RLENGTH - 27); exit }' "$l"; }
  id=
  created() { id=$(new_id) && [ -n "$id" ]; }
  if wait_for 15 created; then ok "the profile \"Fabric 1.21.4\" was created: $id"; else fail "no profile \"Fabric 1.21.4\" created"; fi
  # Both are waited for: the version chip may come a moment after the name on a busy machine.
  page_drawn() { drawn new-title && drawn new-version; }
  if wait_for 30 page_drawn; then ok "the new profile's page is drawn: its name and its version chip"
  else fail "no profile page drawn after Create (name or version chip missing)"; fi
  sleep 2 # the loader chip's version and the toast
  shot 12-new-profile-page
  # Its Worlds tab asks for the worlds of the new profile: the page is the new profile's own.
  click new-worlds
  if [ -n "$id" ] && wait_for 15 logged "Executing get_worlds_for_profile command for profile $id"; then ok "the page opened is the new profile's: its Worlds tab lists $id"
  else fail "the page after Create is not the new profile's: no world list asked for ${id:-the new profile}"; fi
  sleep 1
  shot 13-new-profile-worlds

  # The Mods page (Ctrl+3) on resource packs: a search against the fake Modrinth with the imported
  # profile as target, then "Install" on the first hit writes the fake's file into the profile's
  # "resourcepacks" and the row says "Installed". The install's toasts close in their time.
  toast_mark=$(wc -l <"$(log_file)")
  xdotool key --clearmodifiers ctrl+3
  sleep 2
  click packs
  sleep 1
  click search
  xdotool type --delay 50 pack
  sleep 2
  click target
  sleep 1
  # The native list opens; the one profile is the entry under "No profile".
  xdotool key Down Return
  sleep 3 # the debounced search and the installed checks
  shot 14-mods-page
  # The first hit's version list offers the game versions the sidebar ticks (the target's 1.21.1)
  # until "Show All Versions" adds the fake's snapshot and 1.20.1; the list notes its offer in the
  # launcher log. The switch is reached from "Show versions" with Tab, as targets.mjs counted;
  # "Hide versions" closes the list again.
  click show-versions
  if wait_for 15 logged "[versions] rpCrisp1 offers game versions: 1.21.1"; then ok "the hit's version list offers the sidebar's 1.21.1 alone"
  else fail "the hit's version list: $(grep -F '[versions] rpCrisp1' "$(log_file)" | tail -n1 || echo no offer noted)"; fi
  read -r tabs _ < <(target show-all-versions-tabs)
  for _ in $(seq "$tabs"); do xdotool key Tab; sleep 0.2; done
  xdotool key space
  if wait_for 15 logged "[versions] rpCrisp1 offers game versions: 24w10a, 1.21.1, 1.20.1"; then ok "\"Show All Versions\" offers every game version of the hit's versions"
  else fail "\"Show All Versions\": $(grep -F '[versions] rpCrisp1' "$(log_file)" | tail -n1 || echo no offer noted)"; fi
  sleep 1
  shot 14b-version-list
  click show-versions
  sleep 1
  pack="$XDG_DATA_HOME/zovedozarivariviror/profiles/Survival/resourcepacks/crisp-pack-1.0.zip"
  # "Install" asks which profile: filter the chooser down to the imported one, install there.
  click install
  sleep 1
  click chooser-search
  xdotool type --delay 50 Survival
  sleep 1
  shot 15-chooser
  click chooser-install
  if wait_for 30 test -s "$pack"; then ok "the resource pack was installed: $(cat "$pack")"
  else fail "no crisp-pack-1.0.zip in the profile's resourcepacks: $(ls "$(dirname "$pack")" 2>&1 | tr '\n' ' ')"; fi
  sleep 4 # "Installing..." stays 3 s, then the row's status
  xdotool key Escape # the chooser stays open on its "installed" row
  sleep 1
  shot 16-installed
  check_toasts "$toast_mark" "the install"

  # The project page: the hostile body shows its text and the YouTube embed; the sanitiser leaves
  # nothing that runs, and the final check finds no policy violation. With no internet the embed
  # shows nothing: that the page keeps its frame shows as the webview asking the proxy for the
  # player's host, and for no other frame's.
  click hit
  sleep 4
  shot 17-project-page
  asked() { grep -q "^CONNECT $1:443 " "$root/proxy.log" 2>/dev/null; }
  if wait_for 15 asked www.youtube.com && ! asked evil.example; then ok "the project page keeps the YouTube frame (its host asked through the proxy) and drops the foreign one"
  else fail "the project page's frames: $(grep -E 'youtube|evil' "$root/proxy.log" 2>/dev/null | tr '\n' ' ' || echo none asked)"; fi

  # The profile's Resource Packs tab lists the installed pack.
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  click profiles-search
  xdotool type --delay 50 Survival
  sleep 1
  click profile-found
  sleep 2
  click packs-tab
  if wait_for 15 logged "Successfully loaded 1 items of type ResourcePack for profile 5b0c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e"
  then ok "the imported profile's Resource Packs tab lists the installed pack"; else fail "the imported profile's Resource Packs tab did not list the pack"; fi
  sleep 2
  shot 18-resource-packs-tab

  # A ".mrpack" made here, for the review of "From a file": one mod the fake Modrinth knows by
  # its hash, one it does not know, a jar, a script and a native library among the overrides and
  # a file from a host outside the allowed list.
  pack="$root/Test Import.mrpack"
  make_pack() {
    local dir="$root/pack" known_sha1 known_url
    read -r _ known_sha1 known_url < <(grep '^known-mod ' "$root/content.ports")
    mkdir -p "$dir/overrides/mods" "$dir/overrides/kubejs/startup_scripts" "$dir/overrides/natives" "$dir/overrides/config"
    printf 'a jar the pack brings itself\n' >"$dir/overrides/mods/bundled-extra.jar"
    printf 'StartupEvents.init(event => {})\n' >"$dir/overrides/kubejs/startup_scripts/main.js"
    printf '\177ELF a native library\n' >"$dir/overrides/natives/libhelper.so"
    printf 'imported = true\n' >"$dir/overrides/config/imported.txt"
    node -e 'const [dir, sha1, url] = process.argv.slice(1);
      const file = (path, hash, from) => ({ path, hashes: { sha1: hash }, downloads: [from], fileSize: 24 });
      require("fs").writeFileSync(`${dir}/modrinth.index.json`, JSON.stringify({
        formatVersion: 1, game: "minecraft", versionId: "1.0", name: "Imported Pack",
        files: [file("mods/known-mod-1.0.jar", sha1, url),
                file("mods/unknown-mod-2.0.jar", "0123456789abcdef0123456789abcdef01234567", "https://cdn.modrinth.com/data/zzUnknwn/versions/x/unknown-mod-2.0.jar"),
                file("config/extra.txt", "89abcdef0123456789abcdef0123456789abcdef", "https://files.example.net/extra.txt")],
        dependencies: { minecraft: "1.21.1", "fabric-loader": "0.16.9" } }));' "$dir" "$known_sha1" "$known_url"
    (cd "$dir" && zip -qr "$pack" .)
  }
  if make_pack && [ -s "$pack" ]; then ok "the pack to import was made: $(unzip -Z1 "$pack" | tr '\n' ' ')"; else fail "no pack made"; fi

  # "From a file" in the new-profile dialog opens GTK's file dialog. Without a window manager
  # nothing gives it the keyboard: the check focuses it by its window id, then types its path
  # into the location field (Ctrl+L) and presses Enter.
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  click new
  click from-file
  dialog=
  found_dialog() { dialog=$(xdotool search --onlyvisible --name '^Select Modpack to Import$' 2>/dev/null | head -n1) && [ -n "$dialog" ]; }
  if wait_for 20 found_dialog; then ok "the file dialog \"Select Modpack to Import\" is open"; else fail "no file dialog"; fi
  sleep 2 # the dialog fills its folder list
  shot 19-file-dialog
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog"
    xdotool key --clearmodifiers ctrl+l
    sleep 0.5
    xdotool type --delay 30 "$pack"
    sleep 0.5
    xdotool key Return
    # The keyboard back to the main window: the shortcuts below go there.
    sleep 1
    xdotool windowfocus --sync "$win" 2>/dev/null || true
  fi
  # The review: the core's preview of the pack with the fake Modrinth's verdicts on its mods.
  if wait_for 30 logged "Previewed pack 'Test Import.mrpack'"; then ok "the chosen file was previewed"
  else fail "no preview of the chosen file"; fi
  if wait_for 30 drawn review-import; then ok "the review \"Review Modpack Import\" is drawn"; else fail "no review dialog"; fi
  sleep 2
  shot 20-import-review
  # Toasts stack at the bottom right over the review's "Import" while they last (they once stayed
  # for minutes). The button is reached from the name field with Tab instead, as many times as
  # targets.mjs counted.
  click review-name
  read -r tabs _ < <(target review-import-tabs)
  for _ in $(seq "$tabs"); do xdotool key Tab; sleep 0.2; done
  xdotool key Return
  # The tracked import runs to its end, then the new profile's page opens.
  import_id() { local l; l=$(log_file) && [ -n "$l" ] && awk '/Starting full import process for mrpack: .*Test Import\.mrpack/ { named = 1 }
    named && match($0, /Successfully created and saved profile with ID: [0-9a-f-]+/) { print substr($0, RSTART + 48, RLENGTH - 48); exit }' "$l"; }
  imported=
  was_imported() { imported=$(import_id) && [ -n "$imported" ]; }
  if wait_for 60 was_imported; then ok "the pack was imported as profile $imported"; else fail "no profile imported from the pack"; fi
  sleep 1
  shot 21-import-toast
  if wait_for 15 drawn new-title; then ok "a profile page is drawn after the import"; else fail "no profile page after the import"; fi
  sleep 2
  shot 22-imported-profile
  click new-worlds
  if [ -n "$imported" ] && wait_for 15 logged "Executing get_worlds_for_profile command for profile $imported"; then ok "the page opened is the imported profile's"
  else fail "the page after the import is not the imported profile's"; fi

  # Its export as ".mrpack" from the page's menu. The profile was never played, so no jar is on
  # disk: the export fetches the jars it carries, and the pack's mod that no platform knows
  # ("unknown-mod-2.0.jar", from a host outside with a made-up hash) cannot be had. The export
  # ends with the dialog naming it, never "Profile successfully exported", and writes nothing.
  click page-more
  click menu-export
  if wait_for 15 drawn export-confirm; then ok "the export dialog is drawn"; else fail "no export dialog"; fi
  sleep 2 # the file tree
  shot 23-export
  click export-confirm
  refusal() { local l; l=$(log_file) && grep -F '[toast] error export-' "$l" | grep -F 'Failed to export profile: ' | grep -F 'unknown-mod-2.0.jar' | tail -n1; }
  refused() { [ -n "$(refusal)" ]; }
  if wait_for 60 refused; then ok "the export ended naming the mod it could not get: $(refusal | sed 's/.*\[toast\] //')"
  else fail "the export did not end naming unknown-mod-2.0.jar"; fi
  if logged '[toast] success export-'; then fail "the export said it succeeded"; else ok "no success was said"; fi
  exported=$(sed -n 's/.*Exporting profile to //p' "$(log_file)" | tail -n1)
  if [ -n "$exported" ] && ! compgen -G "$(dirname "$exported")/*$(basename "$exported" .mrpack)*" >/dev/null; then
    ok "nothing was written at $exported"
  else fail "the refused export left a file: ${exported:-no destination logged} $(ls -A "$(dirname "${exported:-/nonexistent}")" 2>/dev/null | tr '\n' ' ')"; fi
  sleep 1
  shot 24-export-refused
  # The refused export keeps its dialog open with what was chosen; Escape closes it.
  xdotool key --clearmodifiers Escape
  sleep 1

  # Signed in: the launcher starts again, now with an account in "accounts.json" whose Mojang,
  # session, texture, Minecraft-services, maker and store services are the fakes of
  # account-fakes.mjs, and a cosmetic pack with the hat its outfit wears. On the Skins page a player
  # name and a slim picture at a web address ending in "cool.PNG" are previewed and saved, drawn as
  # 3D stills and kept in "render_cache"; "cool" is applied; the start page shows the figure in it
  # with the hat and the icon; the Shop lists the fake store's items.
  mkfifo "$root/account.ready"
  node "$(dirname "$0")/account-fakes.mjs" "$XDG_DATA_HOME/zovedozarivariviror" "$root" >"$root/account.ready" 2>"$root/account-fakes.err" &
  accounts=$!
  read -r -t 30 ready <"$root/account.ready" || true
  if [ "${ready:-}" = ready ]; then ok "the account's fakes are serving"; else fail "the account's fakes did not start: $(cat "$root/account-fakes.err")"; fi
  fixture() { awk -v n="$1" '$1 == n { print $2 }' "$root/account-fixtures"; }
  box_of() { awk -v n="$1" '$1 == n { print $4 "x" $5 "+" $2 "+" $3 }' "$root/targets"; } # a box from targets.mjs as a crop
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cp "$root/accounts.json" "$XDG_DATA_HOME/zovedozarivariviror/accounts.json"
  shown_before=$(grep -c "Main window shown successfully." "$(log_file)" || true)
  second_start() { [ "$(grep -c "Main window shown successfully." "$(log_file)" || true)" -gt "$shown_before" ]; }
  TDX_ENDPOINTS_FILE="$root/account-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 "$bin" >>"$root/stdout.log" 2>&1 &
  pid=$!
  if wait_for 60 second_start; then ok "the launcher started again with the account"; else fail "no second start with the account"; fi
  win=$(xdotool search --sync --onlyvisible --name 'RivedOvuzod Launcher' | head -n1 || true)
  served_fake() { grep -qF "$1" "$root/account-fakes.log" 2>/dev/null; }
  since=$(wc -l <"$(log_file)")
  logged_now() { tail -n +"$((since + 1))" "$(log_file)" | grep -cF "$1" || true; } # lines of this start
  # The pages by the navigation (no click has given the new window the keyboard yet).
  library_read() { [ "$(logged_now "Command called: get_all_skins")" -gt 0 ]; }
  click nav-skins
  if wait_for 30 library_read && wait_for 15 drawn skins-add; then ok "the Skins page reads the library and shows \"Add Skin\""
  else fail "no Skins page with \"Add Skin\""; fi
  # Adds one skin through the dialog: its source typed and previewed (the core's answer for
  # exactly that text awaited), the variant chosen when asked, saved (the library's log line
  # awaited). The typed text was seen arriving cut short on a busy machine: the preview then
  # asks for another text, the dialog stays, and the text is typed again (three tries).
  add_skin() { # source, name, slim or classic
    local try source=$1 previews requests x y
    asked() { tail -n +"$((since + 1))" "$(log_file)" | grep -F "get_base64_from_skin_source_command: Processing source type: " | tail -n1; }
    more_asked() { [ "$(logged_now "get_base64_from_skin_source_command: Processing source type: ")" -gt "$requests" ]; }
    previewed() { [ "$(logged_now "get_base64_from_skin_source_command: Successfully extracted base64 data")" -gt "$previews" ]; }
    previews=$(logged_now "get_base64_from_skin_source_command: Successfully extracted base64 data")
    click skins-add
    for try in 1 2 3; do
      requests=$(logged_now "get_base64_from_skin_source_command: Processing source type: ")
      # The keyboard to the window itself, not to whatever lies under the pointer.
      xdotool windowfocus --sync "$win" 2>/dev/null || true
      if [ "$try" = 1 ]; then click skin-source; else read -r x y < <(target skin-source) && point "$x" "$y" && xdotool click 1; fi
      sleep 0.5
      xdotool key --clearmodifiers ctrl+a
      xdotool type --delay 30 "$1"
      # "Preview Skin" with Tab and Return: on a busy machine the window hands typed keys to the
      # page one by one while a click goes ahead of them, and a clicked button saw the text cut
      # short. Keys arrive in the order sent.
      read -r tabs _ < <(target skin-preview-tabs)
      for _ in $(seq "$tabs"); do xdotool key Tab; sleep 0.2; done
      xdotool key Return
      wait_for 30 more_asked || true
      if asked | grep -qF "\"$source\" })"; then wait_for 30 previewed || true; break; fi
      echo "     the preview asked for: $(asked | sed 's/.*Processing source type: //'); typing \"$1\" again"
    done
    if previewed; then ok "the skin \"$1\" was previewed"; else fail "no preview of \"$1\""; fi
    [ "$3" = slim ] && click skin-slim
    click skin-save
    if wait_for 30 logged "add_skin_locally: Successfully added skin '$2'"; then ok "the skin \"$2\" was saved ($3)"
    else fail "the skin \"$2\" was not saved"; fi
  }
  renders="$XDG_DATA_HOME/zovedozarivariviror/meta/render_cache"
  stills() { find "$renders" -name '*.png' 2>/dev/null | wc -l; }
  add_skin "$(fixture player)" "$(fixture player)" classic
  add_skin "$(fixture cool-url)" cool slim
  two_renders() { [ "$(stills)" -ge 2 ]; }
  if wait_for 60 two_renders; then ok "render_cache holds the cards' stills: $(stills) pictures"
  else fail "render_cache holds $(stills) pictures, not the two cards' stills"; fi
  # A shaded 3D still shows many tones of its colours; a flat picture a handful.
  tones() { import -window root -crop "$(box_of "$1")" +repage png:- | identify -format '%k' -; }
  shaded() { [ "$(tones card-1)" -ge 60 ] && [ "$(tones card-2)" -ge 60 ]; }
  if wait_for 30 shaded; then ok "both cards are shaded stills ($(tones card-1) and $(tones card-2) colours)"
  else fail "the cards are not shaded stills: $(tones card-1) and $(tones card-2) colours"; fi
  if grep -q '"name": "cool"' "$XDG_DATA_HOME/zovedozarivariviror/minecraft_skins.json" &&
    node -e 'const s = require(process.argv[1]).skins.find((k) => k.name === "cool"); process.exit(s && s.variant === "slim" ? 0 : 1)' "$XDG_DATA_HOME/zovedozarivariviror/minecraft_skins.json"
  then ok "the library holds \"cool\" as slim"; else fail "the library does not hold \"cool\" as slim"; fi
  sleep 1
  shot 30-skins-page
  # "cool" applied from its card's dialog reaches the Minecraft services as slim; its card is then
  # marked "Applied" (the mark's box mostly in the accent colour), and applying it again sends
  # nothing: the page says it is applied already.
  applied_mark() {
    import -window root -crop "$(box_of card-2-applied)" +repage png:- |
      convert - -alpha off -fuzz 15% -fill black +opaque '#e8314a' -fill white -opaque '#e8314a' -format '%[fx:mean]' info:
  }
  marked() { awk -v f="$(applied_mark)" 'BEGIN { exit !(f > 0.4) }'; }
  if marked; then fail "\"cool\" is marked \"Applied\" before it was applied ($(applied_mark) of the mark's box in the accent colour)"; fi
  click card-2-name
  click skin-save-apply
  uploaded() { served_fake "skin-upload variant=slim sha1=$(fixture cool-sha1)"; }
  if wait_for 30 uploaded; then ok "applying \"cool\" reached the Minecraft services as slim"
  else fail "no slim upload of \"cool\": $(grep skin-upload "$root/account-fakes.log" 2>/dev/null || echo none)"; fi
  if wait_for 15 marked; then ok "after \"Save & Apply\" the card of \"cool\" is marked \"Applied\" ($(applied_mark) of the mark's box in the accent colour)"
  else fail "the card of \"cool\" is not marked \"Applied\" after \"Save & Apply\" ($(applied_mark) of the mark's box in the accent colour)"; fi
  sleep 1
  shot 31-skin-applied
  uploads() { grep -c '^skin-upload ' "$root/account-fakes.log" 2>/dev/null || true; }
  uploads_before=$(uploads)
  click card-2-name
  click skin-save-apply
  guarded() { [ "$(logged_now "This skin is already applied")" -gt 0 ]; }
  if wait_for 15 guarded; then sleep 3
    if [ "$(uploads)" = "$uploads_before" ]; then ok "applying \"cool\" again says it is applied already and sends nothing to the services"
    else fail "applying \"cool\" again uploaded it: $(uploads) uploads, $uploads_before before"; fi
  else fail "applying \"cool\" again did not say it is applied already ($(uploads) uploads, $uploads_before before)"; fi
  check_toasts "$since" "the skin flow"
  # The start page: the figure moves, in the "cool" skin, with the hat and the name tag's icon
  # above the hat.
  click nav-play
  figure() { import -window root -crop "$(box_of figure)" +repage "$root/$1.png"; }
  # The bounding box of the figure's pixels near a colour: "<w>x<h>+<x>+<y>", nothing when none.
  where() { convert "$root/$1.png" -alpha off -fuzz 18% -fill black +opaque "$(fixture "colour-$2")" -fill white -opaque "$(fixture "colour-$2")" -trim -format '%wx%h%X%Y' info: 2>/dev/null | grep -v '^1x1' || true; }
  dressed() { figure figure-a && [ -n "$(where figure-a cool)" ] && [ -n "$(where figure-a hat)" ] && [ -n "$(where figure-a icon)" ]; }
  if wait_for 30 dressed; then ok "the figure wears \"cool\" ($(where figure-a cool)) and the hat ($(where figure-a hat)); the name tag shows the icon ($(where figure-a icon))"
  else fail "the figure lacks the skin ($(where figure-a cool)), the hat ($(where figure-a hat)) or the icon ($(where figure-a icon))"; fi
  bottom_of() { local g; g=$(where "$1" "$2") && [ -n "$g" ] && awk -F'[x+]' '{ print $4 + $2 }' <<<"$g"; }
  top_of() { local g; g=$(where "$1" "$2") && [ -n "$g" ] && awk -F'[x+]' '{ print $4 }' <<<"$g"; }
  if [ -n "$(bottom_of figure-a icon)" ] && [ -n "$(top_of figure-a hat)" ] && [ "$(bottom_of figure-a icon)" -le "$(top_of figure-a hat)" ]; then
    ok "the name tag floats above the hat (icon ends at y $(bottom_of figure-a icon), the hat starts at $(top_of figure-a hat))"
  else fail "the name tag is not above the hat (icon ends at y $(bottom_of figure-a icon), the hat starts at $(top_of figure-a hat))"; fi
  moved() { figure figure-b && ! compare -metric AE -fuzz 2% "$root/figure-a.png" "$root/figure-b.png" null: 2>/dev/null; }
  if wait_for 10 moved; then ok "the figure moves"; else fail "the figure stands still"; fi
  shot 32-start-page
  # The launcher API moved to the maker's fake by the endpoint file: the start page read its
  # changelog and server list there (the policy allows that host, checked at the end), and pings
  # the one server of that list.
  if served_fake "maker GET /mod/api/launcher/changelog.json" && served_fake "maker GET /mod/api/launcher/servers.json"; then
    ok "the start page read the changelog and the server list from the moved launcher API"
  else fail "the start page did not read the moved launcher API: $(grep -c '/mod/api/launcher/' "$root/account-fakes.log" 2>/dev/null || echo 0) requests there"; fi
  pinged_featured() { [ "$(logged_now "ping_minecraft_server for address: $(fixture featured-server)")" -gt 0 ]; }
  if wait_for 30 pinged_featured; then ok "the featured server of that list ($(fixture featured-server)) is pinged"
  else fail "the featured server of the moved list ($(fixture featured-server)) was not pinged"; fi
  # The Shop: the fake store's items and the account's shards, signed in through the session fake.
  click nav-shop
  if wait_for 30 served_fake "maker GET /mod/api/account" && wait_for 30 drawn shop-card; then ok "the Shop lists the store's items and asked for the account"
  else fail "the Shop did not list the store's items: $(grep -c '/mod/api/' "$root/account-fakes.log" 2>/dev/null) store requests"; fi
  if wait_for 30 served_fake "mojang POST /session/session/minecraft/join"; then ok "the store's sign-in joined through the session fake"; else fail "no session join for the store's sign-in"; fi
  sleep 2
  shot 33-shop
  if grep -q "\[WebGL\]" "$(log_file)"; then fail "a WebGL fallback was logged:"; grep "\[WebGL\]" "$(log_file)"
  else ok "no WebGL fallback logged"; fi

  log=$(log_file)
  if [ -z "$log" ]; then fail "no launcher log"
  elif grep -q "CSP violation" "$log"; then fail "policy violations logged:"; grep "CSP violation" "$log"
  else ok "no policy violation logged"; fi
  featured_server_local "$log"
  }

  # The stages in their order, each timed; TDX_REAL_ONLY names the ones to run (all when unset).
  for stage in $(real_stages); do
    started=$SECONDS
    case "$stage" in
      main) main_stage ;;
      sync) sync_stage; drawer_stage ;;
      icons) icons_stage ;;
      play) play_stage ;;
      crash) crash_stage ;;
      modpack) modpack_stage ;;
      sign-in) sign_in_stage ;;
      hand-over) hand_over_stage ;;
    esac
    echo "     stage $stage took $((SECONDS - started)) s"
  done
  exit 0 # finish() decides the status
fi

usage="usage: real-program.sh <launcher binary> <screenshot folder> <content fakes binary> [<front program>]"
bin=$(realpath "${1:?$usage}")
out=$(realpath -m "${2:?$usage}")
fakes=$(realpath "${3:?$usage}")
# The program people start, which hands a start over to the running launcher: beside the
# launcher in a build tree.
front=$(realpath -m "${4:-$(dirname "$bin")/rivedovuzod-launcher}")
. "$(dirname "$0")/journeys.sh"
stages=$(real_stages) || exit 2
mkdir -p "$out"
rm -f "$out/99-at-failure.png" # an earlier run's
root=$(mktemp -d /tmp/tdx-real-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{home,config,data,cache,runtime}
# Only the targets of the stages that run are measured.
TDX_TARGETS=$(for s in $stages; do case "$s" in main | sync | icons) echo "$s" ;; *) echo journeys ;; esac; done | sort -u | paste -sd,) \
  node "$(dirname "$0")/targets.mjs" >"$root/targets"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
  XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
# ctest ends a test at its TIMEOUT by killing this script alone, which would leave the X server,
# the launcher and the fixture servers running. The check keeps its own, shorter limit instead:
# timeout runs it in a process group of its own, sends TERM to that whole group when the time is
# up (the inner script then shows the screen and the logs as they were) and KILL 20 s later.
# xvfb-run may end before the inner script has shown its findings: the group's last members are
# waited for (30 s at most, then killed) before the work folder goes.
# -noreset: the launcher is started several times, and an X server that resets when its last
# client leaves refuses the next one for a moment.
# shellcheck disable=SC2086 # the stages are words
limit=${TDX_REAL_LIMIT:-$(real_limit $stages)}
status=0
timeout --kill-after=20 "$limit" \
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$0" --inner "$bin" "$out" "$root" "$fakes" "$front" &
group=$!
wait "$group" || status=$?
for _ in $(seq 60); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.5; done
kill -KILL -- "-$group" 2>/dev/null || true
[ "$status" -eq 124 ] && echo "FAIL the check ran past its time limit of $limit s and was stopped"
exit "$status"
