#!/usr/bin/env bash
# road_import.sh HOME BUILD: the import step of the road. Installs the reference import component
# (tools/import_component) as the demo's QC product: HOME/QCProduct holds ComponentForImport.so and
# the desktop database QCDAO.MDB (created with `ovtool qcdb create`, the sample Transformer's codes
# and an operator added), and HOME/registry.ini names them. It checks the component
# (`ovtool import check-component`), chooses the import options of the sample Transformer
# (`ovtool db import-settings set`), imports copies of the standard-format files of HOME/TM
# (`ovtool import file`; the originals stay for the online step) and shows the rows the import
# wrote. The last line of its output is "QC database rows (import): N".
set -euo pipefail
home=$1
build=$2
cd "$(dirname "$0")/.."
tool=$build/bin/ovtool
product=$home/QCProduct
rm -rf "$product" "$home/Import"
mkdir -p "$product" "$home/Import"
chmod 0755 "$product"
install -m 0755 "$build/tools/import_component/ComponentForImport.so" "$product/"
{
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\n'
  printf 'Product=QC Harbor Desktop\r\nZentiqInstallPath=%s\r\nZentiqMDBPath=%s\r\n' "$product" "$product"
} >>"$home/registry.ini"
ini=$home/ovctm.ini
"$tool" ini set "$ini" MAIN USE_WITH_ZENTIQ_ONLINE 0 >/dev/null

db=$product/QCDAO.MDB
OVCTM_HOME="$home" "$tool" qcdb create "$db"
# The codes of the sample Transformer's mapping rows, and an operator who may choose import settings.
/usr/bin/python3 -B - "$db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.executescript("""
insert into Lab (LabID, LabName) values (7, 'Lab 7');
insert into Lot (LotID, LotName, Levels) values ('1001', 'Control 1001', 3), ('1002', 'Control 1002', 3);
insert into Analyte (AnalyteID, Name) values (2001, 'Glucose'), (2002, 'Sodium');
insert into Method (MethodID, Name) values (31, 'Hexokinase'), (32, 'ISE');
insert into Instrument (InstrumentID, Name) values (101, 'CHEMLAB-1');
insert into Reagent (ReagentID, Name) values (41, 'GLU reagent'), (42, 'NA reagent');
insert into Unit (UnitID, Name) values (11, 'mg/dL');
insert into Temperature (TemperatureID, Name) values (1, '37 C');
""")
c.commit()
PY
operatorPw=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$operatorPw" | "$build/tools/qc_schema/qc_schema" operator "$db" qcadmin 4096 --name "QC admin"
echo "-- the QC product: $product (ComponentForImport.so, QCDAO.MDB), named in registry.ini"
echo "-- ovtool import check-component:"
OVCTM_HOME="$home" "$tool" import check-component | sed 's/^/   /'
echo "-- ovtool db import-settings set \"Sample ASTM\" (new lots and tests created when needed):"
printf '%s\n' "$operatorPw" | OVCTM_HOME="$home" "$tool" db import-settings set "Sample ASTM" --user qcadmin \
  --options '.|15|1|1|1|1|0|1|60' --password-stdin | sed 's/^/   /'

shopt -s nullglob
files=("$home"/TM/*.txt)
for f in "${files[@]}"; do cp -p "$f" "$home/Import/"; done
copies=("$home"/Import/*.txt)
if [ ${#copies[@]} -gt 0 ]; then
  echo "-- ovtool import file \"Sample ASTM\" (copies of TM/*.txt in Import/):"
  OVCTM_HOME="$home" "$tool" import file "Sample ASTM" "${copies[@]}" | sed 's/^/   /' || echo "   -- an import failed"
  echo "-- imported into Import/Imported_Files: $(ls "$home/Import/Imported_Files" 2>/dev/null | wc -l) files"
else
  echo "-- no standard-format file to import"
fi
echo "-- the QC database's rows of the import:"
/usr/bin/python3 -B - "$db" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
for row in c.execute("select ResultID, ResultDate, Level, LotID, AnalyteID, Value1, Operator from QCResult order by ResultID"):
    print("   QCResult     %s: %s level %s lot %s analyte %s value %s (%s)" % row)
for row in c.execute("select r.ErrorID, d.ErrorDescription, r.ErrorString from RejectionLog r "
                     "left join ErrorDescription d on d.ErrorID = r.ErrorID order by r.RejectionLogID"):
    print("   RejectionLog %s (%s): %s" % row)
PY
rows=$(/usr/bin/python3 -B -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from QCResult").fetchone()[0])' "$db")
echo "QC database rows (import): $rows"
