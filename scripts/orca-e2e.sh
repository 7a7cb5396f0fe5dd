#!/usr/bin/env bash
# Solvane as a blind user meets it: Orca itself (Debian's orca) follows the program from its launch
# on the walk's own session bus, with at-spi2-core's accessibility bus, and every key is pressed with
# xdotool, once. What Orca says is read from its debug log (its "SPEECH OUTPUT" lines, no synthesizer
# needed): after each key the walk waits, within a limit, for Orca to say what that key should make
# it say, and prints what it said. The screens: the open screen, Feedback and About (from the title
# button's menu), the photo screen (the photo, the before/after line, the strength and EXPORT), the
# export menu, Save As and Export Options, the gallery that comes when two photos are handed over with
# its quick preview, and Start Over from it.
#   scripts/orca-e2e.sh [build-dir] [output-dir]
# Exit 77 (skipped) without Xvfb, at-spi2-core, orca or xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
HERE="$PWD"
BUILD="$(cd "${1:-build}" && pwd)"
OUT="${2:-$BUILD/orca-e2e}"
LAUNCHER=/usr/libexec/at-spi-bus-launcher
for need in Xvfb "$LAUNCHER" orca xdotool; do
  command -v "$need" > /dev/null || { echo "SKIP: $need is missing (scripts/deps.sh installs it)"; exit 77; }
done
source scripts/lib/screen.sh
prepare_run "$OUT" xprop xdotool dbus-send openbox
start_screen 1 openbox
start_session_bus
orca_pid=""
trap 'kill $orca_pid $a11y_bus 2> /dev/null || true; screen_cleanup' EXIT
start_accessibility_bus
source scripts/lib/orca-walk.sh
# Orca with settings, runtime files and desktop settings of the walk's own (never a user's, never
# --replace: no other screen reader runs on this bus).
ORCA_LOG="$OUT/orca-debug.log"
(
  export HOME="$WORK/orca-home" XDG_CONFIG_HOME="$WORK/orca-home/config" XDG_DATA_HOME="$WORK/orca-home/data" \
    XDG_RUNTIME_DIR="$WORK/orca-runtime" GSETTINGS_BACKEND=memory
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$WORK/orca-prefs" && chmod 700 "$XDG_RUNTIME_DIR"
  # No speech server: what Orca says is in its log all the same, and none is started or waited for.
  echo '{"general": {"speechServerFactory": ""}, "profiles": {"default": {"profile": ["Default", "default"]}},
    "pronunciations": {}, "keybindings": {}}' > "$WORK/orca-prefs/user-settings.conf"
  exec /usr/bin/python3 "$HERE/scripts/lib/orca-line-log.py" --user-prefs "$WORK/orca-prefs" --debug-file="$ORCA_LOG"
) > "$OUT/orca.log" 2>&1 &
orca_pid=$!
wait_in_log 30 "Orca to listen on the accessibility bus" "ORCA: Starting registry"
follow_orca
mkdir -p "$WORK/cwd"
cd "$WORK/cwd"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BUILD/Ombrel/Solvane" > "$OUT/solvane.log" 2>&1 &
solvane=$!

# ---- The open screen: the window comes with IMPORT focused; Tab, then Space on OPEN SAMPLE IMAGE.
heard 60 "the window's first control spoken as it comes" 0 "IMPORT push button"
said_at_start
# ---- The title button's menu by keys: Feedback and About, each control spoken, Tab round each
# window whole, Escape closing it with the focus back on the title button.
press shift+Tab "Solvane collapsed push button"
# Opened by Space, the menu starts on its first item, spoken.
press space "^Open Photos"
key_until 12 Up "^Help$"
press Right "Solvane Help"
key_until 4 Down "Send Feedback"
press Return "Your name text" 10
# A name typed is read whole when the field takes the focus again (its last letter was dropped).
xdotool type --delay 150 Ann
tab_until 8 "Your name text"
said_next "the name typed, read whole" "$orca_mark" "^Your name text$" "^Ann selected$"
press Escape "Solvane collapsed push button"
# Install Plug-ins opens with its first Install button spoken (only the window's name was), and
# Escape closes it.
press space "^Open Photos"
key_until 12 Down "Install Plug-ins"
press Return "^Install push button" 10
press Escape "Solvane collapsed push button"
press space "^Open Photos"
key_until 12 Up "About Solvane"
press Return "SOLVANE dialog" 10
# Its close button takes the focus as it opens (ringed: the keyboard opened it), spoken with it.
says_also "About's first focus" "Close push button"
press Escape "Solvane collapsed push button"
press Tab "IMPORT push button"
press Tab "OPEN SAMPLE IMAGE push button"
# ---- The photo screen: the focus goes to the photo, which says its file and its state.
press space '\.jpg image'
says_also "the photo's state" 'Enhanc'
says_also "the end of its enhancement" 'Enhanced'
wait_app_log 60 "the photo enhanced and its line at rest" "curtain at rest"
press Tab "Before and after slider [0-9]+"
press Right '^3[0-9]$|^[0-9]+$'
press Tab "Strength .*push button"
press space "Strength slider [0-9]+"
press Left '^[0-9]+$'
# Escape closes the strength at once: it is heard closed as the focus comes back to its button.
press Escape "Strength collapsed push button"
# ---- The export menu: Space on EXPORT opens it on its first row, spoken; Escape closes it and the
# focus is heard back on EXPORT, closed.
press Tab "EXPORT .*push button"
press space "SAVE TO DISK"
press Down "."
press Escape "EXPORT collapsed push button"
# ---- Save As with its accessory: Tab through it to ADVANCED SETTINGS..., each stop spoken. Its
# pop-ups and Qt's own "Files of type" say their captions and then their chosen items; an arrow on a
# closed one says the new item.
press ctrl+shift+s "Save"
save_as_mark=$orca_mark
# The dialog, filled before it shows, is heard first: nothing of its field before it.
said_first "Save As heard as it shows" "$save_as_mark" "^Save As dialog$"
# Then the name field it opens on, its text read whole, its last letter too. Heard before the first
# Tab: Orca takes the field's focus after the dialog's, and drops it once a Tab has moved on.
says_also "the name field read whole" '\.jpeg selected$'
tab_until 30 "File type"
# Tab out of the name field is heard as the control it reaches, not as the selection the field drops.
never_said "Tab out of the name field" "$save_as_mark" "unselected"
press Down "^PNG$"
png_mark=$orca_mark
press Up "^JPEG$"
tab_until 30 "ADVANCED SETTINGS"
# Qt's sidebar of places, reached by Tab, lands on the folder's place (it had no current item, and
# Orca said "List with 2 items" and the list's description); then back to ADVANCED SETTINGS....
tab_until 10 "^Sidebar$"
said_next "the sidebar's place after the list" "$orca_mark" "^List with [0-9]+ items$" "^(Computer|[^ ]+)$"
key_until 10 shift+Tab "ADVANCED SETTINGS"
for caption in "File type" "Color space"; do
  said_next "the pop-up $caption and its item" "$save_as_mark" "^$caption combo box$" "^(JPEG|sRGB)$"
