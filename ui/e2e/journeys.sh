# shellcheck shell=bash
# shellcheck disable=SC2154 # root, bin, out, front, pid and win are the script's
# A player's journeys through the real window, sourced by real-program.sh (its helpers click, point,
# drawn, shot, target, wait_for, logged, log_file, ok and fail are the script's). Each stage runs
# on a fresh HOME of its own against the fakes on 127.0.0.1 and is checked by what the page shows
# (screenshots, regions of the screen before and after, the page's notes in the launcher log) and
# by what happened on disk:
#   play       a new vanilla profile of the version service's release, Play on the start page:
#              the install's phases in the launch bar, the game (the installation fixture's
#              GameMain, run as "play") writing its file, its lines in the game log window, Stop
#              there, Play offered again, the play time counted, a second Play without a download;
#              then that launcher killed while the game runs, a new start taking the game back,
#              and its close button ending it within a second of its own
#   crash      a game that exits with code 1 after writing crash-reports/crash-*.txt: the crash
#              dialog with that report, which its upload hands to the paste service
#   modpack    the fake Modrinth's modpack from the Modpacks tab: its progress toast moving, then
#              done, the new profile listed and its files on disk; played once (its config then
#              a link into the account's settings), a config file changed, switched to the older
#              version from its page: the older version's config where the profile reads it, the
#              changed file named and its copy in the trash
#   sign-in    "Sign in with Microsoft" in the browser (fake-browser.mjs, the desktop's browser in
#              the fresh HOME) against the Microsoft, Xbox and Minecraft services of
#              account-fakes.mjs: the dialog's steps, then the account in the account box
#   hand-over  "rivedovuzod-launcher launch --profile <name>" while the window runs: the game
#              starts and the open page shows it running
# The fakes hold a request when asked ("hold" to tdx_content_fakes, hold-<step> files for the
# account fakes), so the check sees a long job at a known point instead of racing it; a held
# answer to the launcher trickles, so the launcher's HTTP client never gives up on it.

# The stages of the check in their order, or those of TDX_REAL_ONLY (comma-separated).
real_stages() {
  local all="main sync icons play crash modpack sign-in hand-over" s
  if [ -z "${TDX_REAL_ONLY:-}" ]; then
    echo "$all"
    return 0
  fi
  for s in ${TDX_REAL_ONLY//,/ }; do
    case " $all " in
      *" $s "*) ;;
      *)
        echo "real-program.sh: TDX_REAL_ONLY names no stage \"$s\" (the stages: $all)" >&2
        return 1
        ;;
    esac
  done
  for s in $all; do case ",$TDX_REAL_ONLY," in *",$s,"*) printf '%s ' "$s" ;; esac; done
}

# Seconds each stage may take on a loaded machine. A run stops itself after the sum of its
# stages' budgets and a minute for setting up (TDX_REAL_LIMIT, when set, instead).
real_limit() {
  local total=60 s
  for s in "$@"; do
    case "$s" in
      main) total=$((total + 720)) ;;
      sync) total=$((total + 180)) ;;
      icons) total=$((total + 120)) ;;
      play | modpack) total=$((total + 360)) ;;
      *) total=$((total + 240)) ;;
    esac
  done
  echo "$total"
}

# ---- the content fakes: commands on their standard input (fd 4), their answers in content.ports ----
fakes_say() { printf '%s\n' "$*" >&4; }
fakes_mark() { wc -l <"$root/content.ports"; }
fakes_said() { tail -n +"$(($1 + 1))" "$root/content.ports" | grep -qxF "$2"; } # since a mark
fakes_value() { awk -v n="$1" '$1 == n { print $2 }' "$root/content.ports"; }
# Holds a path of a fake ("game" or "modrinth") once the fake says the hold is in place: the fakes
# read their commands on a thread of their own, which a request may overtake.
fakes_hold() { # fake, path
  local mark
  mark=$(fakes_mark)
  fakes_say "hold $1 $2"
  wait_for 30 fakes_said "$mark" "holding $1 $2" || fail "the fake \"$1\" did not hold $2"
}
# Every path the fake was asked for so far, with its number of requests ("<path> <n>").
fakes_counts() {
  local tag mark
  tag="c$(date +%s%N)"
  mark=$(fakes_mark)
  fakes_say "counts $1 $tag"
  wait_for 30 fakes_said "$mark" "counted $tag" || return 1
  awk -v t="$tag" '$1 == "count" && $2 == t { print $3, $4 }' "$root/content.ports"
}
# The downloads of the game's files among them: the libraries, the asset objects, the client jar
# and the Java runtime.
game_downloads() { fakes_counts game | grep -E '^/(libraries|resources|client|zulu/bin)/' | sort; }

