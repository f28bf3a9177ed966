#!/usr/bin/env bash
# Checks an LV2 bundle's Turtle against the LV2 schemas Debian installs (lv2-dev), with sord_validate.
# Two kinds of report are allowed. lv2:portProperty on a parameter (not a port) is how the bundle
# marks its toggles and its lists of choices for hosts; the parameters vocabulary has no term of
# its own for either. doap:maintainer and doap:release on the plug-in, which the schema gives to a
# doap:Project, are where hosts read the author and version; typing the plug-in a doap:Project as
# well would make that its class, and hosts would list it under that label as its category.
#
# Usage: validate-turtle.sh BUNDLE_DIR
set -euo pipefail
bundle="$1"
schemas=(/usr/lib/lv2/*.lv2/*.ttl)

if grep -n -F '<>' "$bundle"/*.ttl; then
    echo "An empty IRI stands for the .ttl file's own path: the lines above claim an address." >&2
    exit 1
fi

report="$(sord_validate "${schemas[@]}" "$bundle"/*.ttl 2>&1 || true)"
# sord_validate prints each finding as an "error:" line, then its subject, predicate and object.
unexpected="$(printf '%s\n' "$report" | awk '
    /^error:/ { if (block != "") check(); block = $0; lines = 0; next }
    /^       / { block = block "\n" $0; lines++; next }
    END { if (block != "") check() }
    function check() {
        portProperty = block ~ /Subject not in domain <http:\/\/lv2plug.in\/ns\/lv2core#Port>/ &&
                       block ~ /lv2core#portProperty/ && block ~ /urn:orrindale:calmwick:/
        doapOfPlugin = block ~ /Subject not in domain <http:\/\/usefulinc.com\/ns\/doap#Project>/ &&
                       block ~ /\n +urn:orrindale:calmwick\n/ && block ~ /doap#(maintainer|release)\n/
        if (!portProperty && !doapOfPlugin)
            print block
        block = ""
    }')"

if [ -n "$unexpected" ]; then
    printf '%s\n' "$report" >&2
    echo "Findings beyond lv2:portProperty on parameters and doap:maintainer and doap:release on the plug-in:" >&2
    printf '%s\n' "$unexpected" >&2
    exit 1
fi

printf '%s\n' "$report" | tail -1
