#!/usr/bin/env bash
# Installs the Debian package as a user would, into clean roots of Debian 12 (bookworm), 13
# (trixie) and unstable (sid) made from Debian's archive, and checks it in each: apt pulls only
# what the package declares, and every binary finds each library it links; the render tool
# renders through /usr/lib/vst3/Calmwick.vst3; the editor and the Standalone open on an X server
# (outside the root, so that no X library comes with it), and the Standalone finds every library
# there that it opens on this machine; lv2ls finds the LV2 URI; apt-get purge leaves no file
# behind. Then the tarball, unpacked under /opt with the libraries the package's Depends names:
# its binaries find every library they link and its render tool renders the demo. Last, in a copy
# of the root with the release's Ardour, the package installed by apt: Ardour, headless, holds a
# sine through the VST3 and the LV2, releases it, and reopens a saved session with its values.
# Needs root (chroot, mounts).
#
# Usage: scripts/test-package.sh [DEB [TARBALL]]   (default: builds both into out/ with package.sh)
# CALMWICK_PACKAGE_RELEASES="trixie sid" limits the releases tried.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package.sh needs root (it makes a chroot)" >&2
    exit 1
fi

deb="${1:-}"
tarball="${2:-}"
if [ -z "$deb" ]; then
    bash "$root/scripts/package.sh"
    deb="$(ls "$root"/out/calmwick_*_amd64.deb)"
fi
deb="$(readlink -f "$deb")"
tarball="$(readlink -f "${tarball:-$(ls "$(dirname "$deb")"/calmwick-*-linux-x86_64.tar.gz)}")"
read -r -a releases <<<"${CALMWICK_PACKAGE_RELEASES:-bookworm trixie sid}"

bash "$root/scripts/install-deps.sh" mmdebstrap xvfb lintian file

release=""
display=""
check() {
    echo "-- ${release:+[$release] }$1"
}

work="$(mktemp -d)"
rootfs=""
xvfb_pid=""
unmount_root() {
    for mount in tmp/.X11-unix dev/pts dev proc; do
        mountpoint -q "$rootfs/$mount" && umount -l "$rootfs/$mount"
    done
    return 0
}
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$rootfs" ] && unmount_root
    rm -rf "$work"
}
trap cleanup EXIT

# The ELF files among paths under a folder, by their paths below it.
elf_files() { # folder path...
    local folder="$1" path
    shift
    for path in "$@"; do
        [ -f "$folder/$path" ] && file -b "$folder/$path" | grep -q '^ELF' && echo "$path"
    done
    return 0
}

# --- Checks of the package itself, the same for every release -----------------------------------

check_lintian() {
    check "lintian finds no error"
    local status=0 output
    output="$(lintian --fail-on error "$deb" 2>&1)" || status=$?
    grep -E '^[EW]: ' <<<"$output" | sed 's/^/   /' || true
    [ "$status" -eq 0 ]
}

check_no_build_paths() {
    check "no file of the package names the source or build folder ($root)"
    local named
    named="$(grep -r -l -F "$root" "$work/unpacked" | sed "s|^$work/unpacked||" || true)"
    if [ -n "$named" ]; then
        printf 'names %s: %s\n' "$root" "$named" >&2
        exit 1
    fi
}

check_description() {
    check "the package's description names every format it holds"
    local synopsis format path
    synopsis="$(dpkg-deb -f "$deb" Description | head -1)"
    for format in VST3:usr/lib/vst3 LV2:usr/lib/lv2 CLAP:usr/lib/clap standalone:usr/bin/calmwick; do
        path="${format#*:}"
        format="${format%%:*}"
        if [ -e "$work/unpacked/$path" ] && ! grep -qw "$format" <<<"$synopsis"; then
            echo "the package holds $path, but its description ($synopsis) does not name $format" >&2
            exit 1
        fi
    done
}

# --- The X server, outside every root ------------------------------------------------------------

