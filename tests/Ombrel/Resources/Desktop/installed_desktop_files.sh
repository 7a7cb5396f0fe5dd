#!/usr/bin/env bash
# The desktop's files checked as installed: `cmake --install --component desktop` puts the desktop entry,
# its AppStream metainfo and the icon under a temporary prefix; Debian's own validators accept them
# (desktop-file-validate, appstreamcli validate --no-net and validate-tree), desktop-file-install takes
# the entry, and the entry and the metainfo name the same program and the same media types.
#   installed_desktop_files.sh <build dir> <work folder>
# Exit 77 (skipped) when a validator is not installed (scripts/deps.sh installs them).
set -euo pipefail
build="$1" work="$2"
for tool in desktop-file-validate desktop-file-install appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component desktop --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/app.solvane.Solvane.desktop"
metainfo="$prefix/share/metainfo/app.solvane.Solvane.metainfo.xml"
[[ -f "$entry" ]] || fail "desktop entry not installed in share/applications"
[[ -f "$metainfo" ]] || fail "metainfo not installed in share/metainfo"
[[ -f "$prefix/share/icons/hicolor/scalable/apps/app.solvane.Solvane.svg" ]] || fail "icon not installed"

# The validator prints hints for what it accepts; an error or a warning fails.
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
grep -E ': (error|warning):' <<<"$out" && fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$metainfo" >"$work/metainfo.log" 2>&1 || fail "appstreamcli: $(cat "$work/metainfo.log")"
appstreamcli validate-tree --no-net "$prefix" >"$work/tree.log" 2>&1 || fail "appstreamcli tree: $(cat "$work/tree.log")"
mkdir -p "$work/applications"
desktop-file-install --dir="$work/applications" "$entry" || fail "desktop-file-install refused the entry"
[[ -f "$work/applications/app.solvane.Solvane.desktop" ]] || fail "desktop-file-install wrote nothing"

# One program, one list of media types, in both files; the HEIF family among them.
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[[ "$launchable" == "app.solvane.Solvane.desktop" ]] || fail "metainfo launches \"$launchable\""
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
grep -q "<binary>$exec</binary>" "$metainfo" || fail "metainfo does not provide the entry's program \"$exec\""
fromEntry=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)
fromMetainfo=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
[[ "$fromEntry" == "$fromMetainfo" ]] || fail "media types differ: $(diff <(echo "$fromEntry") <(echo "$fromMetainfo"))"
for type in image/heic image/heif image/avif image/jpeg; do
  grep -qx "$type" <<<"$fromEntry" || fail "$type is not opened"
done
echo "installed desktop files: ok"
