#!/usr/bin/env bash
# The library as a downstream project consumes it, from a built tree:
#   bash scripts/ci-package.sh [BUILD_DIR]      (default build/test; scripts/test.sh calls it)
# - checks that the README's snippet is examples/live_receiver.cpp, whole;
# - installs to a temporary prefix;
# - builds examples/ as a project of its own against the INSTALLED package
#   (find_package) and runs the live receiver two seconds on the local encoder;
# - links and runs a program with `pkg-config --cflags --libs streamhelper`;
# - compiles every installed public header alone with -Wall -Wextra
#   -Wpedantic -Werror, in C++17 and C++20, with $CXX (c++) and clang++;
# - builds the Debian package (cpack -G DEB) and checks it: its contents and
#   dependencies, streamhost run from the unpacked package (a throw-away
#   root), and `apt-get install --simulate`. Only with CI=true (a throw-away
#   machine) is it really installed, tried, and purged again.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build/test}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cxx="${CXX:-c++}"
jobs="$(nproc)"
fail() { echo "ci-package: $*" >&2; exit 1; }

echo "-- the README's snippet is examples/live_receiver.cpp, whole"
awk '/^<!-- examples\/live_receiver.cpp/ { found = 1; next }
     found && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md > "$work/snippet.cpp"
diff -u examples/live_receiver.cpp "$work/snippet.cpp" || fail "README.md's snippet differs from examples/live_receiver.cpp"

echo "-- install to a temporary prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"

echo "-- examples against the installed package"
cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$work/examples.log" \
  || { cat "$work/examples.log"; fail "the examples do not configure against the installed package"; }
cmake --build "$work/examples" -j "$jobs" >> "$work/examples.log" \
  || { cat "$work/examples.log"; fail "the examples do not build against the installed package"; }
ldd "$work/examples/live_receiver" | grep -q "libStreamHelper.so.1 => $prefix/" \
  || fail "live_receiver does not load the installed libStreamHelper"
output="$(timeout 30 "$work/examples/live_receiver" --seconds 2)" || { echo "$output"; fail "live_receiver got no frames"; }
echo "$output"
echo "$output" | grep -Eq "^ 2 s: +[1-9][0-9]* frames/s" || fail "live_receiver counted no frames in its second second"

echo "-- a program linked with pkg-config"
cat > "$work/pkgconfig.cpp" <<'PROGRAM'
#include <cstdio>
#include <cstring>

#include "Component/Factory.h"
#include "IFileListStreamHelper.h"
#include "IFileStreamHelper.h"
#include "IRealStreamHelper.h"
#include "StreamComponentLibrary.h"
#include "StreamHelperVersion.h"

using namespace Mirox;

template <class I>
bool registered()
{
	return dynamic_cast<typename I::IFactory*>(
	           Component::getComponentFactory(I::interfaceName(), Component::ClassID::local)) != nullptr;
}

int main()
{
	initStreamComponentLibrary();
	const Infra::CVersion version = Stream::getLibraryVersion();
	std::printf("%s\n", version.toString().c_str());
	const bool sameVersion = version.major() == STREAMHELPER_VERSION_MAJOR &&
	                         version.minor() == STREAMHELPER_VERSION_MINOR &&
	                         version.patch() == STREAMHELPER_VERSION_PATCH;
	return sameVersion && registered<Stream::IRealStreamHelper>() && registered<Stream::IFileStreamHelper>() &&
	               registered<Stream::IFileListStreamHelper>()
	           ? 0
	           : 1;
}
PROGRAM
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$work/pkgconfig.cpp" -o "$work/pkgconfig" \
  $(pkg-config --cflags --libs streamhelper) -Wl,-rpath,"$prefix/lib"
"$work/pkgconfig" || fail "the pkg-config program does not find the helpers"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/live_receiver.cpp -o "$work/live_receiver_pc" \
  $(pkg-config --cflags --libs streamhelper mirox-media-sources)

echo "-- every public header alone, C++17 and C++20, -Wall -Wextra -Wpedantic -Werror, with $cxx and clang++"
headers=$(cd "$prefix/include" && find StreamHelper Mirox -name '*.h' | sort)
[ "$(echo "$headers" | wc -l)" -ge 30 ] || fail "fewer public headers installed than expected"
# Consumers build with either compiler; each warns about things the other lets pass.
compilers="$cxx"
for clang in clang++ clang++-14; do
  if command -v "$clang" > /dev/null; then
    compilers="$compilers $clang"
    break
  fi
done
export cflags="$(pkg-config --cflags streamhelper)"
check_header() {
  # shellcheck disable=SC2086
  printf '#include "%s"\n' "$3" | "$1" -std="$2" -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ - \
    -I"$PREFIX_INCLUDE" $cflags 2>&1 || { echo "not self-contained or not warning-free with $1 in $2: $3"; return 1; }
}
export -f check_header
export PREFIX_INCLUDE="$prefix/include"
for compiler in $compilers; do
  for std in c++17 c++20; do
    echo "$headers" | xargs -P "$jobs" -I{} bash -c 'check_header "$0" "$1" "$2"' "$compiler" "$std" {} \
      || fail "a public header fails ($compiler, $std)"
  done
done
echo "$(echo "$headers" | wc -l) headers, each with $compilers"

echo "-- Debian package"
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb="$(ls "$work"/deb/streamhelper_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$(basename "$deb"): Depends: $depends"
for needed in libjsoncpp25 libavformat libavcodec libswscale libc6; do
  echo "$depends" | grep -q "$needed" || fail "the package does not depend on $needed"
done
recommends="$(dpkg-deb -f "$deb" Recommends)"
echo "Recommends: $recommends"
for plugins in base good bad; do
  echo "$recommends" | grep -q "gstreamer1.0-plugins-$plugins" \
    || fail "the package does not recommend gstreamer1.0-plugins-$plugins (streamhost serve's pipelines)"
done
contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/streamhost ./usr/lib/libStreamHelper.so.1 ./usr/lib/libMiroxMediaSources.so.1 \
  ./usr/lib/libMiroxInfra.so.1 ./usr/include/StreamHelper/IRealStreamHelper.h ./usr/include/Mirox/Infra/Log.h \
  ./usr/lib/cmake/StreamHelper/StreamHelperConfig.cmake ./usr/lib/pkgconfig/streamhelper.pc \
  ./usr/share/doc/streamhelper/README.md ./usr/share/doc/streamhelper/examples/live_receiver.cpp; do
  echo "$contents" | grep -q " $path" || fail "the package lacks $path"
done
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/streamhost" --version | grep -q "^StreamHelper 1\." || fail "the packaged streamhost does not run"
apt-get install --simulate "$deb" > "$work/simulate.log" 2>&1 || { cat "$work/simulate.log"; fail "apt-get would not install the package"; }
if [ "${CI:-}" = "true" ]; then
  echo "-- CI=true: installing the package for real"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$deb"
  /usr/bin/streamhost --version
  env -u PKG_CONFIG_PATH pkg-config --exists streamhelper mirox-media-sources \
    || fail "the installed package has no pkg-config files where pkg-config looks"
  cmake -S examples -B "$work/examples-usr" -G Ninja -DCMAKE_CXX_FLAGS=-Werror > "$work/examples-usr.log" \
    && cmake --build "$work/examples-usr" -j "$jobs" >> "$work/examples-usr.log" \
    || { cat "$work/examples-usr.log"; fail "the examples do not build against the package installed under /usr"; }
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get purge -y -qq streamhelper
fi
echo "-- package checks passed"