start_x_server() {
    for number in $(seq 90 99); do
        [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { display=":$number"; break; }
    done
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
}

# A library's name without its folder and version: libX11 for /usr/lib/.../libX11.so.6.4.0.
library_names() {
    xargs -r -n1 basename | sed 's/\(\.so[.0-9]*\)$//' | sort -u
}

# The libraries the Standalone maps once its window is up, by path.
mapped_libraries() { # command...
    "$@" >"$work/standalone.log" 2>&1 &
    local runner=$! pid=""
    sleep 3
    pid="$(pgrep -x calmwick | head -1)" || true
    if [ -z "$pid" ]; then
        cat "$work/standalone.log" >&2
        echo "the Standalone ended within 3 s" >&2
        exit 1
    fi
    awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | sort -u
    kill "$pid"
    wait "$runner" || true
}

# JUCE opens X11's extensions and JACK at run time, which ldd does not show: those of the
# libraries the Standalone maps here, with this machine's libraries, that neither it nor another
# of them links. Each must be mapped in a root too, with the package's libraries, or the package
# does not declare it. What those link may differ between releases and is left to the loader.
# JACK is recommended, not required, so it may be missing in a root.
find_opened_libraries() {
    local standalone="$work/unpacked/usr/bin/calmwick"
    (cd "$work" && mapped_libraries env DISPLAY="$display" "$standalone") >"$work/maps-here"
    { xargs -r -n1 ldd <"$work/maps-here" 2>/dev/null || true; ldd "$standalone"; } | awk '{ print $1 }' | library_names >"$work/linked-here"
    library_names <"$work/maps-here" | comm -23 - "$work/linked-here" | { grep -v -x libjack || true; } >"$work/opened-here"
}

# --- Clean roots ---------------------------------------------------------------------------------

cache="${XDG_CACHE_HOME:-$HOME/.cache}/calmwick"
system_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
archive="$(apt-cache policy 2>/dev/null | awk -v suite="$system_suite/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }')"
archive="${archive:-http://deb.debian.org/debian}"

# A minimal root of a release from the archive this machine uses, made once and kept as a tarball.
make_root() { # release
    local base="$cache/$1-apt-root.tar" options=(--quiet --variant=apt)
    # This archive's sid Release file can be past its Valid-Until date; mmdebstrap keeps the option
    # in the root's apt configuration, so apt-get update there takes it too.
    [ "$1" = sid ] && options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    if [ ! -f "$base" ]; then
        mkdir -p "$cache"
        local started=$SECONDS
        # mmdebstrap tells the output's format by its name's ending.
        mmdebstrap "${options[@]}" "$1" "$cache/partial-root.tar" "deb $archive $1 main"
        mv "$cache/partial-root.tar" "$base"
        echo "   made the $1 root in $((SECONDS - started)) s ($base)"
    fi
}

# A root unpacked from its tarball, with what chroot needs mounted.
unpack_root() { # tarball
    rootfs="$work/root"
    mkdir -p "$rootfs"
    tar -C "$rootfs" -xf "$1"
    mount -t proc proc "$rootfs/proc"
    mount --bind /dev "$rootfs/dev"
    mount --bind /dev/pts "$rootfs/dev/pts"
    mkdir -p "$rootfs/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$rootfs/tmp/.X11-unix"
    cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
}

open_root() { # release [tarball]
    unpack_root "${2:-$cache/$1-apt-root.tar}"
    cp "$deb" "$tarball" "$rootfs/tmp/"
}

close_root() {
    unmount_root
    rm -rf "$rootfs"
    rootfs=""
}

inside() {
    chroot "$rootfs" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}

# What the root holds outside the package manager's own records, to compare after the purge.
tree() {
    (cd "$rootfs" && find usr etc opt -xdev | sort)
}

# --- Checks in a root ----------------------------------------------------------------------------

# lv2ls comes first, so that what the package pulls in is counted alone.
install_lv2ls() {
    inside apt-get update -qq
    inside apt-get install -y -qq --no-install-recommends lilv-utils >/dev/null
    tree >"$work/tree-before"
}

check_install() {
    check "apt-get install ./$(basename "$deb")"
    inside dpkg-query -W -f '${Package}\n' | sort >"$work/before"
    inside apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
    inside dpkg-query -W -f '${Package}\n' | sort >"$work/after"
    echo "   installed $(comm -13 "$work/before" "$work/after" | wc -l) packages: $(comm -13 "$work/before" "$work/after" | paste -sd' ')"
    inside dpkg-query -L calmwick | sort >"$work/files"
    grep -qx /usr/lib/clap/Calmwick.clap "$work/files" || { echo "the package holds no /usr/lib/clap/Calmwick.clap" >&2; exit 1; }
}

