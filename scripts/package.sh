#!/usr/bin/env bash
# Builds Calmwick and packages what a system-wide install holds into out/: a Debian package
# (calmwick_<version>_amd64.deb) and a tarball of the same tree under usr/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

version=1.0.0
revision=1
out="$root/out"
stage="$build_dir/package-root"
deb="$out/calmwick_${version}-${revision}_amd64.deb"
tarball="$out/calmwick-${version}-linux-x86_64.tar.gz"

bash "$root/scripts/install-deps.sh" dpkg-dev file
configure_and_build

rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null

# As Debian installs them: binaries stripped, manual pages and changelog compressed.
mapfile -t elf_files < <(find "$stage" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${elf_files[@]}"
# Hosts load the plug-ins' shared objects; nothing runs them.
find "$stage/usr/lib" -name '*.so' -exec chmod 0644 {} +
gzip -9n "$stage"/usr/share/man/man1/*.1
gzip -9n -c "$root/packaging/changelog" >"$stage/usr/share/doc/calmwick/changelog.Debian.gz"

# The copyright file: Calmwick's own paragraphs, then, from Debian's copyright of the JUCE modules,
# the paragraphs of the JUCE parts compiled into the binaries and the licence texts they name;
# from Debian's copyright of FLAC and Ogg, those of the libFLAC and libogg the render tool carries;
# the OFL's text from the font's own file in assets/.
# The JUCE the build used, whose stamp from fetch-juce.sh names its version for Built-Using.
juce_dir="$(sed -n 's/^CALMWICK_JUCE_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
juce_version="$(awk '$1 == "juce-modules-source-data" { print $2 }' "$juce_dir/.complete")"
juce_copyright="$juce_dir/usr/share/doc/juce-modules-source-data/copyright"
juce_parts='^(\*|modules/juce_audio_processors_headless/format_types/(VST3_SDK|LV2_SDK/lv2)/\*|modules/juce_graphics/(fonts/harfbuzz|drawables/lunasvg|unicode/sheenbidi)/)'
juce_licences='AGPL-3|Expat|ISC|MIT~old|FTL|Unlicense|Apache-2.0'
# Paragraph by paragraph: a Files paragraph whose first pattern matches parts, with its patterns
# under folder/ ("*" alone standing for whole), and the stand-alone text of each licence named.
copyright_paragraphs() { # copyright folder parts [licences] [whole]
    awk -v RS= -v folder="$2/" -v parts="$3" -v licences="${4:+^License: ($4)\n }" -v whole="${5:-$2/*}" '
        /^Files: / && $2 ~ parts {
            count = split($0, lines, "\n"); in_files = 1; printf "\n"
            for (i = 1; i <= count; ++i) {
                if (i > 1 && lines[i] !~ /^ /) in_files = 0
                line = lines[i]
                if (in_files) { sub(/^(Files:)? +/, "&" folder, line); sub(" " folder "\\*$", " " whole, line) }
                print line
            }
        }
        licences != "" && $0 ~ licences { print "\n" $0 }' "$1"
}
{
    cat "$root/packaging/copyright"
    copyright_paragraphs "$juce_copyright" juce "$juce_parts" "$juce_licences" "juce/modules/*"
    copyright_paragraphs /usr/share/doc/libflac-dev/copyright flac '^(include/FLAC\+\+/\*|src/libFLAC/include/private/md5\.h)$'
    copyright_paragraphs /usr/share/doc/libogg-dev/copyright ogg '^\*$' BSD-3-clause
    echo
    echo "License: OFL-1.1"
    sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' <"$root/assets/Inter-OFL.txt"
} >"$stage/usr/share/doc/calmwick/copyright"

# Depends: what the binaries link, as dpkg-shlibdeps reads it, and what JUCE opens at run time
# without linking it: X11 and its extensions for every window.
shlibs_dir="$(mktemp -d)"
trap 'rm -rf "$shlibs_dir"' EXIT
mkdir -p "$shlibs_dir/debian"
printf 'Source: calmwick\n\nPackage: calmwick\nArchitecture: any\n' >"$shlibs_dir/debian/control"
linked="$(cd "$shlibs_dir" && dpkg-shlibdeps -O -e"${elf_files[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
opened="$(for package in libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 libxrender1 libxi6; do
    grep -q -E "(^|, )$package( |,|$)" <<<"$linked" || echo "$package"
done | paste -sd, | sed 's/,/, /g')"

# The render tool links FLAC and Ogg from static archives: the source packages they come from.
mapfile -t static_archives < <(sed -n 's/^CALMWICK_[A-Z]*_ARCHIVE:FILEPATH=//p' "$build_dir/CMakeCache.txt")
static_built_using="$(dpkg -S "${static_archives[@]}" | cut -d: -f1 | sort -u |
    xargs dpkg-query -W -f '${source:Package} (= ${source:Version})\n' | paste -sd, | sed 's/,/, /g')"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<EOF
Package: calmwick
Version: ${version}-${revision}
Architecture: amd64
Maintainer: Orrindale <calmwick@orrindale.invalid>
Installed-Size: $(du -sk --apparent-size "$stage/usr" | cut -f1)
Depends: ${linked}, ${opened}
Recommends: libjack-jackd2-0 | libjack-0.125
Suggests: jackd2
Built-Using: juce (= ${juce_version})
Static-Built-Using: ${static_built_using}
Section: sound
Priority: optional
Description: sustain pedal for any sound (VST3, LV2, CLAP and standalone)
 Calmwick is an audio effect that works like a sustain pedal for any sound.
 Press and hold: the audio just before the press is captured as a frozen
 spectrum and played on endlessly, fading in, crossfading to each new capture
 and fading out when you let go, mixed with the live input. The hold comes from
 an on-screen button, host automation or a MIDI pedal (Momentary or Latch, with
 MIDI learn).
 .
 This package holds the VST3, LV2 and CLAP plug-ins, where every host looks
 for them, the standalone application (calmwick, for JACK or ALSA) and
 calmwick-render, which renders audio files through the plug-in.
EOF

mkdir -p "$out"
rm -f "$deb" "$tarball"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$tarball" usr
rm -rf "$stage/DEBIAN"

echo "Debian package: $deb ($(du -k "$deb" | cut -f1) kB)"
echo "Tarball:        $tarball ($(du -k "$tarball" | cut -f1) kB)"
echo "Depends:        ${linked}, ${opened}"
# The newest symbol versions the binaries ask of the C and C++ libraries.
newest() { objdump -T "${elf_files[@]}" | grep -o "$1[0-9.]*" | sort -V -u | tail -1; }
echo "Needs:          $(newest 'GLIBC_2\.') and $(newest 'GLIBCXX_3\.')"
