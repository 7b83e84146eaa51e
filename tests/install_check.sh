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
# The package asks its consumers to link none of the large libraries; the
# reader opens libarchive when the 7z archive needs it.
if readelf -d "$work/consumer/two_at_once" | grep -E 'NEEDED.*\[lib(archive|mspack|sqlite3)\.' >&2; then
    echo "the consumer links a library the reader opens when first needed" >&2
    exit 1
fi
listed="$("$work/consumer/two_at_once" "$source/tests/fixtures/ZIPBASIC.ZIP" "$source/tests/fixtures/library/LIB7Z.7Z")"
expected='1 README.TXT
2 docs/
1 A.B
2 docs/long.txt
1 NOEXT
2 docs/notes.txt
1 DATA.BIN
2 link.txt
2 readme.txt
complete complete'
[ "$listed" = "$expected" ] || { echo "two_at_once listed: $listed" >&2; exit 1; }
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

# The example of docs/library.md, built as a project of its own and run, so
# that the page shows a program that compiles and works.
mkdir -p "$work/example"
sed -n '/^```cpp$/,/^```$/{/^```/d;p}' "$source/docs/library.md" >"$work/example/example.cpp"
cat >"$work/example/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(archives_example LANGUAGES CXX)
find_package(archives 1 REQUIRED CONFIG)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE archives::archives)
CMAKE
cmake -S "$work/example" -B "$work/example/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/example/build" >/dev/null
listed="$("$work/example/build/example" "$source/tests/fixtures/ZIPBASIC.ZIP" "$source/tests/fixtures/ARCBASIC.ARC")"
expected_start='1 README.TXT 423 ok
2 ONE.TXT'
expected_end='complete
complete'
case "$listed" in
    "$expected_start"*"$expected_end") ;;
    *) echo "the example of docs/library.md listed: $listed" >&2; exit 1 ;;
esac

"$prefix/bin/arcscan" --version | grep -q '^arcscan '
echo "install check passed"