# Every library a binary links, found in the root under the soname it names: the check that
# catches a library whose soname a release changed.
check_libraries_found() { # what, then the root's paths of its binaries
    check "every binary of $1 finds each library it links"
    shift
    local path missing
    missing="$(for path in "$@"; do inside ldd "$path" 2>&1 | sed "s|^|$path: |"; done | grep 'not found' || true)"
    if [ -n "$missing" ]; then
        echo "$missing" >&2
        exit 1
    fi
    echo "   $# binaries"
}

check_render() {
    check "calmwick-render renders its demo through /usr/lib/vst3/Calmwick.vst3"
    inside mkdir -p /tmp/render
    inside calmwick-render --out-dir /tmp/render >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
    [ -s "$rootfs/tmp/render/calmwick-demo.wav" ] && [ -s "$rootfs/tmp/render/calmwick-demo.png" ]
    [ ! -e "$rootfs/root/.vst3" ]
}

check_editor_snapshot() {
    check "calmwick-render --editor-snapshot draws the editor"
    inside env DISPLAY="$display" calmwick-render --out-dir /tmp/render --editor-snapshot /tmp/render/editor.png \
        >"$work/editor.log" 2>&1 || { cat "$work/editor.log"; exit 1; }
    [ "$(stat -c %s "$rootfs/tmp/render/editor.png")" -gt 20000 ]
}

check_standalone() {
    check "the Standalone starts, stays up and finds every library it opens"
    mapped_libraries inside env DISPLAY="$display" calmwick | library_names >"$work/maps-root"
    local missing
    missing="$(comm -23 "$work/opened-here" "$work/maps-root")"
    if [ -n "$missing" ]; then
        echo "libraries the Standalone opens that the package does not bring: $missing" >&2
        exit 1
    fi
    echo "   opens $(paste -sd' ' "$work/maps-root")"
}

check_lv2ls() {
    check "lv2ls lists urn:orrindale:calmwick"
    inside lv2ls | grep -qx "urn:orrindale:calmwick"
}

check_purge() {
    check "apt-get purge calmwick leaves no file behind"
    inside apt-get purge -y -qq calmwick >/dev/null
    tree >"$work/tree-after"
    # The package's paths that are there now and were not before it came (directories of other
    # packages, such as usr/bin, were).
    sed 's|^/||' "$work/files" | grep -v '^\.$' | sort >"$work/package-paths"
    comm -12 "$work/package-paths" "$work/tree-after" | comm -23 - "$work/tree-before" >"$work/left"
    if [ -s "$work/left" ]; then
        sed 's/^/left behind: \//' "$work/left" >&2
        exit 1
    fi
}

# The tarball as a user of another system installs it: unpacked under /opt, beside the libraries
# the package's Depends names; its render tool finds the plug-in beside it.
unpack_tarball() {
    inside apt-get satisfy -y -qq --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >/dev/null
    inside mkdir -p /opt/calmwick
    inside tar -C /opt/calmwick -xzf "/tmp/$(basename "$tarball")"
}

check_tarball_render() {
    check "the tarball's calmwick-render renders its demo through the plug-in beside it"
    inside mkdir -p /tmp/opt-render
    inside /opt/calmwick/usr/bin/calmwick-render --out-dir /tmp/opt-render >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
    [ -s "$rootfs/tmp/opt-render/calmwick-demo.wav" ]
}

test_release() { # release
    local started=$SECONDS files binaries
    open_root "$1"
    install_lv2ls
    check_install
    mapfile -t files <"$work/files"
    mapfile -t binaries < <(elf_files "$rootfs" "${files[@]}")
    check_libraries_found "the package" "${binaries[@]}"
    check_render
    check_editor_snapshot
    check_standalone
    check_lv2ls
    check_purge
    unpack_tarball
    mapfile -t binaries < <(elf_files "$rootfs/opt/calmwick" "${tarball_files[@]}" | sed 's|^|/opt/calmwick/|')
    check_libraries_found "the tarball under /opt, with the libraries Depends names," "${binaries[@]}"
    check_tarball_render
    close_root
    echo "   tested in $((SECONDS - started)) s"
}

