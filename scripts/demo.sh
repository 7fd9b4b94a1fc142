#!/usr/bin/env bash
# The main job: the road of instrument result messages through the whole suite. An instrument
# (the simulator ovsim) sends QC and patient results over TCP to the data acquisition service
# ovdamgrsvc, which answers it by the ASTM 1381 link protocol, keeps only QC messages and writes
# each as a capture file into the sample Transformer's Watched Folder; the Transformation Manager
# (ovctm /STARTUP) picks the file up, runs the Transformer, files the input and the run log, and
# the standard-format file appears in the Transformer's output folder. The road's Transformer does not
# deliver automatically: the demo imports copies of the standard-format files into a QC database of
# its own through the reference import component (scripts/road_import.sh), then uploads them by hand
# (ovtool deliver) to the reference online server (scripts/road_online.sh). The last line is
# "QC database rows (import): N".
#
#   demo.sh [--keep]    --keep leaves the service and ovctm running in demo/road afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
case ${1:-} in
  --keep) keep=1 ;;
  '') ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac

ROAD_BUILD=$PWD/${OV_BUILD_DIR:-build}
ROAD_HOME=$PWD/demo/road
tool=$ROAD_BUILD/bin/ovtool
sim=$ROAD_BUILD/tools/ovsim/ovsim
messages=$PWD/tests/data/road
# shellcheck source=road_lib.sh
source scripts/road_lib.sh

echo "== ovtool --version"; "$tool" --version

# A folder left running by an earlier --keep is stopped and laid out anew.
road_stop_all
rm -rf "$ROAD_HOME"
instrumentPort=$(road_free_port)
commandPort=$(road_free_port)
scripts/road_folder.sh "$ROAD_HOME" "$instrumentPort" "$commandPort" "$ROAD_BUILD"
watch=$ROAD_HOME/Watch/SampleASTM
output=$ROAD_HOME/TM

echo "== the program folder $ROAD_HOME"
echo "-- device table (DevCfg, compressed; ovtool devices list):"
OVCTM_HOME="$ROAD_HOME" "$tool" devices list
OVCTM_HOME="$ROAD_HOME" "$tool" devices show 1 |
  grep -E '^(InTCPPort|InTCPPortType|BlockingMode|Bidirectional|BD[A-Za-z]*|CheckSumAlgorithm|UseQCCondition|QCCondition|CaptureDirectory)=' |
  sed 's/^/   /'
echo "-- Transformers (ovtool transformers list):"
OVCTM_HOME="$ROAD_HOME" "$tool" transformers list
echo "-- mapping rows of the sample Transformer:"
txml=$ROAD_HOME/Transformers/SampleASTM/sample_astm.txml
echo "   instrument CHEMLAB-1: $("$tool" txml find "$txml" inst CHEMLAB-1)"
echo "   test GLU:             $("$tool" txml find "$txml" test '101;7;GLU')"
echo "   lot 1001:             $("$tool" txml find "$txml" lot 1001)"

cleanup() {
  [ $keep -eq 1 ] || road_stop_all
}
trap cleanup EXIT

echo "== starting ovdamgrsvc (device 1 listens on 127.0.0.1:$instrumentPort, commands on $commandPort)"
road_start_service "$instrumentPort" || { echo "ovdamgrsvc did not start:"; cat "$ROAD_HOME/ovdamgrsvc.out"; exit 1; }
printf 'S:1\r\n' | socat -t1 - "TCP:127.0.0.1:$commandPort" | tr -d '\r' | sed 's/^/   status: /' || true
if road_have_display; then
  echo "== starting ovctm /STARTUP (its window on the display)"
else
  echo "== starting ovctm /STARTUP (no display: offscreen)"
fi
road_start_watcher

