#!/usr/bin/env bash
# Installs the Windows cross toolchain (mingw-w64, posix threads) and Wine,
# and cross-builds the libraries the Windows build links statically: libcurl
# (Schannel, HTTP and HTTPS only), PCRE2 (with JIT), libsodium, GoogleTest and
# Google Benchmark. Each comes from Debian's own source package at a pinned
# version, fetched through a private apt configuration; the machine's apt
# sources stay as they are, and nothing is fetched from anywhere else.
#
# The result is kept outside the clone, keyed by the versions, so that a
# second run on the same machine reuses it:
#   $KORVANI_WIN_DEPS_CACHE/<key>/prefix     (default /var/cache/korvani-dock/win-deps)
#   $KORVANI_WIN_DEPS_CACHE/current          -> the last prefix built or reused
# The last line printed is the prefix, for the build to use.
set -euo pipefail
cd "$(dirname "$0")/.."

# Pinned: tools/debian-source.sh refuses any other version. PCRE2 parses
# pages nobody here controls, and Debian 12's security archive lists
# 10.42-1+deb12u2 without serving its source, so PCRE2 comes from a later
# release: 10.46-1~deb13u2, Debian 13's upload with the security fixes
# (docs/windows.md says which), which the archive serves and lists in forky's
# sources (Debian 13's own list names deb13u3, whose source it does not serve).
export DEBIAN_SOURCE_EXTRA_SUITES=forky
pins=(
  curl=7.88.1-10+deb12u15
  pcre2=10.46-1~deb13u2
  libsodium=1.0.18-1+deb12u1
  googletest=1.12.1-0.2
  benchmark=1.7.1-1
)
host=x86_64-w64-mingw32
recipe_rev=2 # raise when the build steps below change what they produce

bash tools/install-missing.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb fonts-noto-cjk \
  qt6-translations-l10n nsis cmake ninja-build make autoconf automake libtool pkg-config dpkg-dev xz-utils

# The WebView2 SDK and Qt have cache entries of their own, fetched or
# built, or reused, first.
bash tools/windows-webview2.sh >/dev/null
bash tools/windows-qt.sh >/dev/null

cache=${KORVANI_WIN_DEPS_CACHE:-/var/cache/korvani-dock/win-deps}
gcc_version=$(${host}-gcc-posix -dumpversion)
key=$(printf '%s\n' "${pins[@]}" "gcc=$gcc_version" "recipe=$recipe_rev" | sha256sum | cut -c1-16)
dest=$cache/$key
prefix=$dest/prefix
if [ -f "$dest/done" ]; then
  ln -sfn "$key" "$cache/current"
  echo "Windows dependencies reused from $dest" >&2
  echo "$prefix"
  exit 0
fi

echo "cross-building the Windows dependencies into $dest (several minutes) ..." >&2
# Built in place (libraries and pkg-config files name their prefix); the
# mark "done" comes last, so a run cut short is rebuilt whole next time.
rm -rf "$dest"
mkdir -p "$prefix"
work=$(mktemp -d "$cache/.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$prefix

mkdir -p "$work/src"
. tools/debian-source.sh
debian_source_fetch "$work" "$work/src" "${pins[@]}"

log=$work/build.log
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -60 "$log" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}
jobs=$(nproc)
src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }
autotools_env=(CC=${host}-gcc-posix CXX=${host}-g++-posix AR=${host}-ar RANLIB=${host}-ranlib
  PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig)
cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_C_COMPILER=${host}-gcc-posix -DCMAKE_CXX_COMPILER=${host}-g++-posix
  -DCMAKE_RC_COMPILER=${host}-windres -DCMAKE_FIND_ROOT_PATH="/usr/$host;$stage"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF)

echo "  libsodium" >&2
(
  cd "$(src_dir libsodium)"
  # Debian's tarball carries no configure script.
  run autoreconf -fi
  run env "${autotools_env[@]}" ./configure --host=$host --prefix="$stage" --disable-shared --enable-static
  run make -j"$jobs"
  run make install
)

echo "  pcre2" >&2
(
  cd "$(src_dir pcre2)"
  run env "${autotools_env[@]}" ./configure --host=$host --prefix="$stage" --disable-shared --enable-static \
    --enable-jit --disable-pcre2grep-libz --disable-pcre2grep-libbz2
  run make -j"$jobs" libpcre2-8.la
  run make install-libLTLIBRARIES install-nodist_includeHEADERS install-pkgconfigDATA
)

echo "  curl" >&2
(
  cd "$(src_dir curl)"
  # The series ends with the patches that make the GnuTLS and NSS flavours;
  # Debian's own build takes them off again for the plain library.
  run patch -R -p1 -i debian/patches/99_nss.patch
  run patch -R -p1 -i debian/patches/90_gnutls.patch
  run autoreconf -fi
  run env "${autotools_env[@]}" ./configure --host=$host --prefix="$stage" --disable-shared --enable-static \
    --with-schannel --without-openssl --without-gnutls --without-libpsl --without-brotli --without-zstd \
    --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 \
    --with-zlib=/usr/$host --disable-manual --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-ftp --disable-file --enable-ipv6
  run make -j"$jobs" -C lib
  run make -C lib install
  run make -C include install
  run make install-pkgconfigDATA
)

echo "  googletest" >&2
(
  cd "$(src_dir googletest)"
  run cmake -S . -B build "${cmake_cross[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  run cmake --build build -j"$jobs"
  run cmake --install build
)

echo "  benchmark" >&2
(
  cd "$(src_dir benchmark)"
  # The tarball has no git history to take its version from.
  run cmake -S . -B build "${cmake_cross[@]}" -DGIT_VERSION=1.7.1 -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON
  run cmake --build build -j"$jobs"
  run cmake --install build
)

printf '%s\n' "${pins[@]}" "gcc=$gcc_version" "recipe=$recipe_rev" >"$prefix/VERSIONS"
touch "$dest/done"
ln -sfn "$key" "$cache/current"
echo "Windows dependencies built in $dest" >&2
echo "$prefix"
