#!/usr/bin/env bash
# check-packages.sh DEB...: checks the suite's Debian packages without installing them. The
# packages are extracted into a throw-away root (dpkg-deb -x: no maintainer script runs), and
# there: the layout and which package holds what; owners and modes from `dpkg-deb -c` (everything
# root:root, nothing group- or world-writable, no setuid/setgid bit, no capabilities set by a
# maintainer script); the account and the program folder, by applying the sysusers.d and
# tmpfiles.d files with --root to a root seeded with a minimal /etc; the unit with
# `systemd-analyze verify --root`; the polkit rule; every program's --version and --help (ovctm
# without a display); the service starting from the root and answering "S:0"; the desktop entries
# with desktop-file-validate. Prints what fails and exits non-zero when anything does.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: check-packages.sh DEB..." >&2; exit 2; }

failures=0
fail() {
  echo "check-packages: $*" >&2
  failures=$((failures + 1))
}

root=$(mktemp -d /tmp/ovsuite-root.XXXXXX)
work=$(mktemp -d /tmp/ovsuite-check.XXXXXX)
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$root" "$work"
}
trap cleanup EXIT

declare -A deb_of
for deb in "$@"; do
  [ -f "$deb" ] || { fail "$deb does not exist"; continue; }
  name=$(dpkg-deb -f "$deb" Package)
  deb_of[$name]=$deb
  dpkg-deb -x "$deb" "$root" || fail "$deb does not extract"
done
for p in ovsuite-common ovsuite-service ovsuite-desktop; do
  [ -n "${deb_of[$p]:-}" ] || fail "package $p is missing"
done
[ "$failures" -eq 0 ] || exit 1

version=$(dpkg-deb -f "${deb_of[ovsuite-common]}" Version)
upstream=${version%-*}

# --- control fields --------------------------------------------------------------------------
for p in ovsuite-common ovsuite-service ovsuite-desktop; do
  deb=${deb_of[$p]}
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: version differs from ovsuite-common's"
  [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "$p: architecture is not amd64"
  case $(dpkg-deb -f "$deb" Maintainer) in
    "Orvane suite maintainers <"*) ;;
    *) fail "$p: the maintainer is not the project" ;;
  esac
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "$p: Depends lacks the libraries' shlibs"
done
for p in ovsuite-service ovsuite-desktop; do
  dpkg-deb -f "${deb_of[$p]}" Depends | grep -q "ovsuite-common (= $version)" || fail "$p does not depend on ovsuite-common"
done
dpkg-deb -f "${deb_of[ovsuite-desktop]}" Recommends | grep -q ovsuite-service || fail "ovsuite-desktop does not recommend ovsuite-service"
if dpkg-deb -f "${deb_of[ovsuite-service]}" Depends | grep -Eq 'libqt6(gui|widgets)'; then
  fail "ovsuite-service depends on Qt Gui or Widgets"
fi

