#!/usr/bin/env bash
# Installs the Debian package as a user would, into a clean Debian 12 root made from Debian's
# archive, and checks it there: apt pulls only what the package declares; the render tool
# renders through /usr/lib/vst3/Calmwick.vst3; the editor and the Standalone open on an X
# server (outside the root, so that no X library comes with it); lv2ls finds the LV2 URI;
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

bash "$root/scripts/install-deps.sh" mmdebstrap xvfb

# A minimal bookworm root from the archive this machine uses, made once and kept as a tarball.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/calmwick"
base="$cache/bookworm-apt-root.tar"
system_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
archive="$(apt-cache policy 2>/dev/null | awk -v suite="$system_suite/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }')"
archive="${archive:-http://deb.debian.org/debian}"
if [ ! -f "$base" ]; then
    mkdir -p "$cache"
    mmdebstrap --quiet --variant=apt "$system_suite" "$base.partial" "deb $archive $system_suite main"
    mv "$base.partial" "$base"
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
check() {
    echo "-- $1"
}

check "apt-get install ./$(basename "$deb")"
inside apt-get update -qq
inside dpkg-query -W -f '${Package}\n' | sort >"$work/before"
inside apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
inside dpkg-query -W -f '${Package}\n' | sort >"$work/after"
echo "   installed $(comm -13 "$work/before" "$work/after" | wc -l) packages: $(comm -13 "$work/before" "$work/after" | paste -sd' ')"
inside dpkg-query -L calmwick | sort >"$work/files"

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

check "the Standalone starts and stays up"
status=0
inside timeout 5 calmwick >"$work/standalone.log" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
    cat "$work/standalone.log"
    echo "the Standalone ended with $status within 5 s" >&2
    exit 1
fi

check "lv2ls lists urn:orrindale:calmwick"
inside apt-get install -y -qq --no-install-recommends lilv-utils >/dev/null
inside lv2ls | grep -qx "urn:orrindale:calmwick"

check "apt-get purge calmwick leaves no file behind"
inside apt-get purge -y -qq calmwick >/dev/null
left=()
while IFS= read -r path; do
    [ "$path" = "/." ] && continue
    if [ -f "$rootfs$path" ] || [ -L "$rootfs$path" ]; then
        left+=("$path")
    elif [ -d "$rootfs$path" ] && ! grep -q "^$path\$" <(inside dpkg-query -S "$path" 2>/dev/null | cut -d: -f2- | sed 's/^ //'); then
        left+=("$path")
    fi
done <"$work/files"
if [ ${#left[@]} -gt 0 ]; then
    printf 'left behind: %s\n' "${left[@]}" >&2
    exit 1
fi
echo "The package installs, works and purges cleanly in a clean Debian 12 root."