# --- Ardour, in a root of its own ---------------------------------------------------------------
# Each release's Ardour (7.3 in bookworm, 8.12 in trixie, 9.8 in sid), installed from its archive
# into a copy of the clean root, then the package by apt, runs headless through its Lua interpreter
# (tests/daw/ardour-calmwick.lua): Calmwick as VST3, then as LV2, holds a sine, releases it, and a
# saved session reopens with its values. The checks above run in a root without Ardour, whose
# libraries would hide one the package fails to declare.

# The clean root with Ardour, made once and kept as a tarball beside it.
make_ardour_root() { # release
    local base="$cache/$1-ardour-root.tar" started=$SECONDS
    [ -f "$base" ] && return
    unpack_root "$cache/$1-apt-root.tar"
    inside apt-get update -qq
    inside apt-get install -y -qq --no-install-recommends ardour >/dev/null
    inside apt-get clean
    unmount_root
    tar -C "$rootfs" -cf "$cache/partial-ardour-root.tar" .
    mv "$cache/partial-ardour-root.tar" "$base"
    close_root
    echo "   installed Ardour in the $1 root in $((SECONDS - started)) s ($base)"
}

# One step of the Lua script, its measurements shown and, if it fails, all it printed.
run_ardour_step() { # format step [VARIABLE=value...]
    local log="$work/ardour-$1-$2.log" format="$1" step="$2"
    shift 2
    if ! inside env "$@" "$ardour_lua" /tmp/ardour-calmwick.lua "$format" "/tmp/session-$format" "$step" >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    sed -n "s/^result /   $format: /p" "$log"
}

check_ardour() { # release
    local started=$SECONDS ardour_lua version lv2_values=()
    open_root "$1" "$cache/$1-ardour-root.tar"
    inside apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
    cp "$root/tests/daw/ardour-calmwick.lua" "$rootfs/tmp/"
    ardour_lua="$(cd "$rootfs/usr/bin" && ls ardour*-lua)"
    version="${ardour_lua//[^0-9]/}"
    check "Ardour $(inside dpkg-query -W -f '${Version}' ardour) holds a sine through Calmwick, releases it and reopens a session"
    for folder in .vst3 .lv2 .clap; do
        [ ! -e "$rootfs/root/$folder" ] || { echo "the home folder holds $folder" >&2; exit 1; }
    done
    # Ardour's plug-in manager indexes VST3 bundles with this scanner; the Lua interpreter reads
    # only that index.
    inside env LD_LIBRARY_PATH="/usr/lib/ardour$version" "/usr/lib/ardour$version/ardour-vst3-scanner" -q /usr/lib/vst3/Calmwick.vst3
    # Ardour shows an LV2's parameters (LV2 properties) as the plug-in reports them from 9.0 on;
    # 7.3 and 8.12 show them as 0 until they are moved, so there the reopened values are shown,
    # not checked. The sound follows the session in all three.
    [ "$version" -ge 9 ] && lv2_values=(CALMWICK_LV2_VALUES_SHOWN=1)
    run_ardour_step VST3 hold
    run_ardour_step VST3 reopen
    run_ardour_step LV2 hold
    run_ardour_step LV2 reopen "${lv2_values[@]}"
    close_root
    echo "   tested in $((SECONDS - started)) s"
}

# --- The run -------------------------------------------------------------------------------------

check_lintian
dpkg-deb -x "$deb" "$work/unpacked"
mapfile -t tarball_files < <(tar -tzf "$tarball" | grep -v '/$')
check_no_build_paths
check_description

start_x_server
find_opened_libraries
echo "   the Standalone opens $(paste -sd' ' "$work/opened-here") itself"

for release in "${releases[@]}"; do
    make_root "$release"
    test_release "$release"
    make_ardour_root "$release"
    check_ardour "$release"
done
release=""
echo "The package installs, works and purges cleanly in clean roots of ${releases[*]}, the tarball's binaries run there, and each release's Ardour plays its plug-ins."
