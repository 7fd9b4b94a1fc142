#!/usr/bin/env bash
# The main job: shows the administrator's tool on the sample Transformer document.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${OVTOOL:-build/programs/ovtool/ovtool}
demo=demo
mkdir -p "$demo"
echo "== ovtool --version"; "$tool" --version
echo "== ovtool ini set/get on $demo/DevCfg (a compressed settings file)"
"$tool" ini set "$demo/DevCfg" Analyser1 CaptureDirectory "$PWD/$demo/watch"
"$tool" ini set "$demo/DevCfg" Analyser1 TransmissionMode 3
"$tool" ini dump "$demo/DevCfg"
"$tool" ini get "$demo/DevCfg" analyser1 transmissionmode
echo "== ovtool txml on the sample Transformer document (copied to $demo/sample.txml)"
cp tools/samples/sample.txml "$demo/sample.txml"
# A small Gen database beside the document: Gens for all lots of glucose, and one for lot 1001.
printf '[ANA1_LAB1_GLU]\r\n20240101000000=3\r\n20240601000000=4\r\n[ANA1_LAB1_GLU_1001]\r\n20231201000000=11\r\n' \
  > "$demo/GENPLACER_GDB"
"$tool" txml summary "$demo/sample.txml"
echo "-- lot 1001:          $("$tool" txml find "$demo/sample.txml" lot 1001)"
echo "-- instrument AN-1:   $("$tool" txml find "$demo/sample.txml" inst AN-1)"
echo "-- test GLU on ANA1:  $("$tool" txml find "$demo/sample.txml" test 'ANA1;LAB1;GLU')"
echo "-- special NO_LOT:    $("$tool" txml find "$demo/sample.txml" special NO_LOT)"
for date in 20231215080000 20240315080000 20240701080000; do
  echo "-- Gen of ANA1/LAB1 GLU lot 1001 at $date: $("$tool" txml gen "$demo/sample.txml" ANA1 LAB1 1001 GLU "$date")"
done
echo "== ovtool transformers on a small registry in $demo/registry (its own program folder)"
reg="$PWD/$demo/registry"
rm -rf "$reg" && mkdir -p "$reg/legacy"
for t in chem immuno hematology; do cp tools/samples/sample.txml "$reg/$t.txml"; done
printf '[chem]\r\nDisplayname=Chemistry analyser\r\nTXMLFile=%s\r\nWatchedFolderPath=%s\r\n[immuno]\r\nDisplayname=Immunoassay\r\nTXMLFile=%s\r\n' \
  "$reg/chem.txml" "$reg/watch" "$reg/immuno.txml" > "$reg/lab.ini"
printf '[heme]\r\nDisplayname=Hematology\r\nTXMLFile=%s\r\n' "$reg/hematology.txml" > "$reg/old.ini"
printf '[Lab]\r\nINIFile=%s\r\n' "$reg/lab.ini" > "$reg/LKTRANS.INI"
# A registry left by an earlier product, merged once and then set aside as XQTRANS.bak1.
printf '[Lab]\r\nINIFile=%s\r\n' "$reg/old.ini" > "$reg/legacy/XQTRANS.INI"
OVCTM_HOME="$reg" "$tool" transformers merge
OVCTM_HOME="$reg" "$tool" transformers list
echo "== the sample ASTM Transformer, installed into $demo/astm and run by ovtool transform"
astm="$PWD/$demo/astm"
rm -rf "$astm"
bash "$(dirname "$tool")/../../tools/sample_transformer/package/install.sh" "$astm"
for capture in good needs_configuration; do
  echo "-- ovtool transform \"Sample ASTM\" tests/data/sample_transformer/$capture.txt"
  rc=0; OVCTM_HOME="$astm" "$tool" transform "Sample ASTM" "tests/data/sample_transformer/$capture.txt" || rc=$?
  echo "-- exit code $rc"
done
echo "-- $demo/astm/TM/good.txt.txt (standard format, docs/standard-format.md):"
cat "$astm/TM/good.txt.txt"
