#!/usr/bin/env bash
# Everything the Windows cross build needs, from Debian 12 only:
#   1. installs what is missing through apt: mingw-w64 (x86-64, POSIX threads), zlib for it,
#      wine64, nsis, Xvfb; adds deb-src entries so that `apt-get source` works;
#   2. builds from Debian's source packages, static, for x86_64-w64-mingw32: expat, libpng,
#      googletest (with gmock) and wxWidgets 3.2 for MSW (base, core, adv, xml, xrc only);
#   3. keeps them in a cache outside the clone, one folder per set of source versions
#      (WIN_DEPS_CACHE, default /var/cache/hx-os-update/win-deps), reused when present.
# Prints the cache folder (the prefix to build against) as its last line on stdout; everything
# else goes to stderr. A cold run takes 20-70 minutes (wxWidgets: some 450 files, about 70
# minutes on a 2-core machine that other builds keep busy), a warm one a few seconds.
#
# A run that is stopped part way leaves its work in <key>.partial: the next run goes on from the
# last library finished (and from where make stopped), and only a complete prefix is renamed to
# <key>. Runs on the same machine wait for each other (flock).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

TRIPLE=x86_64-w64-mingw32
CACHE_ROOT=${WIN_DEPS_CACHE:-/var/cache/hx-os-update/win-deps}
JOBS=${JOBS:-$(nproc)}
# Raised whenever the way these are built changes, so that an older cache is not taken for it.
RECIPE=1

