# A private X screen for the scripts that drive the real program (user-e2e.sh, frame-grabs.sh,
# wayland-e2e.sh); sourced, not run. The caller sets WORK (a private folder, removed at exit) and OUT
# (where the server's, the window manager's and the compositor's logs go), or has prepare_run make
# them, then calls start_screen (and start_weston for a Wayland compositor on it).
# Polls below end as soon as what they wait for is there; their bounds are a quiet machine's, stretched
# as the walks' waits are (USER_E2E_PATIENCE) for a machine with other work on it.
PATIENCE_LOOPS=${USER_E2E_PATIENCE:-4}
xvfb="" wm="" wm_group="" compositor="" solvane="" bus="" file_manager="" WORK=${WORK:-}
UP=()  # prefix for what must keep up on a loaded machine (see start_screen's third argument)
screen_cleanup() {
  [[ -n "$solvane" ]] && kill "$solvane" 2> /dev/null || true
  # xfwm4 runs in a process group of its own with its private bus and settings daemon: all of it goes.
  if [[ -n "$wm" ]]; then
    if [[ -n "$wm_group" ]]; then kill -- -"$wm" 2> /dev/null || true; else kill "$wm" 2> /dev/null || true; fi
  fi
  [[ -n "$compositor" ]] && kill "$compositor" 2> /dev/null || true
  [[ -n "$file_manager" ]] && kill "$file_manager" 2> /dev/null || true
  [[ -n "$bus" ]] && kill "$bus" 2> /dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$WORK"
}
trap screen_cleanup EXIT

# walk_args OUT_NAME SCALE "MANAGERS" [build-dir] [output-dir] [scale] [manager]: the command line the walks
# on this screen share, read into BUILD (its full path), OUT (BUILD/OUT_NAME unless given), S (SCALE unless
# given) and WM (the first of MANAGERS unless given; "wm" is openbox). A manager not among MANAGERS fails
# the run (2); without Xvfb or the manager's program (none for "bare") the run is skipped (77).
walk_args() {
  local out_name=$1 scale=$2 managers=$3 tool
  shift 3
  BUILD="$(cd "${1:-build}" && pwd)"
  OUT="${2:-$BUILD/$out_name}"
  S="${3:-$scale}"
  WM="${4:-${managers%% *}}"
  [[ "$WM" == wm ]] && WM=openbox
  [[ " $managers " == *" $WM "* ]] || { echo "FAIL: unknown window manager $WM ($managers)"; exit 2; }
  for tool in Xvfb "${WM%-compositor}"; do
    [[ "$tool" == bare ]] && continue
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
  done
}

