#!/usr/bin/env bash
# Builds the plug-in (VST3, LV2, CLAP and Standalone), installs the VST3 bundle into ~/.vst3, the
# LV2 bundle into ~/.lv2 and the CLAP module into ~/.clap, then renders the demo through the VST3
# bundle just built into out/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build

artefacts="$build_dir/Calmwick_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Calmwick.vst3"
cp -r "$artefacts/VST3/Calmwick.vst3" "$HOME/.vst3/"
# Hosts read the bundle's classes from its moduleinfo.json without loading the module.
if [ ! -f "$HOME/.vst3/Calmwick.vst3/Contents/Resources/moduleinfo.json" ]; then
    echo "The installed Calmwick.vst3 has no Contents/Resources/moduleinfo.json" >&2
    exit 1
fi

mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/Calmwick.lv2"
cp -r "$artefacts/LV2/Calmwick.lv2" "$HOME/.lv2/"
# LV2 hosts find plug-ins by URI on the LV2 path, as lilv's lv2ls does.
if ! LV2_PATH="$HOME/.lv2" lv2ls | grep -qx "urn:orrindale:calmwick"; then
    echo "lv2ls does not find urn:orrindale:calmwick in $HOME/.lv2" >&2
    exit 1
fi

# CLAP hosts look for modules in ~/.clap.
mkdir -p "$HOME/.clap"
cp "$artefacts/CLAP/Calmwick.clap" "$HOME/.clap/"

echo
echo "VST3 plug-in:   $HOME/.vst3/Calmwick.vst3"
echo "LV2 plug-in:    $HOME/.lv2/Calmwick.lv2 (urn:orrindale:calmwick)"
echo "CLAP plug-in:   $HOME/.clap/Calmwick.clap (com.orrindale.calmwick)"
echo "Standalone app: $artefacts/Standalone/Calmwick"
echo "Render tool:    $build_dir/bin/calmwick-render"
echo
"$build_dir/bin/calmwick-render" --out-dir "$root/out"
