# Shared by the benchmark scripts (sourced): where the generated inputs stay, building one
# benchmark program in a Release tree of its own, and reading its key=value figures.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
media=$root/build/bench-media
mkdir -p "$media"

# build_bench TARGET: builds the program and sets $bench to its path.
build_bench() {
    local build=${BUILD_DIR:-$root/build/bench}
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_BENCH=ON \
        -DTARNWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target "$1" >/dev/null
    bench=$build/bench/$1
}

value() { # value KEY LINE
    sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"
}