say() { echo "win-deps: $*" >&2; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine wine64 nsis
  cmake make pkg-config dpkg-dev ccache xvfb xauth imagemagick
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# deb-src beside each deb entry of the system's own list, so `apt-get source` finds Debian's
# sources for the same suites.
SRC_LIST=/etc/apt/sources.list.d/hx-os-update-src.sources
need_update=false
if ! apt-cache showsrc wxwidgets3.2 2>/dev/null | grep -q '^Version:'; then
  if [ ! -f "$SRC_LIST" ]; then
    say "adding deb-src entries ($SRC_LIST)"
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/debian.sources; do
      [ -f "$f" ] && sed -n 's/^Types: deb$/Types: deb-src/; /^Types:\|^URIs:\|^Suites:\|^Components:\|^Signed-By:\|^$/p' "$f"
    done >"$tmp"
    if ! grep -q '^Types: deb-src' "$tmp"; then
      # One-line style lists only (or none): Debian's own mirrors.
      cat >"$tmp" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    $SUDO install -m 644 "$tmp" "$SRC_LIST"
    rm -f "$tmp"
  fi
  need_update=true
fi
if [ ${#missing[@]} -gt 0 ] || $need_update; then
  apt_get update -q >&2
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  apt_get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# The newest source version apt offers for a package, and every version, newest first.
src_versions() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u -r -V
}
newest() { src_versions "$1" | head -n 1; }

WX_V=$(newest wxwidgets3.2)
EXPAT_V=$(newest expat)
PNG_V=$(newest libpng1.6)
GTEST_V=$(newest googletest)
GCC_V=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
for v in WX_V EXPAT_V PNG_V GTEST_V; do
  [ -n "${!v}" ] || { say "ERROR: apt offers no source for ${v%_V} (are the deb-src entries there?)"; exit 1; }
done
key=$(printf 'wx%s-expat%s-png%s-gtest%s-gcc%s-r%s' "$WX_V" "$EXPAT_V" "$PNG_V" "$GTEST_V" "$GCC_V" "$RECIPE" |
      tr -c 'A-Za-z0-9.+_-' '_')
prefix=$CACHE_ROOT/$key

if [ -f "$prefix/.complete" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

$SUDO mkdir -p "$CACHE_ROOT"
[ -w "$CACHE_ROOT" ] || $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then  # another run finished it while this one waited
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

work=$CACHE_ROOT/$key.partial
# Installed with DESTDIR into the partial folder, so that wx-config and the .pc files name the
# final prefix; renamed into place once everything is there.
stage=$work/stage$prefix
mkdir -p "$work/src" "$stage"
start=$SECONDS
say "building into $prefix (sources and build folders in $work)"

export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.ccache")}
CC="ccache $TRIPLE-gcc-posix"
CXX="ccache $TRIPLE-g++-posix"
CONF=(--host=$TRIPLE --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --prefix="$prefix"
      --disable-shared)

# Unpacks the source package at its newest version, else at the older ones apt still offers
# (the newest security upload is not always downloadable from every mirror).
fetch() {  # package -> prints the unpacked folder
  local pkg=$1 v dir
  for v in $(src_versions "$pkg"); do
    dir=$(ls -d "$work/src/$pkg-$v"/*/ 2>/dev/null | head -n 1 || true)
    if [ -n "$dir" ]; then echo "${dir%/}"; return 0; fi
    rm -rf "$work/src/$pkg-$v.tmp"
    mkdir -p "$work/src/$pkg-$v.tmp"
    if (cd "$work/src/$pkg-$v.tmp" && apt-get source -q "$pkg=$v" >&2); then
      mv "$work/src/$pkg-$v.tmp" "$work/src/$pkg-$v"
      echo "$pkg $v" >>"$work/versions"
      dir=$(ls -d "$work/src/$pkg-$v"/*/ | head -n 1)
      echo "${dir%/}"
      return 0
    fi
    say "source $pkg=$v could not be fetched; trying an older one"
  done
  say "ERROR: no source of $pkg could be fetched"
  return 1
}

done_stamp() { [ -f "$work/$1.done" ]; }
mark_done() { touch "$work/$1.done"; say "$1 done after $((SECONDS - start)) s"; }

# Builds a CMake project of a source package for the target, into the staging prefix.
cmake_build() {  # name source-folder cmake-args...
  local name=$1 src=$2; shift 2
  rm -rf "$work/build-$name"
  cmake -S "$src" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >&2
  cmake --build "$work/build-$name" -j "$JOBS" >&2
  DESTDIR="$work/stage" cmake --install "$work/build-$name" >&2
}

if ! done_stamp expat; then
  src=$(fetch expat)
  # Debian's security patches test `XML_DTD == 1`, which the CMake header defines empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat/expat_config.h.cmake"
  cmake_build expat "$src/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON
  mark_done expat
fi

if ! done_stamp libpng; then
  src=$(fetch libpng1.6)
  rm -rf "$work/build-png" && mkdir -p "$work/build-png"
  (cd "$work/build-png" &&
   "$src/configure" "${CONF[@]}" CC="$CC" CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" >&2 &&
   make -j"$JOBS" >&2 && make install DESTDIR="$work/stage" >&2)
  mark_done libpng
fi

if ! done_stamp googletest; then
  src=$(fetch googletest)
  cmake_build gtest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  mark_done googletest
fi

if ! done_stamp wxwidgets; then
  src=$(fetch wxwidgets3.2)
  # What the programs use: base, core, adv, xml, xrc; PNG through libpng, XML through expat.
  # Everything else is left out. Precompiled headers and no compiler cache: on a loaded machine
  # they make the build two to three times as fast (the cache would run the preprocessor twice
  # for every file it has not seen).
  wx_args=("${CONF[@]}" CC="$TRIPLE-gcc-posix" CXX="$TRIPLE-g++-posix"
    CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib"
    PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig:/usr/$TRIPLE/lib/pkgconfig"
    --with-msw --enable-unicode --enable-precomp-headers
    --with-zlib=sys --with-libpng=sys --with-expat=sys
    --without-libjpeg --without-libtiff --without-regex --without-liblzma --without-libcurl
    --without-opengl --without-libnotify --without-nanosvg
    --disable-html --disable-htmlhelp --disable-webview --disable-richtext --disable-aui
    --disable-ribbon --disable-propgrid --disable-stc --disable-mediactrl --disable-webrequest
    --disable-sockets --disable-sound --disable-joystick --disable-debugreport --disable-tests)
  # A stopped run's make goes on where it stopped, unless these arguments changed meanwhile.
  if [ "$(cat "$work/build-wx/.args" 2>/dev/null)" != "${wx_args[*]}" ]; then
    rm -rf "$work/build-wx"
    mkdir -p "$work/build-wx"
    (cd "$work/build-wx" && "$src/configure" "${wx_args[@]}" >&2)
    echo "${wx_args[*]}" >"$work/build-wx/.args"
  fi
  make -C "$work/build-wx" -j"$JOBS" >&2
  make -C "$work/build-wx" install DESTDIR="$work/stage" >&2
  mark_done wxwidgets
fi

cp "$work/versions" "$stage/VERSIONS"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
say "built in $((SECONDS - start)) s: $prefix"
echo "$prefix"