# --- owners and modes ------------------------------------------------------------------------
# Lines of `dpkg-deb -c`: "drwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/".
for p in ovsuite-common ovsuite-service ovsuite-desktop; do
  while read -r mode owner _ _ _ path rest; do
    [ "$owner" = root/root ] || fail "$p: $path belongs to $owner"
    case $mode in
      l*) continue ;; # a symbolic link's own mode means nothing
    esac
    [ "${mode:5:1}" = w ] && fail "$p: $path is group-writable ($mode)"
    [ "${mode:8:1}" = w ] && fail "$p: $path is world-writable ($mode)"
    case ${mode:3:1}${mode:6:1} in *[sS]*) fail "$p: $path has a setuid or setgid bit ($mode)" ;; esac
    case $mode in -*|d*) ;; *) fail "$p: $path is neither a file, a folder nor a link ($mode)" ;; esac
  done < <(dpkg-deb -c "${deb_of[$p]}")
  control=$work/control-$p
  dpkg-deb -e "${deb_of[$p]}" "$control"
  if grep -Eqs 'setcap|chmod +[0-7]*[2-7][0-7]{3}|chmod +[ugo]*\+[rwx]*s' "$control"/*inst "$control"/*rm; then
    fail "$p: a maintainer script sets capabilities or setuid/setgid bits"
  fi
done
if command -v getcap >/dev/null && [ -n "$(getcap -r "$root" 2>/dev/null)" ]; then
  fail "a file carries capabilities: $(getcap -r "$root")"
fi

# --- layout and which package holds what -------------------------------------------------------
holds() { # package path...
  local p=$1 list
  shift
  list=$(dpkg-deb -c "${deb_of[$p]}" | awk '{print $6}' | sed 's|^\./|/|; s|/$||')
  for f in "$@"; do
    grep -qxF "$f" <<<"$list" || fail "$p does not hold $f"
  done
}
bin=/usr/lib/ovsuite/bin
holds ovsuite-common $bin/ovtool $bin/ovsim $bin/ovimport-host /usr/bin/ovtool /usr/bin/ovsim \
  /usr/share/ovsuite/ovctm.en.resources /usr/lib/sysusers.d/ovsuite-common.conf \
  /usr/lib/tmpfiles.d/ovsuite-common.conf /usr/share/man/man1/ovtool.1.gz /usr/share/man/man1/ovsim.1.gz \
  /usr/share/doc/ovsuite-common/copyright /usr/share/doc/ovsuite-common/README.md.gz
holds ovsuite-service $bin/ovdamgrsvc /usr/sbin/ovdamgrsvc /lib/systemd/system/OVRTDA.service \
  /usr/share/polkit-1/rules.d/60-ovsuite-OVRTDA.rules /usr/share/man/man8/ovdamgrsvc.8.gz
holds ovsuite-desktop $bin/ovctm $bin/LKDataMonitor /usr/bin/ovctm /usr/bin/LKDataMonitor \
  /usr/share/applications/ovctm.desktop /usr/share/icons/hicolor/scalable/apps/ovctm.svg \
  /usr/share/man/man1/ovctm.1.gz /usr/share/man/man1/LKDataMonitor.1.gz \
  /usr/lib/ovsuite/sample_transformer/install.sh /usr/lib/ovsuite/sample_transformer/sample_astm_grabber \
  /usr/lib/ovsuite/sample_transformer/sample_astm_formatter /usr/lib/ovsuite/sample_transformer/sample_astm.txml
[ -e "$root/var/lib/ovsuite" ] && fail "a package ships the program folder (tmpfiles.d makes it)"
for link in /usr/bin/ovctm /usr/bin/ovtool /usr/bin/ovsim /usr/bin/LKDataMonitor /usr/sbin/ovdamgrsvc; do
  target=$(readlink "$root$link") || { fail "$link is not a link"; continue; }
  [ "$target" = "../lib/ovsuite/bin/$(basename "$link")" ] || fail "$link points to $target, not ../lib/ovsuite/bin"
done
# The programs that use the program folder hold it as a Qt string literal (UTF-16).
for program in ovtool ovdamgrsvc ovctm LKDataMonitor; do
  python3 -c 'import sys; sys.exit("/var/lib/ovsuite".encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$root$bin/$program" || fail "$program was not built with the program folder /var/lib/ovsuite"
done
if readelf -d "$root$bin/ovdamgrsvc" | grep -Eq 'NEEDED.*libQt6(Gui|Widgets)'; then
  fail "ovdamgrsvc links Qt Gui or Widgets"
fi

# --- account and program folder (sysusers.d, tmpfiles.d) -----------------------------------------
mkdir -p "$root/etc"
printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$root/etc/group"
: >"$root/etc/shadow"
: >"$root/etc/gshadow"
if ! systemd-sysusers --root="$root" >"$work/sysusers.log" 2>&1; then
  fail "systemd-sysusers failed: $(cat "$work/sysusers.log")"
fi
gid=$(awk -F: '$1 == "ovctm" {print $3}' "$root/etc/group")
IFS=: read -r _ _ uid user_gid _ home shell < <(grep '^ovdamgrsvc:' "$root/etc/passwd")
[ -n "$gid" ] || fail "no group ovctm"
[ -n "${uid:-}" ] || fail "no user ovdamgrsvc"
[ -n "${uid:-}" ] && [ "$uid" -lt 1000 ] 2>/dev/null || fail "ovdamgrsvc is not a system user (uid ${uid:-none})"
[ "${user_gid:-}" = "$gid" ] || fail "ovdamgrsvc's primary group is not ovctm"
[ "${home:-}" = /nonexistent ] || fail "ovdamgrsvc's home is ${home:-none}"
[ "${shell:-}" = /usr/sbin/nologin ] || fail "ovdamgrsvc's shell is ${shell:-none}"
awk -F: '$1 == "dialout" {print $4}' "$root/etc/group" | tr , '\n' | grep -qx ovdamgrsvc ||
  fail "ovdamgrsvc is not a member of dialout"
if ! systemd-tmpfiles --root="$root" --create >"$work/tmpfiles.log" 2>&1; then
  fail "systemd-tmpfiles failed: $(cat "$work/tmpfiles.log")"
fi
for folder in /var/lib/ovsuite /var/lib/ovsuite/DeviceLogs; do
  got=$(stat -c '%a %u %g' "$root$folder" 2>/dev/null)
  [ "$got" = "2770 0 $gid" ] || fail "$folder is '${got:-missing}', not '2770 0 $gid' (root:ovctm 2770)"
done
[ "$(readlink "$root/var/lib/ovsuite/ovctm.en.resources")" = /usr/share/ovsuite/ovctm.en.resources ] ||
  fail "the program folder does not take the language file from the package"

# --- unit and polkit rule ----------------------------------------------------------------------
unit=$root/lib/systemd/system/OVRTDA.service
for line in ExecStart=\"$bin/ovdamgrsvc\" WorkingDirectory=/var/lib/ovsuite User=ovdamgrsvc Group=ovctm \
  SupplementaryGroups=dialout "AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN" \
  "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN" NoNewPrivileges=yes UMask=0007 Type=notify \
  WantedBy=multi-user.target; do
  grep -qxF "$line" "$unit" || fail "the unit lacks the line $line"
done
grep -Eq '^(Environment=|User=root)' "$unit" && fail "the unit sets an environment or runs as root"
# The targets the unit's default dependencies name, from this machine (the packages ship none).
for u in /lib/systemd/system/*.target /lib/systemd/system/*.slice; do
  [ -e "$root/lib/systemd/system/$(basename "$u")" ] || cp -a "$u" "$root/lib/systemd/system/"
done
if ! systemd-analyze verify --root="$root" /lib/systemd/system/OVRTDA.service >"$work/verify.log" 2>&1 ||
  grep -q 'OVRTDA.service:' "$work/verify.log"; then
  fail "systemd-analyze verify: $(cat "$work/verify.log")"
fi
rule=$root/usr/share/polkit-1/rules.d/60-ovsuite-OVRTDA.rules
for text in '"org.freedesktop.systemd1.manage-units"' 'action.lookup("unit") == "OVRTDA.service"' \
  'subject.isInGroup("ovctm")' 'verb == "start" || verb == "stop" || verb == "restart"' 'polkit.Result.YES'; do
  grep -qF "$text" "$rule" || fail "the polkit rule lacks $text"
done
[ "$(grep -c 'polkit.Result' "$rule")" = 1 ] || fail "the polkit rule grants more than one thing"

# --- the programs from the root --------------------------------------------------------------------
# Without a display and without a Qt platform: no program may need a window for these.
for program in ovtool ovsim ovdamgrsvc ovctm LKDataMonitor; do
  for path in "$root$bin/$program" "$root$(test "$program" = ovdamgrsvc && echo /usr/sbin || echo /usr/bin)/$program"; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u OVCTM_HOME timeout 20 "$path" --version 2>&1)
    [ "$out" = "$program $upstream" ] || fail "$path --version printed '$out', not '$program $upstream'"
  done
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$root$bin/$program" --help >"$work/help" 2>&1 &&
    grep -q usage "$work/help" || fail "$program --help failed: $(head -c 300 "$work/help")"
done

# The service from the root, with a program folder of its own: it starts, answers "S:0" and stops.
home=$work/home
mkdir -p "$home"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[MasterComm]\r\nHost=127.0.0.1\r\nPort=%s\r\n' "$port" >"$home/ovctm.ini"
OVCTM_HOME=$home "$root$bin/ovdamgrsvc" >"$work/service.log" 2>&1 &
service_pid=$!
answer=""
for _ in $(seq 100); do
  answer=$(printf 'S:0\r\n' | timeout 5 socat -t1 - TCP:127.0.0.1:"$port" 2>/dev/null)
  [ -n "$answer" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$answer" ] || fail "the service from the root did not answer S:0: $(cat "$work/service.log")"
kill -TERM "$service_pid" 2>/dev/null
wait "$service_pid"
rc=$?
service_pid=""
[ "$rc" = 0 ] || fail "the service from the root ended with $rc on SIGTERM"

# --- desktop entries ----------------------------------------------------------------------------
for entry in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $(basename "$entry")"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  ls "$root"/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null 2>&1 || fail "$(basename "$entry"): no icon $icon"
done

if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures check(s) failed" >&2
  exit 1
fi
echo "check-packages: layout, owners, modes, account, program folder, unit, polkit rule, programs and desktop entries in order" >&2
