#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds the Debian package zarva-redo_<version>-1_<arch>.deb from the release
# build's own binaries, with dpkg-deb: the files come from `cmake --install`
# (cmake/Install.cmake lays them out under /usr), and this script does what
# debhelper would: strips the binaries, compresses the manual pages and
# changelogs, adds the copyright file, computes the dependencies with
# dpkg-shlibdeps and writes the control file and md5sums. lintian, when installed,
# then checks the package; an error fails the script.
#
#   ZARVA_MAINTAINER="Name <address>" scripts/package.sh [--prebuilt BUILD_DIR] [--output DIR]
#
# ZARVA_MAINTAINER is the package's maintainer; without it, Debian's own DEBFULLNAME
# and DEBEMAIL are taken (as dch takes them); one or the other is required. Without --prebuilt it
# installs what the build needs and builds the product (the CMake preset `product`,
# in build/); with it, it packages a build that is already there (the package test
# packages the release build this way). The package is written to --output (default out/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: ZARVA_MAINTAINER=\"Name <address>\" scripts/package.sh [--prebuilt BUILD_DIR] [--output DIR]" >&2; exit 2; }
build=""
output="$root/out"
while [ $# -gt 0 ]; do
  case "$1" in
    --prebuilt) [ $# -ge 2 ] || usage; build=$(cd "$2" && pwd); shift 2 ;;
    --output) [ $# -ge 2 ] || usage; mkdir -p "$2"; output=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done

# DEBEMAIL may hold the whole "Name <address>", as dch allows.
debian_maintainer() {
  local email="${DEBEMAIL:-}"
  if [[ "$email" == *"<"* ]]; then echo "$email"
  elif [ -n "${DEBFULLNAME:-}" ] && [ -n "$email" ]; then echo "$DEBFULLNAME <$email>"
  fi
}
maintainer="${ZARVA_MAINTAINER:-$(debian_maintainer)}"
if ! [[ "$maintainer" =~ ^[^\<\>@]*[^\<\>@\ ]\ \<[^\<\>\ @]+@[^\<\>\ @]+\>$ ]]; then
  echo "scripts/package.sh: set ZARVA_MAINTAINER (or DEBFULLNAME and DEBEMAIL) to the package's maintainer," \
       "as \"Name <address>\" (it is \"$maintainer\")" >&2
  exit 2
fi

source "$root/scripts/env.sh"
use_product_build scripts/package.sh

arch=$(dpkg --print-architecture)
version="${zarva_version}-1"
deb="$output/zarva-redo_${version}_${arch}.deb"
# Timestamps from the last commit, so that a rebuild of the same sources gives the same files.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

# A template of packaging/debian with its @NAME@ fields filled in.
fill() {
  local text
  text=$(< "$1")
  text=${text//@VERSION@/"$version"}
  text=${text//@ARCH@/"$arch"}
  text=${text//@MAINTAINER@/"$maintainer"}
  text=${text//@DATE@/"$(date -R -u -d "@$SOURCE_DATE_EPOCH")"}
  text=${text//@INSTALLED_SIZE@/"${installed_size:-}"}
  text=${text//@SHLIBS_DEPENDS@/"${shlibs:-}"}
  printf '%s\n' "$text"
}

# cmake --install lists what it wrote in the build folder; the folder is left as it
# was found, whatever happens.
work=$(mktemp -d)
manifest="$build/install_manifest.txt"
kept="$work/install_manifest.kept"
[ -e "$manifest" ] && cp -p "$manifest" "$kept"
restore_manifest() { if [ -e "$kept" ]; then mv -f "$kept" "$manifest"; else rm -f "$manifest"; fi; }
trap 'restore_manifest; rm -rf "$work"' EXIT
stage="$work/debian/zarva-redo"
mkdir -p "$stage/DEBIAN"
DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null

# The files' modes as Debian has them: folders 755, files 644, programs 755; the
# plug-ins' shared objects are loaded, not run, so 644.
find "$stage/usr" -type d -exec chmod 755 {} +
find "$stage/usr" -type f -exec chmod 644 {} +
chmod 755 "$stage/usr/bin/"*

# Stripped as dh_strip strips: the symbol tables and the .comment and .note sections.
mapfile -d '' elf_files < <(find "$stage/usr" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print0)
for f in "${elf_files[@]}"; do
  case "$f" in
    *.so) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
    *) strip --remove-section=.comment --remove-section=.note "$f" ;;
  esac
done

doc="$stage/usr/share/doc/zarva-redo"
mkdir -p "$doc"
install -m 644 "$zarva_packaging/debian/copyright" "$doc/copyright"
gzip -9n < "$root/CHANGES.md" > "$doc/changelog.gz"
fill "$zarva_packaging/debian/changelog.in" | gzip -9n > "$doc/changelog.Debian.gz"
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
chmod 644 "$doc"/*

# What the binaries link; what they load at run time (the X libraries every
# window needs; JACK, the fonts the panel asks for) is added by hand in the template.
printf 'Source: zarva-redo\n\nPackage: zarva-redo\nArchitecture: any\n' > "$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${elf_files[@]/#/-e}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "scripts/package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
fill "$zarva_packaging/debian/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$output"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null
echo "wrote $deb"

if command -v lintian > /dev/null; then
  # Errors fail the package; warnings and notes are printed (the README explains those left).
  lintian --fail-on error --display-info "$deb"
  echo "lintian: no errors"
else
  echo "lintian is not installed (scripts/setup.sh installs it with the test tools): the package is unchecked"
fi
