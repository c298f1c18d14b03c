#!/usr/bin/env bash
# Builds the libraries the Windows build needs and Debian ships no mingw build of, from Debian's
# own source packages: GoogleTest (/usr/src/googletest), libcurl with Windows' TLS (Schannel, no
# OpenSSL) and libarchive with zlib, both static and with only what the downloads use; and puts
# the header-only nlohmann-json beside them.
#   scripts/windows_deps.sh [DEPS_DIR]      (default: the tarnwick cache's windows-deps folder)
# Installs into DEPS_DIR/prefix. A library whose source version and options match its stamp from
# an earlier run is not built again; runs on the same folder wait for each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/cache_dir.sh"
deps=$(mkdir -p "${1:-$tarnwick_cache/windows-deps}" && cd "${1:-$tarnwick_cache/windows-deps}" && pwd)
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
mkdir -p "$prefix"
exec 9>"$deps/.lock"
flock 9

# The newest version of Debian's source package (the security archive's, when it has one).
source_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n1
}

# Runs "build_NAME SOURCE_DIR" unless the stamp says the same version and options were built.
# The options are the function build_NAME itself and the toolchain file, so a change to either
# builds that library again.
build_once() {
    local name=$1 package=$2 version=$3 options_hash
    options_hash=$( (declare -f "build_$name" configure; cat "$toolchain") | sha256sum | cut -c1-16)
    local stamp=$deps/$name.stamp want="$version $options_hash"
    if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
        echo "$name $version: built before"
        return
    fi
    local start=$SECONDS
    rm -rf "${deps:?}/$name-src" "${deps:?}/$name-build"
    local source=$package
    if [[ $package != /* ]]; then
        # apt-get source unpacks the source with Debian's patches applied.
        mkdir -p "$deps/$name-src"
        (cd "$deps/$name-src" && apt-get source -qq "$package=$version" >/dev/null 2>&1 ||
            apt-get source -qq "$package=$version")
        source=$(find "$deps/$name-src" -mindepth 1 -maxdepth 1 -type d | head -n1)
    fi
    "build_$name" "$source"
    echo "$want" >"$stamp"
    rm -rf "${deps:?}/$name-src" "${deps:?}/$name-build"
    echo "$name $version: built in $((SECONDS - start)) s"
}

configure() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 || {
        tail -n 40 "$build.log"
        return 1
    }
}

build_googletest() {
    configure "$1/googletest" "$deps/googletest-build"
    cmake --build "$deps/googletest-build" --target gtest gtest_main --parallel "$jobs" >/dev/null
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$deps/googletest-build"/lib/libgtest*.a "$prefix/lib/"
    cp -r "$1/googletest/include/gtest" "$prefix/include/"
}

build_curl() {
    # curl's own makefile for GCC toolchains needs no configure step. HTTPS only, Schannel for
    # TLS and certificates, no other library, Unicode file names.
    local flags="-DHTTP_ONLY -DCURL_DISABLE_COOKIES -DCURL_DISABLE_ALTSVC -DCURL_DISABLE_HSTS"
    flags+=" -DCURL_DISABLE_NETRC -DCURL_DISABLE_DOH -DCURL_DISABLE_MIME -DCURL_DISABLE_NTLM"
    flags+=" -D_WIN32_WINNT=0x0A00"
    mkdir -p "$1/lib/x86_64-w64-mingw32"
    CPPFLAGS=$flags CFLAGS=-O2 make -C "$1/lib" -f Makefile.mk -j "$jobs" \
        CFG=-schannel-unicode-sspi-ipv6 CROSSPREFIX=x86_64-w64-mingw32- \
        CC=x86_64-w64-mingw32-gcc-posix libcurl.a >"$deps/curl-build.log" 2>&1 || {
        tail -n 40 "$deps/curl-build.log"
        return 1
    }
    rm -rf "$prefix/include/curl" "$prefix/lib/cmake/CURL" "$prefix"/lib/libcurl*
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$1/lib/libcurl.a" "$prefix/lib/"
    cp -r "$1/include/curl" "$prefix/include/"
}

build_libarchive() {
    # Zip with deflate (zlib) is all the Windows downloads read; hashing goes through Windows'
    # own CNG. The one check that runs a program (whether zlib was built with ZLIB_WINAPI) cannot
    # run in a cross build, and CMake 3.25 crashes on it: a stand-in "emulator" that fails gives
    # the right answer for Debian's zlib, which is not.
    local off=()
    for option in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX \
        LIBGCC TAR CPIO CAT XATTR ACL ICONV TEST; do
        off+=("-DENABLE_$option=OFF")
    done
    configure "$1" "$deps/libarchive-build" "${off[@]}" -DENABLE_ZLIB=ON -DENABLE_CNG=ON \
        -DPOSIX_REGEX_LIB=NONE \
        -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
        -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a
    cmake --build "$deps/libarchive-build" --target archive_static --parallel "$jobs" >/dev/null
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$(find "$deps/libarchive-build" -name 'libarchive_static.a' -o -name 'libarchive.a' |
        head -n1)" "$prefix/lib/libarchive.a"
    cp "$1/libarchive/archive.h" "$1/libarchive/archive_entry.h" "$prefix/include/"
}

# nlohmann-json is header-only; its CMake files beside a copy of the headers, so that its target
# names the copy rather than /usr/include, which holds the Linux C library's headers.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

build_once googletest /usr/src/googletest "$(dpkg-query -W -f='${Version}' googletest)"
build_once curl curl "$(source_version curl)"
build_once libarchive libarchive "$(source_version libarchive)"
