#!/usr/bin/env bash
# road_online.sh HOME BUILD: the online server step of the road. Starts the reference online server
# (tools/online_server) on loopback with https and a self-signed certificate, points the program
# folder HOME's ovctm.ini at it (URL, trusted certificate, operator and account, with passwords made
# up for this run), switches it to online delivery (USE_WITH_ZENTIQ_ONLINE), tests the connection
# with `ovtool online check` and uploads the standard-format files of HOME/TM in one batch with
# `ovtool deliver` (the delivery dialog's Go without the window), which moves them into
# TM/Uploaded_Files. The server is stopped at the end.
set -euo pipefail
home=$1
build=$2
cd "$(dirname "$0")/.."
tool=$build/bin/ovtool
work=$home/online_server
mkdir -p "$work/files"
rm -f "$work/journal.jsonl"

# Passwords made up for this run. They reach the server's site file through the environment.
# NOTE: their text form is briefly on ovtool's command line (ini set) until a verb that reads a
# secret from standard input is available.
ONLINE_ACCOUNT_PW=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
ONLINE_OPERATOR_PW=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
export ONLINE_ACCOUNT_PW ONLINE_OPERATOR_PW
umask 077
/usr/bin/python3 -B - "$work/site.json" <<'EOF'
import json, os, sys
site = {"accounts": {"sa": os.environ["ONLINE_ACCOUNT_PW"]},
        "operators": {"labuser": os.environ["ONLINE_OPERATOR_PW"]},
        "languages": ["en", "de", "fr"]}
with open(sys.argv[1], "w") as f:
    json.dump(site, f)
EOF

/usr/bin/python3 -B tools/online_server/online_server.py --site "$work/site.json" --https 0 \
  --make-cert "$work/cert" --files "$work/files" --uploads "$work/uploads" \
  --journal "$work/journal.jsonl" >"$work/ports" 2>"$work/server.err" &
server=$!
stop() { kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 200); do
  [ -s "$work/ports" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
port=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["https"])' "$work/ports" 2>/dev/null) || {
  echo "-- the reference online server did not start:"; sed 's/^/   /' "$work/server.err"; exit 1; }
url=https://127.0.0.1:$port/
echo "-- reference online server on $url (site, journal, uploads in online_server/)"

# The passwords go into ovctm.ini in the password text form, as the settings windows write them.
obscured() {
  /usr/bin/python3 -B -c 'import os, sys; sys.path.insert(0, "tools/online_server")
from ovonline.password_text import obscure; print(obscure(os.environ[sys.argv[1]]))' "$1"
}
ini=$home/ovctm.ini
"$tool" ini set "$ini" MAIN USE_WITH_ZENTIQ_ONLINE 1 >/dev/null
"$tool" ini set "$ini" MAIN ZRT_WEB_URL "$url" >/dev/null
"$tool" ini set "$ini" MAIN ZRT_WEB_CA_FILE online_server/cert/cert.pem >/dev/null
"$tool" ini set "$ini" MAIN ZRT_WEB_USER_NAME labuser >/dev/null
"$tool" ini set "$ini" MAIN ZRT_WEB_SERVER_PASSWORD "$(obscured ONLINE_ACCOUNT_PW)" >/dev/null
"$tool" ini set "$ini" MAIN WEB_USER_PASSWORD "$(obscured ONLINE_OPERATOR_PW)" >/dev/null

echo "-- ovtool online check:"
OVCTM_HOME="$home" "$tool" online check --timeout 30 | sed 's/^/   /'
echo "-- ovtool deliver \"Sample ASTM\":"
OVCTM_HOME="$home" "$tool" deliver "Sample ASTM" | sed 's/^/   /' || {
  echo "-- the delivery ended early"; exit 1; }
echo "-- delivered into TM/Uploaded_Files: $(ls "$home/TM/Uploaded_Files" 2>/dev/null | wc -l) files"
echo "-- the server's journal (passwords are never in it):"
/usr/bin/python3 -B - "$work/journal.jsonl" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    what = e.get("action") or ("%s (%d bytes, token %s)" % (e.get("file_name", "").rsplit("/", 1)[-1], e.get("size", 0),
                                                           e.get("token")) if e.get("kind") == "upload" else e.get("path"))
    print("   %s %s %s: %s -> %s" % (e["listener"], e["method"], e.get("kind"), what, e.get("answer")))
EOF
