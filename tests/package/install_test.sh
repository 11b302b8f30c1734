#!/usr/bin/env bash
# The installed form: an install into a temporary DESTDIR under the default prefix
# holds the executable and the modules it opens, a valid desktop entry naming it and its
# icon, and the icons;
# the Debian package carries the same files under /usr and the package description.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
app_id=com.pexmoor.orvanekestrune
description="Two-panel keyboard-first file manager"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/dest" cmake --install "$build" >"$work/install.log"
root="$work/dest/usr/local"
[ -d "$root" ] || fail "nothing installed under the default prefix /usr/local: $(cat "$work/install.log")"
(cd "$root" && find . -type f | sort) >"$work/files"
cat "$work/files"
expected="./bin/orvane-kestrune
./lib/orvane-kestrune/libovk-keyring.so
./lib/orvane-kestrune/libovk-places.so
./share/applications/$app_id.desktop
./share/icons/hicolor/128x128/apps/$app_id.png
./share/icons/hicolor/256x256/apps/$app_id.png
./share/icons/hicolor/32x32/apps/$app_id.png"
[ "$(cat "$work/files")" = "$expected" ] || fail "installed files differ from: $expected"
[ -x "$root/bin/orvane-kestrune" ] || fail "the installed program is not executable"
# Each module exports its one entry and finds every library it needs.
for m in keyring:ovk_keyring places:ovk_remote_places; do
  so="$root/lib/orvane-kestrune/libovk-${m%%:*}.so"
  nm -D --defined-only "$so" | grep -qw "${m#*:}" || fail "$so does not export ${m#*:}"
  missing=$(ldd "$so" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$so: $missing"
done
for size in 32 128 256; do
  file "$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}x${size} icon is not a $size x $size PNG"
done

entry="$root/share/applications/$app_id.desktop"
desktop-file-validate "$entry" | tee "$work/validate"
grep -Eq ': (error|warning):' "$work/validate" && fail "desktop-file-validate reports problems"
field() { sed -n "s/^$1=//p" "$entry"; }
[ "$(field Type)" = "Application" ] || fail "Type=$(field Type)"
[ "$(field Name)" = "Orvane Kestrune" ] || fail "Name=$(field Name)"
[ "$(field Comment)" = "$description" ] || fail "Comment=$(field Comment)"
[ "$(field Exec)" = "orvane-kestrune" ] || fail "Exec=$(field Exec)"
[ "$(field Icon)" = "$app_id" ] || fail "Icon=$(field Icon)"
[ "$(field Categories)" = "System;FileManager;" ] || fail "Categories=$(field Categories)"
[ "$(field MimeType)" = "inode/directory;" ] || fail "MimeType=$(field MimeType)"

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -I "$deb" | tee "$work/info"
grep -q "^ Package: orvane-kestrune$" "$work/info" || fail "package name"
grep -q "^ Version: 0.9.19$" "$work/info" || fail "package version"
grep -q "^ Description: $description$" "$work/info" || fail "the package does not carry the description"
# What the modules link, and the libraries the program opens itself when first needed, are
# dependencies too.
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for lib in libarchive13 libbz2-1.0 liblzma5 libzstd1 libicu72 libglib2.0-0 libcurl4 libssh-4 libsecret-1-0; do
  grep -q "\b$lib\b" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/contents"
for f in ./usr/bin/orvane-kestrune ./usr/share/applications/$app_id.desktop \
         ./usr/lib/orvane-kestrune/libovk-places.so ./usr/lib/orvane-kestrune/libovk-keyring.so \
         ./usr/share/icons/hicolor/32x32/apps/$app_id.png ./usr/share/icons/hicolor/256x256/apps/$app_id.png; do
  grep -qx "$f" "$work/contents" || fail "the package lacks $f"
done
echo "install test passed"