# ---- the screen: regions of targets.mjs boxes, compared before and after ----
# A box of targets.mjs ("name x y width height") as ImageMagick's crop geometry, widened by $2
# pixels on each side and moved by $3, $4 (a window's place on the screen).
region() {
  awk -v n="$1" -v m="${2:-0}" -v dx="${3:-0}" -v dy="${4:-0}" \
    '$1 == n { print $4 + 2 * m "x" $5 + 2 * m "+" $2 - m + dx "+" $3 - m + dy }' "$root/targets"
}
# Clicks the middle of a box of targets.mjs.
press() {
  local x y w h
  read -r x y w h < <(awk -v n="$1" '$1 == n { print $2, $3, $4, $5 }' "$root/targets")
  point "$((x + w / 2))" "$((y + h / 2))"
  xdotool click 1
}
# A look at a region without the falling snow of the seasonal theme, which crosses the page
# behind its controls: the darkest of three looks a quarter second apart, in which a moving flake
# is at most once at any place.
snap() { # file, geometry
  local i
  for i in 1 2 3; do
    [ "$i" -gt 1 ] && sleep 0.25
    import -window root -crop "$2" +repage "${1%.png}-look$i.png"
  done
  convert "${1%.png}-look"{1,2,3}.png -evaluate-sequence min "$1"
  rm -f "${1%.png}-look"{1,2,3}.png
}
# Two pictures alike: at most $3 (30) pixels more than 10 % apart (a flake that stayed is no
# change).
alike() {
  local d
  d=$(compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1) || true
  d=${d%% *}
  [[ "$d" =~ ^[0-9]+$ ]] && [ "$d" -le "${3:-30}" ]
}
# The region once it has settled: two looks half a second apart alike (twenty tries at most).
settled() {
  snap "$1" "$2"
  for _ in $(seq 20); do
    sleep 0.5
    snap "${1%.png}-next.png" "$2"
    if alike "$1" "${1%.png}-next.png"; then return 0; fi
    mv "${1%.png}-next.png" "$1"
  done
}
# Something is drawn in the region: it is not one flat colour (a flake of snow is not enough).
shown() {
  import -window root -crop "$1" +repage png:- | convert - -colorspace gray -format '%[fx:standard_deviation]' info: |
    awk '{ exit !($1 > 0.1) }'
}
# The region once something is drawn in it, settled.
settled_shown() {
  wait_for 30 shown "$2" || echo "     nothing seen drawn in $2"
  settled "$1" "$2"
}
changed_from() { [ -s "$1" ] && snap "$root/now.png" "$2" && ! alike "$1" "$root/now.png" "${3:-30}"; } # file, geometry, tolerance
looks_as() { snap "$root/now.png" "$2" && alike "$1" "$root/now.png"; } # file, geometry
# Pixels of a colour in a region.
pixels_of() { # colour, geometry
  import -window root -crop "$2" +repage png:- |
    convert - -alpha off -fuzz 12% -fill black +opaque "$1" -fill white -opaque "$1" -format '%[fx:int(mean*w*h)]' info:
}

# ---- the stage's HOME, launcher, account and game ----
games=
# Ends the games the stages started, on the way out of the check.
journey_games_stop() {
  local g
  for g in $games; do kill "$g" 2>/dev/null || true; done
}
# A fresh HOME of the stage's own; the launcher of the stage before is stopped first.
journey_home() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  mkdir -p "$root/$1"/{home,config,data,cache}
  export HOME="$root/$1/home" XDG_CONFIG_HOME="$root/$1/config" XDG_DATA_HOME="$root/$1/data" XDG_CACHE_HOME="$root/$1/cache"
  launcher_dir="$XDG_DATA_HOME/zovedozarivariviror"
  mkdir -p "$launcher_dir"
}
# The account's fakes (account-fakes.mjs), started once for the check.
journey_accounts() {
  [ -n "${accounts:-}" ] && return 0
  mkdir -p "$root/account-pack"
  [ -p "$root/account.ready" ] || mkfifo "$root/account.ready"
  node "$(dirname "$0")/account-fakes.mjs" "$root/account-pack" "$root" >"$root/account.ready" 2>"$root/account-fakes.err" &
  accounts=$!
  local ready=
  read -r -t 30 ready <"$root/account.ready" || true
  [ "$ready" = ready ] || fail "the account's fakes did not start: $(cat "$root/account-fakes.err")"
}
# The endpoint file of a signed-in stage: the account fakes' with the game's version service.
journey_endpoints() {
  node -e 'const fs = require("fs"), [from, game, to] = process.argv.slice(1);
    const e = JSON.parse(fs.readFileSync(from, "utf8"));
    const loaders = Object.fromEntries(["fabric_meta", "quilt_meta", "forge_maven", "neoforge_maven"].map((n) => [n, game]));
    fs.writeFileSync(to, JSON.stringify({ ...e, ...loaders, mojang_meta: game, mojang_libraries: `${game}/libraries`, mojang_resources: `${game}/resources`, zulu_api: game }));' \
    "$root/account-endpoints.json" "$(fakes_value game)" "$root/$1-endpoints.json"
}
# Starts the launcher on the stage's HOME with the given environment (NAME=value ...).
journey_launch() {
  local stage=$1
  shift
  env "$@" "$bin" >"$root/stdout-$stage.log" 2>&1 &
  pid=$!
  win=
  if wait_for 60 logged "Main window shown successfully."; then ok "$stage: the launcher started on a fresh HOME"
  else fail "$stage: no main window"; return 1; fi
  win=$(timeout 30 xdotool search --sync --onlyvisible --name 'RivedOvuzod Launcher' | head -n1 || true)
}
# The stage's logs beside the screenshots; no policy violation in the launcher log.
journey_done() {
  cp "$(log_file)" "$out/launcher-$1.log" 2>/dev/null || true
  cp "$root/stdout-$1.log" "$out/launcher-output-$1.log" 2>/dev/null || true
  if grep -q "CSP violation" "$(log_file)"; then fail "$1: policy violations logged:"; grep "CSP violation" "$(log_file)"
  else ok "$1: no policy violation logged"; fi
  featured_server_local "$(log_file)"
}
# A legacy "profiles.json" of one vanilla profile of the game's release, whose folder is its name,
# with extra game arguments (the fixture game's mode).
journey_profile() { # name, game arguments...
  node -e 'const [file, name, ...args] = process.argv.slice(1);
    require("fs").writeFileSync(file, JSON.stringify([{ id: "7e2d4c1a-0000-4000-8000-00000000" + (args.length ? "00c1" : "00a1"), name, path: name,
      game_version: "1.20.1", loader: "vanilla", playtime_seconds: 0, mods: [], settings: { memory: { min: 1024, max: 2048 }, extra_game_args: args } }]));' \
    "$launcher_dir/profiles.json" "$@"
}
game_started() { [ -s "$1/tdx-played.txt" ]; } # game folder
game_gone() { ! kill -0 "$1" 2>/dev/null; }      # pid
# The game's own pid from the file it wrote; kept for the way out.
game_pid_of() {
  local g
  g=$(head -n1 "$1/tdx-played.txt")
  games="$games $g"
  echo "$g"
}
# Lets a waiting fixture game end by itself ("release" in its folder) and waits until it has.
game_release() { # folder, pid
  touch "$1/release"
  wait_for 30 game_gone "$2"
}
# The game log window and its place on the screen.
logwin=
log_window_open() { logwin=$(xdotool search --onlyvisible --name '^Minecraft Logs$' 2>/dev/null | head -n1) && [ -n "$logwin" ]; }
window_place() { xdotool getwindowgeometry --shell "$1" | awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x + 0, y + 0 }'; }
# Without a window manager nothing raises a window that is clicked: the check raises the one it
# looks at.
raise() { xdotool windowraise "$1" && xdotool windowfocus --sync "$1" 2>/dev/null || true; }
# The header's instances button counts a running game: its badge drawn in the accent colour (a
# window over the header, as the game log window opening, shows none).
counts_game() { [ "$(pixels_of '#e8314a' "$(region instances-button 8)")" -gt 40 ]; }