done
# Qt's own list of the dialog too: its caption, then its chosen type.
said_next "the list Files of type and its item" "$save_as_mark" "^Files of type:? combo box$" "^JPEG \\(\\*\\.jpe?g"
# Qt's list of types changes with FILE TYPE, once: not as the dialog shows (it was told three times
# then, emptied and filled again), and once for the new type.
files_of_type='accessible-name for \[combo box \| '
at_most "Files of type told changed as Save As shows" "$(log_lines "$save_as_mark" "$png_mark" "${files_of_type}JPEG \(")" 0
# ---- Export Options: Space on ADVANCED SETTINGS... opens it with the focus in it.
press space "Export Options|PRESETS|CONTINUE"
options_mark=$orca_mark
at_most "Files of type told changed for PNG" "$(log_lines "$png_mark" "$options_mark" "${files_of_type}PNG \(")" 1
press Tab "."
press Tab "."
# ---- CONTINUE exports the photo: the export's end is said. On the way the naming segments are
# spoken from the first, and each pop-up says its caption and its chosen item.
tab_until 30 "CONTINUE"
heard 1 "the first naming segment" "$options_mark" "^PREFIX page tab$"
for caption in Naming Format "Color profile" Resize; do
  said_next "the pop-up $caption and its item" "$options_mark" "^$caption combo box$" "^[^ ]"
done
press space "EXPORT COMPLETE" 60
export_mark=$orca_mark
# DONE has the keyboard; Space on it brings EXPORT back with it. The keyboard goes from button to
# button of the panel: nothing else is heard on the way (the window's Close was, before each).
press space "EXPORT collapsed push button" 10
never_said "the panel's buttons alone through the export" "$export_mark" "Close push button"
# ---- Two photos handed over, as a launch with photos hands them (to the program already running):
# the gallery comes with the focus on its grid, spoken as the list ("Photos", "List with 3 items")
# and then the cell the keyboard is on (its file's name); the arrows speak each cell they reach.
mkdir -p "$WORK/photos"
cp "$HERE/Ombrel/Resources/Samples/dandelions.jpg" "$HERE/Ombrel/Resources/Samples/mountain-path.jpg" "$WORK/photos/"
mark_now
"$BUILD/Ombrel/Solvane" "$WORK/photos/dandelions.jpg" "$WORK/photos/mountain-path.jpg" >> "$OUT/solvane.log" 2>&1 ||
  orca_fail "the two photos were not handed over"
heard 30 "the gallery's grid focused as it comes" "$orca_mark" "^List with 3 items$"
said_next "the grid's current cell after the list" "$orca_mark" "^List with 3 items$" '\.jpg$'
press Right '\.jpg$'
press Left '\.jpg$'
# ---- The quick preview by keys: its strength moves by the arrows (which step to another photo
# elsewhere in the preview), Escape closes the strength, then the preview, the grid heard again.
press space "Close push button" 10
press Tab '\.jpg image'
says_also "the preview's photo enhanced" 'Enhanced'
press Tab "Before and after slider [0-9]+"
press Tab "Strength .*push button"
press space "Strength slider [0-9]+"
press Left '^[0-9]+$'
press Escape "Strength collapsed push button"
press Escape "List with [0-9]+ items"
# ---- Start Over by its question: the open screen comes with IMPORT focused, spoken (not only the
# window's name).
press ctrl+n "Cancel push button" 10
press shift+Tab "Start Over push button"
press space "IMPORT push button" 10
# The program kept Qt's settings (Save As's) in the walk's own folder, a fresh user's: none of the
# machine's, nor of an earlier walk's, went into what was heard.
[[ -s "$XDG_CONFIG_HOME/QtProject.conf" ]] || orca_fail "Qt's settings were not kept in the walk's own folder"
finish_walk
