# Sourced by the benchmarks from the project's root: sets `cli` to the tarnwick-cli to measure,
# $TARNWICK_CLI when set, else a Release build in build/bench-fast (built if needed).
cli=${TARNWICK_CLI:-}
if [[ -z $cli ]]; then
    cmake -S . -B build/bench-fast -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_GUI=OFF \
        -DTARNWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build build/bench-fast --target tarnwick-cli >/dev/null
    cli=$PWD/build/bench-fast/src/cli/tarnwick-cli
fi
