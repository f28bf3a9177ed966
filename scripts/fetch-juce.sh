#!/usr/bin/env bash
# Fetches JUCE from Debian's archive into a cache folder, once, without touching the system:
# sid's juce-modules-source-data and juce-modules-source (the modules and JUCE's CMake package)
# and bookworm's juceaide (sid's prebuilt one needs a newer glibc than Debian 12 has). The
# packages are downloaded through an apt configuration of our own and unpacked, never installed.
#
#   CALMWICK_JUCE_VERSION   the Debian version of sid's JUCE packages (default 9.0.4+ds-1)
#   XDG_CACHE_HOME          where the cache lives (default ~/.cache): <cache>/calmwick/juce
#                           points at the unpacked version, where CMake looks by default
set -euo pipefail

juce_version="${CALMWICK_JUCE_VERSION:-9.0.4+ds-1}"
juceaide_version="7.0.5+ds-1"
# juceaide comes from bookworm on every release: later ones carry other JUCE versions only.
juceaide_suite=bookworm
juce_packages=(juce-modules-source-data juce-modules-source)

cache="${XDG_CACHE_HOME:-$HOME/.cache}/calmwick"
prefix="$cache/juce-$juce_version"
apt_dir="$cache/apt"

link_current() {
    ln -sfn "juce-$juce_version" "$cache/juce"
}

if [ -f "$prefix/.complete" ]; then
    link_current
    exit 0
fi

# The archive this machine already uses for its own packages.
system_suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
archive="$(apt-cache policy 2>/dev/null | awk -v suite="$system_suite/main" '$3 == suite && $2 ~ /^https?:/ { print $2; exit }')"
archive="${archive:-http://deb.debian.org/debian}"

mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
cat >"$apt_dir/sources.list" <<EOF
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive sid main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $juceaide_suite main
EOF
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o Dir::State::status=/dev/null
    -o "APT::Sandbox::User=$(id -un)" -o Debug::NoLocking=1
)

fail() {
    echo "fetch-juce: $*" >&2
    exit 1
}

last_error() {
    grep -E '^(E|W):' "$1" | tail -n 1 | sed 's/^[EW]: //'
}

echo "Fetching JUCE $juce_version from Debian's sid ($archive) into $prefix"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
apt-get "${apt_options[@]}" -q update >"$log" 2>&1 || fail "cannot read Debian's package lists from $archive: $(last_error "$log")"

# sid keeps only its current version: name it when the pinned one is gone.
check_available() {
    local package="$1" version="$2" suite="$3"
    local offered
    offered="$(apt-cache "${apt_options[@]}" madison "$package" 2>/dev/null |
        awk -F' *[|] *' -v suite=" $suite/" 'index($3, suite) { print $2 }' | paste -sd, -)"
    if ! grep -qx -- "$version" <<<"${offered//,/$'\n'}"; then
        local hint=""
        [ "$suite" = sid ] && [ -n "$offered" ] && hint="; CALMWICK_JUCE_VERSION=${offered%%,*} takes that one"
        fail "$package $version is not in Debian's $suite (it has: ${offered:-none})$hint"
    fi
}

download() {
    local package="$1" version="$2" suite="$3" into="$4"
    check_available "$package" "$version" "$suite"
    (cd "$into" && apt-get "${apt_options[@]}" -q download "$package=$version") >"$log" 2>&1 ||
        fail "cannot download $package $version from Debian's $suite: $(last_error "$log")"
}

staging="$(mktemp -d "$cache/.staging.XXXXXX")"
trap 'rm -f "$log"; rm -rf "$staging"' EXIT
mkdir -p "$staging/debs" "$staging/juce" "$staging/juceaide"

for package in "${juce_packages[@]}"; do
    download "$package" "$juce_version" sid "$staging/debs"
done
for deb in "$staging"/debs/*.deb; do
    dpkg-deb -x "$deb" "$staging/juce"
done

rm -f "$staging"/debs/*.deb
download juce-modules-source "$juceaide_version" "$juceaide_suite" "$staging/debs"
dpkg-deb -x "$staging"/debs/*.deb "$staging/juceaide"
juceaide="$(find "$staging/juceaide" -type f -name juceaide | head -n 1)"
[ -n "$juceaide" ] || fail "juce-modules-source $juceaide_version holds no juceaide"
mkdir -p "$staging/juce/bin"
mv "$juceaide" "$staging/juce/bin/juceaide"
"$staging/juce/bin/juceaide" >/dev/null 2>&1 || [ $? -eq 1 ] || fail "bookworm's juceaide does not run here"

printf 'juce-modules-source-data %s\njuce-modules-source %s\njuceaide from juce-modules-source %s\n' \
    "$juce_version" "$juce_version" "$juceaide_version" >"$staging/juce/.complete"
rm -rf "$prefix"
mv "$staging/juce" "$prefix"
link_current
rm -rf "$apt_dir"
echo "JUCE $juce_version is in $prefix"
