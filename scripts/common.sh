# Shared by the build and test scripts: one build tree, ccache across clones.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# JUCE's configure step builds its juceaide helper with this many jobs too.
export CMAKE_BUILD_PARALLEL_LEVEL=2

configure_and_build() {
    bash "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$build_dir" -j2
}
