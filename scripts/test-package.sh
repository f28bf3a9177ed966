#!/usr/bin/env bash
# Installs the Debian package as a user would, into a clean Debian 12 root made from Debian's
# archive, and checks it there: apt pulls only what the package declares; the render tool
# renders through /usr/lib/vst3/Calmwick.vst3; the editor and the Standalone open on an X
# server (outside the root, so that no X library comes with it), and the Standalone finds every
# library there that it opens on this machine; lv2ls finds the LV2 URI;
# apt-get purge leaves no file behind. Needs root (chroot, mounts).
#
# Usage: scripts/test-package.sh [DEB]   (default: builds out/calmwick_*.deb with package.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package.sh needs root (it makes a chroot)" >&2
    exit 1
fi

deb="${1:-}"
if [ -z "$deb" ]; then
    bash "$root/scripts/package.sh"
    deb="$(ls "$root"/out/calmwick_*_amd64.deb)"
fi
deb="$(readlink -f "$deb")"

bash "$root/scripts/install-deps.sh" mmdebstrap xvfb lintian

check() {
    echo "-- $1"
}

check "lintian finds no error"
lintian_status=0
lintian_output="$(lintian --fail-on error "$deb" 2>&1)" || lintian_status=$?
grep -E '^[EW]: ' <<<"$lintian_output" | sed 's/^/   /' || true
[ "$lintian_status" -eq 0 ]

# A minimal bookworm root from the archive this machine uses, made once and kept as a tarball.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/calmwick"
base="$cache/bookworm-apt-root.tar"
system_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
archive="$(apt-cache policy 2>/dev/null | awk -v suite="$system_suite/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }')"
archive="${archive:-http://deb.debian.org/debian}"
if [ ! -f "$base" ]; then
    mkdir -p "$cache"
    # mmdebstrap tells the output's format by its name's ending.
    mmdebstrap --quiet --variant=apt "$system_suite" "$cache/partial-root.tar" "deb $archive $system_suite main"
    mv "$cache/partial-root.tar" "$base"
fi

work="$(mktemp -d)"
rootfs="$work/root"
display=""
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    for mount in tmp/.X11-unix dev/pts dev proc; do
        mountpoint -q "$rootfs/$mount" && umount -l "$rootfs/$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$rootfs"
tar -C "$rootfs" -xf "$base"
mount -t proc proc "$rootfs/proc"
mount --bind /dev "$rootfs/dev"
mount --bind /dev/pts "$rootfs/dev/pts"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
cp "$deb" "$rootfs/tmp/"

inside() {
    chroot "$rootfs" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
        ${display:+DISPLAY=$display} "$@"
}

# lv2ls comes first, so that what the package pulls in is counted alone.
inside apt-get update -qq
inside apt-get install -y -qq --no-install-recommends lilv-utils >/dev/null
# What the root holds outside the package manager's own records, to compare after the purge.
tree() {
    (cd "$rootfs" && find usr etc opt -xdev | sort)
}
tree >"$work/tree-before"

check "apt-get install ./$(basename "$deb")"
inside dpkg-query -W -f '${Package}\n' | sort >"$work/before"
inside apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
inside dpkg-query -W -f '${Package}\n' | sort >"$work/after"
echo "   installed $(comm -13 "$work/before" "$work/after" | wc -l) packages: $(comm -13 "$work/before" "$work/after" | paste -sd' ')"
inside dpkg-query -L calmwick | sort >"$work/files"
grep -qx /usr/lib/clap/Calmwick.clap "$work/files" || { echo "the package holds no /usr/lib/clap/Calmwick.clap" >&2; exit 1; }

check "no file of the package names the source or build folder ($root)"
named=()
while IFS= read -r path; do
    [ -f "$rootfs$path" ] && grep -q -F "$root" "$rootfs$path" && named+=("$path")
done <"$work/files"
if [ ${#named[@]} -gt 0 ]; then
    printf 'names %s: %s\n' "$root" "${named[@]}" >&2
    exit 1
fi

check "calmwick-render renders its demo through /usr/lib/vst3/Calmwick.vst3"
inside mkdir -p /tmp/render
inside calmwick-render --out-dir /tmp/render >"$work/render.log" 2>&1 || { cat "$work/render.log"; exit 1; }
[ -s "$rootfs/tmp/render/calmwick-demo.wav" ] && [ -s "$rootfs/tmp/render/calmwick-demo.png" ]
[ ! -e "$rootfs/root/.vst3" ]

# The X server runs outside the root, reached through its socket: the root holds only the
# package and what it declares.
for number in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || { display=":$number"; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
mkdir -p "$rootfs/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$rootfs/tmp/.X11-unix"

check "calmwick-render --editor-snapshot draws the editor"
inside calmwick-render --out-dir /tmp/render --editor-snapshot /tmp/render/editor.png >"$work/editor.log" 2>&1 || { cat "$work/editor.log"; exit 1; }
[ "$(stat -c %s "$rootfs/tmp/render/editor.png")" -gt 20000 ]

# JUCE opens X11's extensions and JACK at run time, which ldd does not show: what the Standalone
# maps once its window is up, here with this machine's libraries and in the root with the
# package's, tells whether the package declares them.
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
    awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" | xargs -r -n1 basename | sed 's/\(\.so[.0-9]*\)$//' | sort -u
    kill "$pid"
    wait "$runner" || true
}

check "the Standalone starts, stays up and finds every library it opens"
dpkg-deb -x "$deb" "$work/unpacked"
(cd "$work" && mapped_libraries env DISPLAY="$display" "$work/unpacked/usr/bin/calmwick") >"$work/maps-here"
mapped_libraries inside calmwick >"$work/maps-root"
# JACK is recommended, not required: its library and what it links may be missing in the root.
jack_libraries="$(ldd "$(ldconfig -p | awk '/libjack\.so\.0 / { print $NF; exit }')" 2>/dev/null | awk '{ print $1 }' | sed 's/\(\.so[.0-9]*\)$//')"
missing="$(comm -23 "$work/maps-here" "$work/maps-root" | grep -v -x -F -e libjack ${jack_libraries:+$(printf -- ' -e %s' $jack_libraries)} || true)"
if [ -n "$missing" ]; then
    echo "libraries the Standalone opens that the package does not bring: $missing" >&2
    exit 1
fi
echo "   opens $(paste -sd' ' "$work/maps-root")"

check "lv2ls lists urn:orrindale:calmwick"
inside lv2ls | grep -qx "urn:orrindale:calmwick"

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
echo "The package installs, works and purges cleanly in a clean Debian 12 root."