# The game's process id: the game log window opened by itself for it.
game_process_id() { grep -o 'log window successfully auto-opened for process [0-9a-f-]*' "$(log_file)" | tail -n1 | awk '{ print $NF }'; }
popwin=
single_log_window_open() { popwin=$(xdotool search --onlyvisible --name '^Logs - Vanilla 1\.20\.1' 2>/dev/null | head -n1) && [ -n "$popwin" ]; }
# "Pop Out Logs" of the running game in the game log window, reached with Tab from its search
# field as "Stop" is.
popped_out() {
  local proc x y tabs px py
  proc=$(game_process_id)
  [ -n "$proc" ] || { fail "play: no process id of the game in the launcher log"; return 0; }
  raise "$logwin"
  read -r x y < <(target log-search)
  point "$((x + lx))" "$((y + ly))"
  xdotool click 1
  read -r tabs _ < <(target log-popout-tabs)
  for _ in $(seq "$tabs"); do xdotool key Tab; done
  xdotool key Return
  if wait_for 30 logged "Window single_log_window_$proc created ("; then
    ok "play: Pop Out Logs opened the window single_log_window_$proc"
  else fail "play: Pop Out Logs opened no window single_log_window_$proc: $(grep -o 'Pop out failed.*' "$(log_file)" | tail -n1)"; return 0; fi
  # The page it shows is given the game's start time, which only a number passes.
  if grep -q "Window single_log_window_$proc created (.*single-log-window\.html?instanceId=$proc&.*&startTime=[0-9][0-9]*)" "$(log_file)"; then
    ok "play: the window's page has the game's start time ($(grep -o "single_log_window_$proc created (.*" "$(log_file)" | grep -o 'startTime=[0-9]*' | tail -n1))"
  else fail "play: the window single_log_window_$proc was opened without the game's start time"; fi
  if wait_for 30 single_log_window_open; then ok "play: the game's own log window is shown: $(xdotool getwindowname "$popwin")"
  else fail "play: the window single_log_window_$proc was created but never shown"; return 0; fi
  # It reads the game's session log: the game's warning drawn there in the warning colour.
  read -r px py < <(window_place "$popwin")
  raise "$popwin"
  popped_warned() { [ "$(pixels_of '#f2c27a' "900x600+$px+$py")" -gt 20 ]; }
  if wait_for 30 popped_warned; then ok "play: the game's lines reach its own log window (its warning drawn in the warning colour)"
  else fail "play: no line of the game in its own log window"; fi
  shot 64b-play-popped-out
}

# ---- play ----
play_stage() {
  local mark id dir gpid x y tabs lx=0 ly=0 played time_region log_region downloads_before downloads_after status_region
  journey_home play
  journey_accounts
  cp "$root/accounts.json" "$launcher_dir/accounts.json"
  journey_endpoints play
  journey_launch play TDX_ENDPOINTS_FILE="$root/play-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 || return 0
  wait_for 60 drawn journey-settings || true
  sleep 1
  # The new-profile dialog: the version service's one release, every loader answering 404, so
  # Vanilla; "Create Profile".
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  click play-new
  click play-custom
  # The version list once the launcher has answered it, the loader step once every loader has
  # been asked (each answers 404 at once).
  wait_for 60 logged "Command completed: get_minecraft_versions" || true
  sleep 1
  click play-next-version
  probed() { local l; for l in Fabric Quilt Forge NeoForge; do logged "Fetching $l " || return 1; done; }
  wait_for 60 probed || true
  sleep 1
  click play-next-loader
  sleep 1
  click play-create
  new_vanilla() { awk '/Attempting to create profile named .Vanilla 1\.20\.1./ { named = 1 }
    named && match($0, /Persisting the new profile [0-9a-f-]+/) { print substr($0, RSTART + 27, RLENGTH - 27); exit }' "$(log_file)"; }
  created() { id=$(new_vanilla) && [ -n "$id" ]; }
  id=
  if wait_for 30 created; then ok "play: the profile \"Vanilla 1.20.1\" was created: $id"; else fail "play: no profile \"Vanilla 1.20.1\" created"; return 0; fi
  sleep 2
  # Its row on the profiles page: no play time yet ("—"), in the cell's room for "< 1m".
  xdotool key --clearmodifiers ctrl+2
  sleep 3
  played=$(awk '$1 == "play-time-counted" { print $2 }' "$root/targets")
  time_region=$(awk -v w="$played" '$1 == "play-time" { print w + 8 "x" $5 + 4 "+" $2 - 4 "+" $3 - 2 }' "$root/targets")
  wait_for 15 drawn play-row || true
  settled "$root/play-time-before.png" "$time_region"
  shot 60-play-profile
  dir=$(find "$launcher_dir/profiles" -mindepth 1 -maxdepth 1 -type d | head -n1)
  # The start page, idle: the Play button and the header's instances button as they look.
  click journey-nav-play
  sleep 3
  settled "$root/play-idle.png" "$(region play-button)"
  settled "$root/instances-idle.png" "$(region instances-button 8)"
  # Play, with the version JSON, one asset object and the client jar held, in the order the
  # install asks for them: the launch bar's status at each must have moved on from the one before.
  mark=$(fakes_mark)
  fakes_hold game "/v1/packages/1.20.1.json"
  fakes_hold game "$(fakes_value game-object)"
  fakes_hold game "/client/client.jar"
  press play-button
  status_region=$(region launch-status 2)
  if wait_for 60 fakes_said "$mark" "held game /v1/packages/1.20.1.json"; then :
  else fail "play: the launch never asked for the version JSON"; fi
  settled_shown "$root/status-version.png" "$status_region"
  shot 61-play-version
  # The next file held after the one before is released: the status there, against the one before.
  next_phase() { # released path, held path, phase before, phase, what is downloaded
    fakes_say "release game $1"
    if wait_for 60 fakes_said "$mark" "held game $2"; then
      if wait_for 30 changed_from "$root/status-$3.png" "$status_region"; then ok "play: the launch bar's status moved on from the $3 phase to the $4 phase ($5)"
      else fail "play: the launch bar's status stayed as in the $3 phase while $5 was downloaded"; fi
    else fail "play: the launch never asked for $5"; fi
    settled "$root/status-$4.png" "$status_region"
  }
  next_phase /v1/packages/1.20.1.json "$(fakes_value game-object)" version assets "an asset object"
  shot 62-play-assets
  next_phase "$(fakes_value game-object)" /client/client.jar assets client "the client jar"
  shot 63-play-client
  fakes_say "release game /client/client.jar"
  # The game runs: its file in its folder, the page's header counting it, its lines in the game
  # log window.
  gpid=
  if [ -n "$dir" ] && wait_for 120 game_started "$dir"; then gpid=$(game_pid_of "$dir"); ok "play: the game runs (pid $gpid) and wrote $dir/tdx-played.txt"
  else fail "play: the game did not start: nothing in ${dir:-the profile folder}"; return 0; fi
  if wait_for 30 log_window_open; then
    read -r lx ly < <(window_place "$logwin")
    raise "$logwin"
    log_region=$(region log-list 0 "$lx" "$ly")
    warned() { [ "$(pixels_of '#f2c27a' "$log_region")" -gt 20 ]; }
    if wait_for 30 warned; then ok "play: the game's lines reach the game log window (its warning drawn in the warning colour)"
    else fail "play: no line of the game in the game log window"; fi
    shot 64-play-log-window
  else fail "play: no game log window shown: $(for w in $(xdotool search --name 'Minecraft Logs' 2>/dev/null); do xwininfo -id "$w" | grep -E 'xwininfo|Map State' | tr '\n' ' '; done)"; fi
  # "Pop Out Logs" opens the game's own log window: the window "single_log_window_<process id>"
  # (the launcher notes each window it creates), shown as "Logs - <profile> - <account>".
  if [ -n "$logwin" ]; then
    popped_out
  fi
  raise "$win"
  if wait_for 30 counts_game; then ok "play: the page shows the game running (the header's instances button counts it)"
  else fail "play: the page does not show the game running: no count on the header's instances button"; fi
  shot 65-play-running
  # Stop in the game log window ends it; the page offers Play again and counts the play time.
  if [ -n "$logwin" ]; then
    raise "$logwin"
    read -r x y < <(target log-search)
    point "$((x + lx))" "$((y + ly))"
    xdotool click 1
    sleep 0.5
    read -r tabs _ < <(target log-stop-tabs)
    for _ in $(seq "$tabs"); do xdotool key Tab; sleep 0.2; done
    xdotool key Return
  fi
  if wait_for 30 game_gone "$gpid"; then ok "play: Stop ended the game"; else fail "play: the game still runs after Stop"; fi
  if wait_for 30 logged "was intentionally stopped"; then ok "play: the launcher took the end for a stop, not a crash"
  else fail "play: the launcher did not note the stop"; fi
  raise "$win"
  if wait_for 30 looks_as "$root/play-idle.png" "$(region play-button)"; then ok "play: the start page offers Play again"
  else fail "play: the Play button does not look as before the game"; fi
  if wait_for 30 looks_as "$root/instances-idle.png" "$(region instances-button 8)"; then ok "play: the header no longer counts a running game"
  else fail "play: the header's instances button still counts a game"; fi
  shot 66-play-stopped
  if grep -q "playtime to profile $id" "$(log_file)"; then ok "play: $(grep -o "Added [0-9]*s of playtime to profile $id" "$(log_file)" | tail -n1)"
  else fail "play: no play time added to the profile"; fi
  xdotool key --clearmodifiers ctrl+2
  if wait_for 30 changed_from "$root/play-time-before.png" "$time_region"; then ok "play: the profiles page shows the profile's play time, \"—\" before"
  else fail "play: the profiles page shows no play time for the profile (its cell looks as before Play)"; fi
  sleep 1
  shot 67-play-time
  # A second Play starts the game again without a download.
  downloads_before=$(game_downloads)
  rm -f "$dir/tdx-played.txt"
  click journey-nav-play
  sleep 2
  press play-button
  if wait_for 120 game_started "$dir"; then
    gpid=$(game_pid_of "$dir")
    ok "play: a second Play started the game again (pid $gpid)"
  else fail "play: a second Play did not start the game"; fi
  downloads_after=$(game_downloads)
  if [ -n "$downloads_before" ] && [ "$downloads_before" = "$downloads_after" ]; then
    ok "play: the second start downloaded nothing ($(printf '%s' "$downloads_after" | awk '{ n += $2 } END { print NR " files, " n " requests, as before" }'))"
  else fail "play: the second start downloaded again: $(diff <(echo "$downloads_before") <(echo "$downloads_after") | tr '\n' ' ')"; fi
  shot 68-play-again
  [ -n "$gpid" ] && took_back_and_closed "$gpid"
  [ -n "$gpid" ] && game_release "$dir" "$gpid" || true
  journey_done play
}

# The processor run-queue waits so far (ns) of the launcher's main thread and of its pages' web
# processes' (the second field of /proc/<pid>/schedstat): how long a loaded machine kept them
# waiting for a processor.
queued_ns() {
  local p t=0 s
  for p in "$pid" $(pgrep -P "$pid" WebKitWebProces); do
    s=$(awk '{ print $2 }' "/proc/$p/schedstat" 2>/dev/null) && [ -n "$s" ] && t=$((t + s))
  done
  echo "$t"
}
# A launcher that took back its running game closes at once: this one dies while the game runs
# (the game plays on), a new start takes the game back from the process file, and the header's
# close button ends it through the page, as a player's click does. The verdict is its end, waited
# for (60 s at most: the bound only turns a hang into a failure); the second it may take counts
# the time from the click to its end less the time its main thread and its pages waited for a
# processor, so a loaded machine makes it slower without failing it.
took_back_and_closed() { # the game's pid
  local lines x y q0 q t0 t1 took waited
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  if game_gone "$1"; then fail "play: the game ended with its killed launcher"; return 0; fi
  lines=$(wc -l <"$(log_file)")
  env TDX_ENDPOINTS_FILE="$root/play-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 "$bin" >"$root/stdout-play-again.log" 2>&1 &
  pid=$!
  took_back() { tail -n +"$((lines + 1))" "$(log_file)" | grep -qF "(PID: $1), taken back from the process file"; }
  again_shown() { tail -n +"$((lines + 1))" "$(log_file)" | grep -qF "Main window shown successfully."; }
  if wait_for 60 again_shown && wait_for 30 took_back "$1"; then ok "play: a new start took back the game $1 of the killed launcher"
  else fail "play: no new start took the running game $1 back"; return 0; fi
  if ! wait_for 60 drawn window-close; then fail "play: the close button of the new start was not drawn"; stacks; return 0; fi
  shot 69-play-taken-back
  read -r x y < <(target window-close)
  point "$x" "$y"
  q0=$(queued_ns)
  q=$q0
  t0=$(date +%s%N)
  xdotool click 1 || fail "xdotool did not click the close button"
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || break
    q=$(queued_ns)
    sleep 0.05
  done
  t1=$(date +%s%N)
  if kill -0 "$pid" 2>/dev/null; then
    fail "play: the launcher that took back its game still runs a minute after its close button: $(tail -n +"$((lines + 1))" "$(log_file)" | grep -F 'close requested' || echo 'no close request logged')"
    stacks
    kill "$pid" 2>/dev/null || true
    return 0
  fi
  took=$(((t1 - t0) / 1000000))
  waited=$(((q - q0) / 1000000))
  if [ $((took - waited)) -le 1000 ]; then ok "play: the launcher that took back its game ended ${took} ms after its close button (${waited} ms of it waiting for a processor)"
  else fail "play: the launcher that took back its game ended ${took} ms after its close button, ${waited} ms of it waiting for a processor: more than a second of its own"; fi
  if game_gone "$1"; then fail "play: the game ended with the launcher that was closed"; else ok "play: the game plays on after the launcher's close"; fi
}

# ---- crash ----
crash_stage() {
  local dir report paste
  journey_home crash
  journey_accounts
  cp "$root/accounts.json" "$launcher_dir/accounts.json"
  journey_profile Crashing --tdxMode crash
  journey_endpoints crash
  journey_launch crash TDX_ENDPOINTS_FILE="$root/crash-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 || return 0
  wait_for 60 drawn journey-settings || true
  sleep 2
  dir="$launcher_dir/profiles/Crashing"
  press play-button
  found_report() { report=$(compgen -G "$dir/crash-reports/crash-*.txt" | head -n1) && [ -n "$report" ]; }
  report=
  if wait_for 120 found_report; then ok "crash: the game wrote its crash report $report"
  else fail "crash: no crash report in $dir/crash-reports"; return 0; fi
  # The game ends with exit code 1 once released: after the game log window is up, as a game that
  # crashes while it is played.
  wait_for 30 log_window_open || true
  sleep 1
  touch "$dir/release"
  if wait_for 30 logged "[toast] error" && wait_for 30 logged "Minecraft crashed (Exit Code: 1)"; then ok "crash: the page says \"Minecraft crashed (Exit Code: 1)\""
  else fail "crash: the page said nothing of the crash"; fi
  # The main window focuses itself over the game log window; without a window manager the check
  # raises it.
  raise "$win"
  if wait_for 30 drawn crash-upload; then ok "crash: the crash dialog is open"; else fail "crash: no crash dialog"; fi
  if wait_for 30 logged "Crash report loaded!"; then ok "crash: the dialog loaded the crash report (\"Crash report loaded!\")"
  else fail "crash: the dialog did not load a crash report"; fi
  sleep 1
  shot 70-crash-dialog
  # Its upload hands the report and the game's log to the paste service: the report is the one
  # the game wrote.
  local pastes_before
  pastes() { local n=0 f; for f in "$root"/pastes/*.txt; do [ -e "$f" ] && n=$((n + 1)); done; echo "$n"; }
  pastes_before=$(pastes)
  click crash-upload
  pasted() { [ "$(pastes)" -gt "$pastes_before" ]; }
  if wait_for 30 pasted; then
    paste="$root/pastes/$(pastes).txt"
    if node -e 'const fs = require("fs"), [paste, report] = process.argv.slice(1).map((f) => fs.readFileSync(f, "utf8"));
      process.exit(paste.startsWith(`--- CRASH REPORT ---\n${report}`) && /--- GAME LOG ---\n[^]*MODE crash/.test(paste) ? 0 : 1)' "$paste" "$report"
    then ok "crash: the dialog's upload carries $(basename "$report") and the game's log"
    else fail "crash: the upload does not carry the game's crash report: $(head -c 300 "$paste" | tr '\n' '|')"; fi
  else fail "crash: the dialog's upload reached no paste service"; fi
  shot 71-crash-uploaded
  journey_done crash
}

# ---- modpack ----
modpack_stage() {
  local mark file=/files/test-pack-1.1.0.mrpack toast dir gpid shared settings
  journey_home modpack
  journey_accounts
  cp "$root/accounts.json" "$launcher_dir/accounts.json"
  journey_endpoints modpack
  journey_launch modpack TDX_ENDPOINTS_FILE="$root/modpack-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 || return 0
  wait_for 60 drawn journey-settings || true
  sleep 1
  xdotool key --clearmodifiers ctrl+3
  sleep 2
  click pack-tab
  wait_for 30 drawn pack-install || true # the search's hit
  # The install held at the version record it reads first: the toast at its first figure; then
  # with the pack's head sent and its body held, the toast must have moved.
  local record=/v2/version/mpTest11-v2
  mark=$(fakes_mark)
  fakes_hold modrinth "$record"
  fakes_hold modrinth "$file"
  click pack-install
  toast=$(region pack-toast 2)
  point 640 120 # a toast under the pointer stays expanded
  if wait_for 60 fakes_said "$mark" "held modrinth $record"; then
    if wait_for 30 shown "$toast"; then ok "modpack: the progress toast shows while the install reads the version"; else fail "modpack: no progress toast"; fi
  else fail "modpack: the install never read the version record"; fi
  settled "$root/toast-first.png" "$toast"
  shot 72-modpack-toast-first
  fakes_say "release modrinth $record"
  if wait_for 60 fakes_said "$mark" "held modrinth $file"; then
    if wait_for 30 changed_from "$root/toast-first.png" "$toast" 5; then ok "modpack: the progress toast moved on once the download began"
    else fail "modpack: the progress toast stayed at its first figure while the pack downloaded"; fi
    shot 73-modpack-toast-moved
  else fail "modpack: the pack's download never began"; fi
  fakes_say "release modrinth $file"
  if wait_for 60 logged "Successfully downloaded and installed modpack \"test-pack-1.1.0.mrpack\""; then ok "modpack: the pack was installed"
  else fail "modpack: the pack was not installed"; fi
  if wait_for 30 logged "Successfully installed Test Pack as a new profile!"; then ok "modpack: the toast ends with \"Successfully installed Test Pack as a new profile!\""
  else fail "modpack: the toast did not end with the install's success"; fi
  dir="$launcher_dir/profiles/Test Pack"
  if [ "$(cat "$dir/config/test-pack.txt" 2>/dev/null)" = "release 1.1.0" ]; then ok "modpack: the new profile holds the pack's files ($dir/config/test-pack.txt)"
  else fail "modpack: no config/test-pack.txt of the pack in the new profile: $(ls "$launcher_dir/profiles" 2>&1 | tr '\n' ' ')"; fi
  sleep 2
  xdotool key --clearmodifiers ctrl+2
  if wait_for 15 drawn pack-row; then ok "modpack: the profiles page lists the new profile"; else fail "modpack: the new profile is not listed"; fi
  shot 74-modpack-listed

  # Played once from the start page: its first Play links the profile's "config" into the
  # account's settings, which every profile of the account reads. The game ends by itself.
  click journey-nav-play
  sleep 2
  press play-button
  gpid=
  if wait_for 120 game_started "$dir"; then gpid=$(game_pid_of "$dir"); ok "modpack: the pack's profile plays (pid $gpid)"
  else fail "modpack: the pack's profile did not start its game"; fi
  shared=$(readlink -f "$dir/config" 2>/dev/null || true)
  if [ -L "$dir/config" ] && [ "$shared" != "$(readlink -f "$dir")/config" ]; then ok "modpack: the first Play linked config into the account's settings ($shared)"
  else fail "modpack: the first Play left config a folder of the profile's own"; fi
  if [ -n "$gpid" ]; then
    game_release "$dir" "$gpid" || fail "modpack: the game did not end"
    if wait_for 30 logged "Monitor task finished for process"; then ok "modpack: the game's end was handled"; else fail "modpack: the game's end was not handled"; fi
  fi
  # The game log window opened for the game: once it is shown (its page may load after the game
  # ended), the main window goes on top again.
  wait_for 30 log_window_open || true
  raise "$win"
  # The player makes the pack's "config/test-pack.txt" their own, through the link, as the game
  # would.
  printf 'my own settings\n' >"$dir/config/test-pack.txt"
  # Its page's modpack chip opens the versions dialog with the fake's two versions and the
  # newest's Markdown changelog; "Switch Version" to the older one.
  xdotool key --clearmodifiers ctrl+2
  sleep 2
  click pack-row
  if wait_for 30 drawn pack-chip; then ok "modpack: the profile's page shows its modpack chip"; else fail "modpack: no modpack chip"; fi
  sleep 2 # the chip's version
  chip_shot() { local x y; read -r x y < <(target pack-chip); import -window root -crop "240x24+$((x - 120))+$((y - 12))" +repage "$root/$1.png"; }
  chip_shot chip-before
  shot 75-modpack-profile
  click pack-chip
  if wait_for 15 logged "Modpack versions fetch completed: 2 total versions"; then ok "modpack: the versions dialog has the fake's two versions"
  else fail "modpack: the fake's versions were not fetched"; fi
  sleep 1
  chip_shot chip-open # under the dialog's shade
  click pack-changelog
  sleep 1
  click pack-older
  sleep 1
  shot 76-modpack-versions
  click pack-switch
  if wait_for 60 logged "Modpack version switch completed successfully"; then ok "modpack: the switch to the older version completed"
  else fail "modpack: no switch of the modpack version"; fi
  if logged "Updated profile modpack_info with new source: " && grep -F "Updated profile modpack_info with new source: " "$(log_file)" | tail -n1 | grep -q 'mpTest11-v1'
  then ok "modpack: the profile now names the older version"; else fail "modpack: the profile does not name the older version"; fi
  # The older version's files went where the profile reads them: through its link, into the
  # account's settings. The player's file is named, its copy in the trash, in a toast that stays.
  settings=$(readlink -f "$dir/config" 2>/dev/null || true)
  if [ -L "$dir/config" ] && [ "$settings" = "$shared" ] && [ "$(cat "$settings/test-pack/common.json5" 2>/dev/null)" = '{ release: "1.0.0" }' ]
  then ok "modpack: the older version's config is in the account's settings the profile reads ($settings/test-pack/common.json5)"
  else fail "modpack: the account's settings do not hold the older version's config: $(cat "$settings/test-pack/common.json5" 2>&1)"; fi
  if [ "$(cat "$dir/config/test-pack.txt" 2>/dev/null)" = "release 1.0.0" ] && grep -rqx 'my own settings' "$launcher_dir/meta/trash/modpack_switch" 2>/dev/null
  then ok "modpack: the player's config/test-pack.txt was replaced by the older version's, its copy in the trash"
  else fail "modpack: config/test-pack.txt reads $(cat "$dir/config/test-pack.txt" 2>&1), the trash: $(ls -R "$launcher_dir/meta/trash" 2>&1 | tr '\n' ' ')"; fi
  if wait_for 15 logged "The new version replaced 1 file(s) the player had changed, 1 of them now in the trash" &&
    wait_for 15 logged "[toast] warning modpack-switch-"
  then ok "modpack: the switch's outcome names the replaced file and stays until closed"
  else fail "modpack: the switch's outcome does not name the file it replaced"; fi
  # The dialog closed, the profile and its versions fetched again, the chip drawn anew: unlike
  # it was before and under the dialog's shade.
  chip_changed() {
    chip_shot chip-after && ! compare -metric AE "$root/chip-before.png" "$root/chip-after.png" null: 2>/dev/null &&
      ! compare -metric AE "$root/chip-open.png" "$root/chip-after.png" null: 2>/dev/null
  }
  wait_for 60 chip_changed || true
  sleep 1 # the outcome's toast stays
  shot 77-modpack-switched
  if chip_changed; then ok "modpack: the dialog closed and the modpack chip changed after the switch"
  else fail "modpack: the modpack chip looks the same after the switch, or the dialog stayed"; fi
  journey_done modpack
}

# ---- sign-in ----
sign_in_stage() {
  local client=0d8a3b1e-6c24-4f7a-9e15-b2c7d4e6f801 progress
  journey_home sign-in
  journey_accounts
  # The browser sign-in is chosen in the settings; the desktop's browser is the fake one.
  printf '{"use_browser_based_login": true}\n' >"$launcher_dir/launcher_config.json"
  mkdir -p "$XDG_DATA_HOME/applications"
  printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %s %s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
    "$(command -v node)" "$(realpath "$(dirname "$0")/fake-browser.mjs")" "$root" >"$XDG_DATA_HOME/applications/tdx-test-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=tdx-test-browser.desktop\nx-scheme-handler/https=tdx-test-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  journey_launch sign-in TDX_ENDPOINTS_FILE="$root/account-endpoints.json" TDX_TEST_MICROSOFT_CLIENT_ID="$client" || return 0
  # Past the welcome screen the account box reads "Not signed in"; its popover's "Add Account"
  # signs in.
  if wait_for 60 drawn journey-continue; then ok "sign-in: the welcome screen is drawn"; else fail "sign-in: no welcome screen"; fi
  sleep 1
  click journey-continue
  wait_for 15 drawn journey-settings || true
  sleep 1
  progress=$(region login-progress 4)
  settled_shown "$root/account-before.png" "$(region account-name 2)"
  click account-button
  if wait_for 15 drawn add-account; then ok "sign-in: the account box opens its popover with \"Add Account\""; else fail "sign-in: no \"Add Account\" in the account box"; fi
  touch "$root/hold-authorize" "$root/hold-xsts"
  click add-account
  served_fake() { grep -qxF "$1" "$root/account-fakes.log" 2>/dev/null; }
  if wait_for 60 served_fake "held authorize"; then
    if grep -q "^open .*client_id=$client" "$root/browser.log" 2>/dev/null; then ok "sign-in: the desktop's browser was opened on the sign-in page: $(grep -o 'client_id=[^&]*&response_type=[^&]*&redirect_uri=[^&]*' "$root/browser.log" | head -n1)"
    else fail "sign-in: the browser was not opened with this build's client id: $(head -n1 "$root/browser.log" 2>/dev/null)"; fi
  else fail "sign-in: the sign-in page was never asked for: $(cat "$root/browser.log" 2>/dev/null | tr '\n' ' ')"; fi
  settled_shown "$root/login-browser.png" "$progress"
  # With the browser open the dialog shows that step: its bar is filled part of the way.
  filled() { [ "$(pixels_of '#e8314a' "$(region login-meter 1)")" -gt 10 ]; }
  if wait_for 15 filled; then ok "sign-in: the dialog shows the browser step: its bar is filled part of the way ($(pixels_of '#e8314a' "$(region login-meter 1)") pixels)"
  else fail "sign-in: the dialog's bar is empty while the browser is open"; fi
  shot 80-sign-in-browser
  touch "$root/release-authorize"
  if wait_for 60 served_fake "held xsts"; then
    if wait_for 30 changed_from "$root/login-browser.png" "$progress"; then ok "sign-in: the dialog's status and bar moved on to the Xbox steps"
    else fail "sign-in: the dialog still shows the browser step while the Xbox token is exchanged"; fi
    shot 81-sign-in-xsts
  else fail "sign-in: the chain never reached the XSTS step: $(grep -E '^(token|xbox-user|xsts)' "$root/account-fakes.log" | tr '\n' ' ')"; fi
  touch "$root/release-xsts"
  if wait_for 60 logged "Login process completed successfully"; then ok "sign-in: the launcher signed in ($(grep -E '^(token|xbox-user|xsts|minecraft-login) ' "$root/account-fakes.log" | tr '\n' ' '))"
  else fail "sign-in: the sign-in did not complete"; fi
  if grep -q "^page 200 Login Successful" "$root/browser.log"; then ok "sign-in: the browser was sent back to the launcher and shown \"Login Successful\""
  else fail "sign-in: the browser did not get the launcher's answer page: $(tail -n2 "$root/browser.log" | tr '\n' ' ')"; fi
  # The log writes the player's name as <PLAYER>.
  added() { grep -qE "\[toast\] success [^ ]+ \([0-9]+ ms\): Account '[^']+' added successfully\." "$(log_file)"; }
  if wait_for 30 added; then ok "sign-in: the page says \"Account '<the player>' added successfully.\""
  else fail "sign-in: no success toast of the sign-in"; fi
  # The account box shows the account: its name's place no longer reads "Not signed in".
  if wait_for 30 changed_from "$root/account-before.png" "$(region account-name 2)"; then ok "sign-in: the account box shows the account"
  else fail "sign-in: the account box still reads as before the sign-in"; fi
  shot 82-sign-in-account
  if node -e 'const a = require(process.argv[1]).accounts ?? []; process.exit(a.some((x) => x.username === "Tester" && x.refresh_token === "ms-refresh-signed-in" && x.active) ? 0 : 1)' "$launcher_dir/accounts.json" 2>/dev/null
  then ok "sign-in: accounts.json holds the signed-in account with the tokens of the chain"
  else fail "sign-in: accounts.json does not hold the signed-in account"; fi
  journey_done sign-in
}

# ---- hand-over ----
hand_over_stage() {
  local dir gpid answer code=0
  if [ ! -x "$front" ]; then fail "hand-over: no front program at $front"; return 0; fi
  journey_home hand-over
  journey_accounts
  cp "$root/accounts.json" "$launcher_dir/accounts.json"
  journey_profile Handed
  journey_endpoints hand-over
  journey_launch hand-over TDX_ENDPOINTS_FILE="$root/hand-over-endpoints.json" TDX_TEST_LOOPBACK_FETCHES=1 || return 0
  wait_for 60 drawn journey-settings || true
  sleep 3
  if counts_game; then fail "hand-over: the header counts a game before any was started"; fi
  dir="$launcher_dir/profiles/Handed"
  answer=$(TDX_ENDPOINTS_FILE="$root/hand-over-endpoints.json" timeout 60 "$front" launch --profile Handed 2>&1) || code=$?
  if [ "$code" -eq 0 ]; then ok "hand-over: \"rivedovuzod-launcher launch --profile Handed\" handed the start over (exit code 0${answer:+: $answer})"
  else fail "hand-over: \"rivedovuzod-launcher launch --profile Handed\" ended with exit code $code: $answer"; fi
  if wait_for 60 logged "[CLI hot] Launch dispatched."; then ok "hand-over: the running launcher took the launch"; else fail "hand-over: the running launcher did not take the launch"; fi
  gpid=
  if wait_for 120 game_started "$dir"; then gpid=$(game_pid_of "$dir"); ok "hand-over: the game runs (pid $gpid) and wrote $dir/tdx-played.txt"
  else fail "hand-over: the game did not start"; fi
  # The game log window opens over the main window; without a window manager the check raises the
  # main window again.
  wait_for 30 log_window_open || true
  raise "$win"
  if wait_for 30 counts_game; then ok "hand-over: the open page shows the game running (the header's instances button counts it)"
  else fail "hand-over: the open page does not show the game running: no count on the header's instances button"; fi
  shot 90-hand-over-running
  [ -n "$gpid" ] && game_release "$dir" "$gpid" || true
  journey_done hand-over
}