# prepare_run OUT TOOL...: every tool there (a missing one fails the run), OUT made and emptied (and
# set to its full path), and a private WORK folder, removed at exit.
prepare_run() {
  local out=$1 tool
  shift
  for tool; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh installs it)"; exit 1; }
  done
  mkdir -p "$out"
  OUT="$(cd "$out" && pwd)"
  rm -rf "${OUT:?}"/*
  WORK="$(mktemp -d)"
}

wm_named() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }

# start_screen SCALE [openbox|xfwm4|xfwm4-compositor] [ahead]: Xvfb at 1600 x 1000 points at the
# scale (scale 2: 2560 x 1440 pixels; 1.75: 2800 x 1750; 1.5: 2400 x 1500) on a free display (the server picks it and tells it on a descriptor),
# with openbox or xfwm4 managing it when asked; "ahead" runs the server and the manager (and, through
# UP, what the caller starts with it) before the rest of a loaded machine where that is allowed.
# Exports DISPLAY, the program's private SOLVANE_HOME, TMPDIR and settings folder (XDG_CONFIG_HOME),
# and QT_SCALE_FACTOR.
# xfwm4 reads its settings through xfconf on a session bus: it gets a bus of its own (dbus-run-session,
# where its settings daemon starts on demand), apart from the walk's bus on which the program runs;
# its compositor is off (no GPU under Xvfb), as on many Xfce desktops, or on for xfwm4-compositor
# (it composites through XRender there).
start_screen() {
  local scale=$1 manager=${2:-} screen
  if [[ "${3:-}" == ahead ]] && nice -n -10 true 2> /dev/null; then UP=(nice -n -10); fi
  case "$scale" in
    2) screen=2560x1440 ;;
    1.75) screen=2800x1750 ;;
    1.5) screen=2400x1500 ;;
    *) screen=1600x1000 ;;
  esac
  # SOLVANE_WALK_DISPLAY (a number) asks for that display instead of the first free one.
  if [[ -n "${SOLVANE_WALK_DISPLAY:-}" ]]; then
    echo "$SOLVANE_WALK_DISPLAY" > "$WORK/display"
    export DISPLAY=":$SOLVANE_WALK_DISPLAY"
    "${UP[@]}" Xvfb ":$SOLVANE_WALK_DISPLAY" -screen 0 "${screen}x24" -nolisten tcp > "$OUT/xvfb.log" 2>&1 &
    xvfb=$!
    # Not told when it listens: asked until it answers.
    for _ in $(seq $((100 * PATIENCE_LOOPS))); do xprop -root > /dev/null 2>&1 && break; sleep 0.1; done
  else
    exec 3> "$WORK/display"
    "${UP[@]}" Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp > "$OUT/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
  fi
  for _ in $(seq $((100 * PATIENCE_LOOPS))); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
  [[ -s "$WORK/display" ]] || { echo "FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$WORK/display")"
  export SOLVANE_HOME="$WORK/home" TMPDIR="$WORK/tmp" QT_SCALE_FACTOR="$scale"
  # A fresh user's settings: Qt's own (the file dialog's places, folders and view) live in the
  # settings folder, which every walk has to itself, never the machine's nor an earlier walk's.
  export XDG_CONFIG_HOME="$WORK/home/config"
  mkdir -p "$SOLVANE_HOME" "$TMPDIR" "$XDG_CONFIG_HOME"
  [[ "$manager" == openbox || "$manager" == xfwm4 || "$manager" == xfwm4-compositor ]] || return 0
  # The server answers before anything connects: a window manager started too early could not open
  # the display, and the run went on on the bare server while claiming one.
  for _ in $(seq $((100 * PATIENCE_LOOPS))); do xprop -root > /dev/null 2>&1 && break; sleep 0.1; done
  # The manager manages the screen once it names itself on the root window (the standard's way of
  # telling a manager runs); only then may the program's windows map.
  local try
  for try in 1 2 3; do
    if [[ "$manager" == xfwm4* ]]; then
      HOME="$WORK/wm-home" XDG_CONFIG_HOME="$WORK/wm-home" setsid "${UP[@]}" dbus-run-session -- \
        xfwm4 $([[ "$manager" == xfwm4-compositor ]] && echo --compositor=on --vblank=off || echo --compositor=off) \
        >> "$OUT/$manager.log" 2>&1 &
      wm_group=1
    else
      HOME="$WORK/wm-home" XDG_CONFIG_HOME="$WORK/wm-home" "${UP[@]}" openbox --sm-disable >> "$OUT/openbox.log" 2>&1 &
    fi
    wm=$!
    for _ in $(seq $((300 * PATIENCE_LOOPS))); do wm_named && break; kill -0 "$wm" 2> /dev/null || break; sleep 0.1; done
    wm_named && return 0
    if [[ -n "$wm_group" ]]; then kill -- -"$wm" 2> /dev/null || true; else kill "$wm" 2> /dev/null || true; fi
    wm="" wm_group=""
  done
  echo "FAIL: $manager did not take the screen"
  cat "$OUT/$manager.log"
  exit 1
}

# start_weston: weston on the screen start_screen made, drawing into one X window that fills it (its
# X11 backend, pixman rendering: no GPU), so that X11 input (xdotool) reaches its Wayland clients and
# the X screen shows what it composes. No panel, no animations, no idle lock; the background is one
# flat colour (magenta) that no window of ours paints, so that a window is found by its pixels. No
# on-screen keyboard: weston's own rose over the lower half of the screen when a field took the
# keys, over the save dialog's buttons.
# start_weston [SCALE]: its output at that whole scale (2: the screen's pixels, two to a point), its
# socket named by SOLVANE_WAYLAND_SOCKET (solvane-walk unless set).
# Exports WAYLAND_DISPLAY and XDG_RUNTIME_DIR for the clients. Needs xdotool and ImageMagick.
start_weston() {
  local width height scale=${1:-1} socket=${SOLVANE_WAYLAND_SOCKET:-solvane-walk}
  read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
  export XDG_RUNTIME_DIR="$WORK/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '%s\n' '[core]' 'idle-time=0' '[shell]' 'background-color=0xffff00ff' 'panel-position=none' \
    'locking=false' 'animation=none' 'close-animation=none' 'startup-animation=none' 'focus-animation=none' \
    '[input-method]' 'path=' > "$WORK/weston.ini"
  # The X11 backend's size is in points: its window is that times the scale.
  "${UP[@]}" weston --backend=x11-backend.so --use-pixman --width=$((width / scale)) --height=$((height / scale)) \
    --scale="$scale" --config="$WORK/weston.ini" --socket="$socket" > "$OUT/weston.log" 2>&1 &
  compositor=$!
  for _ in $(seq $((300 * PATIENCE_LOOPS))); do
    [[ -S "$XDG_RUNTIME_DIR/$socket" ]] && xwininfo -root -children 2> /dev/null | grep -q 'Weston Compositor' &&
      break
    kill -0 "$compositor" 2> /dev/null || break
    sleep 0.1
  done
  if ! [[ -S "$XDG_RUNTIME_DIR/$socket" ]] || ! kill -0 "$compositor" 2> /dev/null; then
    echo "FAIL: weston did not start"
    cat "$OUT/weston.log"
    exit 1
  fi
  # Ready for input. The X11 backend moves weston's pointer by the X pointer's moves from the last
  # place it saw it. weston's pointer starts in the top-left corner, the X pointer in the middle
  # (Xvfb's); whether weston sees the X pointer enter its window once it is up is a race (a loaded
  # machine loses it), and weston's first move after the start is now and then lost: the two pointers
  # stay apart, and every press lands elsewhere than where it was given (on the background). weston's
  # pointer stops at the screen's edges: taken to the bottom-right corner and then the top-left one,
  # the X pointer meets it whichever way they were apart; then both go to the middle, where weston
  # must draw it. The background is drawn first (the shell is up).
  local cx=$((width / 2)) cy=$((height / 2))
  for _ in $(seq $((300 * PATIENCE_LOOPS))); do
    weston_background_drawn && break
    kill -0 "$compositor" 2> /dev/null || break
    sleep 0.1
  done
  xdotool mousemove $((cx + 1)) $((cy + 1))
  xdotool mousemove $((width - 1)) $((height - 1))
  xdotool mousemove 0 0
  xdotool mousemove "$cx" "$cy"
  weston_pointer_wait "$cx" "$cy"
  export WAYLAND_DISPLAY=$socket
}

# weston_pointer_at X Y: the pointer weston draws is at X Y: pixels other than the background's magenta
# in the 12 x 12 square below and right of that point, and only the magenta in one 40 pixels further
# right (the background drawn).
weston_pointer_at() {
  local shot="$WORK/weston-pointer.png" x
  import -window root "$shot" 2> /dev/null || return 1
  local -a seen
  for x in "$1" $(($1 + 40)); do
    seen+=("$(convert "$shot" -crop "12x12+$x+$2" +repage -fuzz 10% -fill black -opaque '#ff00ff' -fill white \
      +opaque black -format '%[fx:round(mean*w*h)]' info:)")
  done
  ((seen[0] > 10 && seen[1] == 0))
}
# The shell's background: the magenta on nine tenths of the screen.
weston_background_drawn() {
  import -window root "$WORK/weston-background.png" 2> /dev/null || return 1
  local share
  share=$(convert "$WORK/weston-background.png" -fuzz 10% -fill white -opaque '#ff00ff' -fill black +opaque white \
    -format '%[fx:mean > 0.9 ? 1 : 0]' info:)
  ((share == 1))
}
weston_pointer_wait() {  # weston_pointer_wait X Y: fails the run when weston's pointer does not get there
  for _ in $(seq $((300 * PATIENCE_LOOPS))); do
    weston_pointer_at "$1" "$2" && return 0
    kill -0 "$compositor" 2> /dev/null || break
    sleep 0.1
  done
  echo "FAIL: weston's pointer did not come to ($1,$2), where the X pointer is"
  cp "$WORK/weston-pointer.png" "$OUT/" 2> /dev/null || true
  cat "$OUT/weston.log"
  exit 1
}

# start_session_bus: a session bus of the walk's own (exported as DBUS_SESSION_BUS_ADDRESS), on which
# nothing is started on demand: what answers there is what the walk put there, whatever desktop
# programs the machine has installed (a file manager's service file would otherwise answer for it).
start_session_bus() {
  command -v dbus-daemon > /dev/null || { echo "FAIL: dbus-daemon is missing (scripts/deps.sh installs it)"; exit 1; }
  cat > "$WORK/bus.conf" << CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  exec 3> "$WORK/bus-address"
  dbus-daemon --config-file="$WORK/bus.conf" --nofork --print-address=3 > "$OUT/bus.log" 2>&1 &
  bus=$!
  exec 3>&-
  # The daemon writes its address once it listens.
  for _ in $(seq $((100 * PATIENCE_LOOPS))); do [[ -s "$WORK/bus-address" ]] && break; sleep 0.1; done
  [[ -s "$WORK/bus-address" ]] || { echo "FAIL: the walk's session bus did not start"; cat "$OUT/bus.log"; exit 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
}

# start_file_manager_stand_in: a file manager's stand-in on the walk's bus (start_session_bus first),
# scripts/lib/file-manager-stand-in.py: it owns org.freedesktop.FileManager1 and writes every call it
# is asked to $FILE_MANAGER_CALLS, a line each ("ShowItems<tab>URI<tab>URI..."). Debian's own Python,
# where python3-gi is installed (a python3 earlier on PATH may be another one).
FILE_MANAGER_CALLS=""
start_file_manager_stand_in() {
  local here
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  FILE_MANAGER_CALLS="$WORK/file-manager-calls"
  : > "$FILE_MANAGER_CALLS"
  /usr/bin/python3 "$here/file-manager-stand-in.py" "$FILE_MANAGER_CALLS" > "$WORK/file-manager-ready" \
    2> "$OUT/file-manager.log" &
  file_manager=$!
  # It says "ready" once it owns the name: only then does the program find a file manager answering.
  for _ in $(seq $((100 * PATIENCE_LOOPS))); do
    [[ -s "$WORK/file-manager-ready" ]] && break
    kill -0 "$file_manager" 2> /dev/null || break
    sleep 0.1
  done
  grep -qx ready "$WORK/file-manager-ready" 2> /dev/null ||
    { echo "FAIL: the file manager's stand-in did not start"; cat "$OUT/file-manager.log"; exit 1; }
}

# start_accessibility_bus: at-spi2-core's accessibility bus, started at once on the walk's session bus
# (start_session_bus first), where its registry starts on demand; sets a11y_bus (its pid, ended at
# exit by the caller's trap) and returns once the bus gives its address. The program is then told to
# speak to it with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (as a desktop's screen-reader setting tells it).
a11y_bus=""
start_accessibility_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately > "$OUT/at-spi-bus.log" 2>&1 &
  a11y_bus=$!
  for _ in $(seq $((100 * PATIENCE_LOOPS))); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress > /dev/null 2>&1 &&
      return 0
    sleep 0.1
  done
  echo "FAIL: the accessibility bus did not start"
  exit 1
}
