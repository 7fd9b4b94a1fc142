#!/usr/bin/env bash
# Lays out a program folder for the road of a result message, from the instrument to the
# standard-format file:
#   road_folder.sh PROGRAM_FOLDER INSTRUMENT_PORT COMMAND_PORT [BUILD_DIR]
#
#   - the sample ASTM Transformer installed and registered (its mapping rows come with its TXML
#     document), its Watched Folder PROGRAM_FOLDER/Watch/SampleASTM enabled, output folder TM;
#   - ovctm.ini: watching at start-up, silent watching, the service's command port COMMAND_PORT on
#     127.0.0.1;
#   - DevCfg (compressed): device 1 "Analyser1", TCP/IP, the service listening on 127.0.0.1
#     INSTRUMENT_PORT for the instrument, ASTM 1381 frames ended by EOT (mode 3), answering the
#     instrument (ENQ and good frames with ACK, bad frames with NAK) with the ASTM checksum, the QC
#     condition "order action code is Q" on, captures into the Watched Folder, events logged.
# Runs again over an existing folder (the Transformer's mapping rows are kept). Prints nothing but
# errors.
set -euo pipefail
[ $# -ge 3 ] && [ $# -le 4 ] || {
  echo "usage: $0 PROGRAM_FOLDER INSTRUMENT_PORT COMMAND_PORT [BUILD_DIR]" >&2
  exit 2
}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${4:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
home=$(mkdir -p "$1" && cd "$1" && pwd)
instrumentPort=$2
commandPort=$3
for port in "$instrumentPort" "$commandPort"; do
  case $port in '' | *[!0-9]*) echo "$0: ports are numbers" >&2; exit 2 ;; esac
done
tool=$build/bin/ovtool
watch=$home/Watch/SampleASTM

bash "$build/tools/sample_transformer/package/install.sh" "$home" "$home/TM" >/dev/null
definition=$home/Transformers/SampleASTM/SampleASTM.ini
"$tool" ini set "$definition" SampleASTM WatchedFolderPath "$watch" --plain
"$tool" ini set "$definition" SampleASTM EnableWatchedFolderPath 1 --plain
mkdir -p "$watch"

printf '[MAIN]\r\nWATCH_FOLDER_AT_WINDOWS_STARTUP=1\r\nWATCH_FOLDER_SILENT_MODE=1\r\nLAST_TRANSFORMER=Sample ASTM\r\n[MasterComm]\r\nHost=127.0.0.1\r\nPort=%s\r\n' \
  "$commandPort" >"$home/ovctm.ini"

# Written plain, then rewritten compressed as the Data Acquisition Manager stores it.
printf '%s\r\n' \
  '[1]' \
  'DeviceName=Analyser1' \
  'DeviceType=0' \
  'Autostart=1' \
  'InTCPHost=127.0.0.1' \
  "InTCPPort=$instrumentPort" \
  'InTCPPortType=1' \
  'InPortPingInterval=0' \
  'ReconnectTimerInterval=1' \
  'BlockingMode=3' \
  'Bidirectional=1' \
  'BDTriggerChars=<ENQ>' \
  'BDSendChars=<ACK>' \
  'CheckSumAlgorithm=0' \
  'UseQCCondition=1' \
  'QCCondition=({{O12}} is exactly [[Q]])' \
  'QCConditionSummary=A' \
  'QCConditionA=ASTM|({{O12}} is exactly [[Q]])' \
  "CaptureDirectory=$watch" \
  'WriteLog=1' >"$home/DevCfg"
"$tool" ini set "$home/DevCfg" 1 DeviceName Analyser1 --compressed
