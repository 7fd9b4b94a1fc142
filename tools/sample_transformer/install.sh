#!/usr/bin/env bash
# Installs the sample ASTM Transformer into a program folder:
#   install.sh PROGRAM_FOLDER [OUTPUT_FOLDER [DISPLAY_NAME]]
# Copies the package (this script's folder) to PROGRAM_FOLDER/Transformers/SampleASTM, writes the
# definition file SampleASTM.ini there and registers it in PROGRAM_FOLDER/LKTRANS.INI. The output
# folder defaults to PROGRAM_FOLDER/TM. An existing installation's TXML document (and with it its
# mapping rows) is kept.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: $0 PROGRAM_FOLDER [OUTPUT_FOLDER [DISPLAY_NAME]]" >&2; exit 2; }
package=$(cd "$(dirname "$0")" && pwd)
home=$(mkdir -p "$1" && cd "$1" && pwd)
output=${2:-$home/TM}
name=${3:-Sample ASTM}
target=$home/Transformers/SampleASTM
for value in "$target" "$output" "$name"; do
  case $value in *$'\n'*|*$'\r'*) echo "$0: line breaks are not allowed in names and paths" >&2; exit 2 ;; esac
done

mkdir -p "$target" "$output"
install -m 0755 "$package/sample_astm_grabber" "$package/sample_astm_formatter" "$target/"
install -m 0644 "$package/sample_astm_formatter.txmlr" "$target/"
[ -e "$target/sample_astm.txml" ] || install -m 0644 "$package/sample_astm.txml" "$target/"

printf '[SampleASTM]\r\nDisplayname=%s\r\nTXMLFile=%s\r\nGrabberPath=%s\r\nFormatterPath=%s\r\nOutputPath=%s\r\n' \
  "$name" "$target/sample_astm.txml" "$target/sample_astm_grabber" "$target/sample_astm_formatter" "$output" \
  > "$target/SampleASTM.ini"

registry=$home/LKTRANS.INI
if ! grep -qi '^\[SampleASTM\]' "$registry" 2>/dev/null; then
  # Never glue the new section onto a last line without its line end.
  if [ -s "$registry" ] && [ -n "$(tail -c1 "$registry")" ]; then printf '\r\n' >> "$registry"; fi
  printf '[SampleASTM]\r\nINIFile=%s\r\n' "$target/SampleASTM.ini" >> "$registry"
fi
echo "installed \"$name\" in $target (output folder $output)"
