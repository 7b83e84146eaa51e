#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small project
# against it with find_package(archives), then runs what was installed.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build="$1" source="$2" cxx="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/arcdir bin/arcscan include/archives.h include/archive_reader.h include/dossupport.h share/man/man1/arcdir.1 \
            share/man/man1/arcscan.1; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
ls "$prefix"/lib*/libarchives.a "$prefix"/lib*/cmake/archives/archivesConfig.cmake >/dev/null

cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/consumer" >/dev/null
listed="$("$work/consumer/consumer" "$source/tests/fixtures/ZIPBASIC.ZIP")"
expected='README.TXT 423 81
A.B 2 2
NOEXT 55 24
DATA.BIN 200 200'
[ "$listed" = "$expected" ] || { echo "consumer listed: $listed" >&2; exit 1; }
listed="$("$work/consumer/two_at_once" "$source/tests/fixtures/ZIPBASIC.ZIP" "$source/tests/fixtures/ARCBASIC.ARC")"
expected='1 README.TXT
2 ONE.TXT
1 A.B
2 THREE
1 NOEXT
2 TWO.DAT
1 DATA.BIN
complete complete'
[ "$listed" = "$expected" ] || { echo "two_at_once listed: $listed" >&2; exit 1; }

"$prefix/bin/arcscan" --version | grep -q '^arcscan '
echo "install check passed"
