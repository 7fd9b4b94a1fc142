#!/usr/bin/env bash
# The main job: shows the administrator's tool on the sample Transformer document.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/programs/ovtool/ovtool
demo=demo
mkdir -p "$demo"
echo "== ovtool --version"; "$tool" --version
echo "== ovtool ini set/get on $demo/DevCfg (a compressed settings file)"
"$tool" ini set "$demo/DevCfg" Analyser1 CaptureDirectory "$PWD/$demo/watch"
"$tool" ini set "$demo/DevCfg" Analyser1 TransmissionMode 3
"$tool" ini dump "$demo/DevCfg"
"$tool" ini get "$demo/DevCfg" analyser1 transmissionmode
