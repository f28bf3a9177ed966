#!/usr/bin/env bash
# Builds the plug-in (VST3 and Standalone) and installs the VST3 bundle into ~/.vst3,
# then renders the demo through the bundle just built into out/.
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

echo
echo "VST3 plug-in:   $HOME/.vst3/Calmwick.vst3"
echo "Standalone app: $artefacts/Standalone/Calmwick"
echo "Render tool:    $build_dir/tools/render/calmwick-render"
echo
"$build_dir/tools/render/calmwick-render" --out-dir "$root/out"