deviceLog() { cat "$ROAD_HOME"/DeviceLogs/1/*.log 2>/dev/null || true; }
qcDecisions() { deviceLog | grep -cE ';rsMessage(WasQC|NotQC)' || true; }
newOutput() { # the output files not in the list $1
  local f
  for f in "$output"/*.txt; do
    [ -e "$f" ] || continue
    grep -qxF "$(basename "$f")" <<<"$1" || basename "$f"
  done
}
outputsNow() { ls "$output" 2>/dev/null || true; }
filed() { ls "$watch/Transformed_Files" 2>/dev/null | grep -F "${1%.txt}_" || true; }

send() { # send FILE [ovsim fault options...]
  local file=$1; shift
  echo
  echo "== message $(basename "$file") ${*:+(fault: $*)}"
  tr '\r' '\n' <"$file" | sed 's/^/   | /' | cut -c1-100
  local before outputs rc=0
  before=$(qcDecisions)
  outputs=$(outputsNow)
  road_wait road_listening "$instrumentPort" || true
  "$sim" --connect "127.0.0.1:$instrumentPort" --timeout 10000 "$@" "$file" >"$ROAD_HOME/ovsim.out" 2>&1 || rc=$?
  echo "-- instrument (ovsim, exit $rc):"
  cut -c1-90 "$ROAD_HOME/ovsim.out" | sed 's/^/   /'
  decided() { [ "$(qcDecisions)" -gt "$before" ]; }
  if ! ROAD_WAIT=10 road_wait decided; then
    echo "-- no QC decision in the device log"; return 1
  fi
  if deviceLog | grep -E ';rsMessage(WasQC|NotQC)' | tail -n1 | grep -q NotQC; then
    echo "-- ovdamgrsvc: not a QC message, dropped (device log: rsMessageNotQC); no capture written"
    return 0
  fi
  echo "-- ovdamgrsvc: a QC message (device log: rsMessageWasQC), captured into $watch"
  local out
  transformed() { [ -n "$(newOutput "$outputs")" ]; }
  if ! ROAD_WAIT=30 road_wait transformed; then
    echo "-- no standard-format file appeared in $output"; return 1
  fi
  out=$(newOutput "$outputs" | head -n1)
  local capture=${out%.txt}
  isFiled() { [ -n "$(filed "$capture")" ]; }
  ROAD_WAIT=10 road_wait isFiled || true
  echo "-- ovctm: transformed capture $capture"
  echo "   filed as Watch/SampleASTM/Transformed_Files/$(filed "$capture")"
  local log
  log=$(ls "$watch/Transform_Logs" 2>/dev/null | grep -F "${capture%.txt}" | head -n1 || true)
  if [ -n "$log" ]; then
    echo "   run log saved as Watch/SampleASTM/Transform_Logs/$log (PF processed file, OF output file, OC results):"
    tr -d '\r' <"$watch/Transform_Logs/$log" | sed 's/^/     /'
  fi
  echo "-- standard-format file TM/$out:"
  tr -d '\r' <"$output/$out" | sed 's/^/   /'
}

send "$messages/qc_level1.txt"
send "$messages/patient.txt"
send "$messages/qc_level2.txt" --bad-checksum 1

echo
echo "== device log (DeviceLogs/1):"
deviceLog | tr -d '\r' | sed 's/^/   /'
# ovctm writes its notes to its Notes page; only messages it could not show reach standard error.
notes=$(tr -d '\r' <"$ROAD_HOME/ovctm.out" | grep -vE 'XDG_RUNTIME_DIR|propagateSizeHints' || true)
[ -z "$notes" ] || { echo "== ovctm, standard error:"; sed 's/^/   /' <<<"$notes"; }
echo "== left in the Watched Folder (hidden files included): $(ls -A "$watch" | grep -vE '^(Transform_Logs|Transformed_Files|NDF_Files|Reprocess_Files)$' | wc -l) files"
echo
echo "== import into the demo's QC database with the reference import component (scripts/road_import.sh)"
importRows="QC database rows (import): 0"
if importOut=$(scripts/road_import.sh "$ROAD_HOME" "$ROAD_BUILD" 2>&1); then
  sed '$d' <<<"$importOut"
  importRows=$(tail -n1 <<<"$importOut")
else
  printf '%s\n' "$importOut"
  echo "-- the import step failed"
fi
echo
echo "== delivery by hand to the reference online server (scripts/road_online.sh)"
scripts/road_online.sh "$ROAD_HOME" "$ROAD_BUILD" || echo "-- the online step failed"
echo "== the road ends here: the standard-format files were delivered by hand into $output/Uploaded_Files"
if [ $keep -eq 1 ]; then
  echo "== --keep: ovdamgrsvc (pid $ROAD_SERVICE_PID) and ovctm (pid $ROAD_WATCHER_PID) keep running."
  echo "   Send more:  $sim --connect 127.0.0.1:$instrumentPort $messages/qc_level2.txt"
  echo "   Stop them:  kill $ROAD_WATCHER_PID $ROAD_SERVICE_PID   (or run the demo again)"
else
  echo "== stopping ovctm and ovdamgrsvc"
  road_stop_all
  trap - EXIT
  echo "   stopped"
fi
echo "$importRows"
