"""The WebConnect files the online server publishes for GET: the eleven code lists of the site's
server and database (in every language of the site where the name carries one) and the database
file scdb/LK_QCDAO.txt, made with the QC database stand-in program (tools/qc_schema)."""

import os
import subprocess

# The eleven code lists after the prefix "<server>_<database>_", and whether the language follows
# the prefix, in the order the client fetches them.
CODE_LISTS = [
    ("ACodes.xml", True), ("ICodes.xml", True), ("MCodes.xml", True), ("RCodes.xml", True),
    ("UCodes.xml", True), ("TCodes.xml", True), ("LotList.xml", False), ("valid_methods.xml", False),
    ("valid_units.xml", False), ("MethodGuide.xml", False), ("ValidResponse.xml", True),
]

# A small consistent sample, used for every list the site file does not give.
SAMPLE = {
    "ACodes.xml": '<Codes><AA id="1" n="Glucose" f="0"/><AA id="2" n="Sodium" f="0"/></Codes>',
    "ICodes.xml": '<Codes><AI id="10" n="Analyser One" f="0"/></Codes>',
    "MCodes.xml": '<Codes><AM id="20" n="Hexokinase" f="0"/><AM id="21" n="ISE" f="0"/></Codes>',
    "RCodes.xml": '<Codes><AR id="30" n="Reagent A" f="0"/></Codes>',
    "UCodes.xml": '<Codes><AU id="40" n="mmol/L" f="0"/></Codes>',
    "TCodes.xml": '<Codes><AT id="50" n="37 C" f="0"/></Codes>',
    "LotList.xml": '<Lots><AL id="L100" nl="Control Lot 100|3"/></Lots>',
    "valid_methods.xml": '<Valid><VM k="1" v="20"/><VM k="2" v="21"/></Valid>',
    "valid_units.xml": '<Valid><VU k="1" v="40"/><VU k="2" v="40"/></Valid>',
    "MethodGuide.xml": '<Guide><MGI id="10"><A id="1"><M id="20"><R id="1|2" rt="30|50"/></M></A></MGI></Guide>',
    "ValidResponse.xml": '<Responses><VRI id="10"><A id="1"><M id="20"><R id="30" Resp="5|High|7|Low"/>'
                         '</M></A></VRI></Responses>',
}


def code_list_names(server, database, languages):
    """(file name, list name) of every code list file, for each language where the name has one."""
    prefix = "%s_%s_" % (server, database)
    for name, with_language in CODE_LISTS:
        if with_language:
            for language in languages:
                yield "%s%s_%s" % (prefix, language, name), name
        else:
            yield prefix + name, name


def publish(site, files, qc_schema=None):
    """Writes the code lists below files/WebConnect/Codelists/ and, with the qc_schema program,
    files/WebConnect/scdb/LK_QCDAO.txt. Files already there are kept (a test may have put its own)."""
    folder = os.path.join(files, "WebConnect", "Codelists")
    os.makedirs(folder, exist_ok=True)
    for file_name, name in code_list_names(site.server_name, site.database_name, site.languages or ["en"]):
        path = os.path.join(folder, file_name)
        if not os.path.exists(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write(site.code_lists.get(name, SAMPLE[name]))
    if qc_schema:
        scdb = os.path.join(files, "WebConnect", "scdb")
        os.makedirs(scdb, exist_ok=True)
        target = os.path.join(scdb, "LK_QCDAO.txt")
        if not os.path.exists(target):
            work = os.path.join(scdb, ".LK_QCDAO.new")
            if os.path.exists(work):
                os.remove(work)
            subprocess.run([qc_schema, "create", work], check=True, stdout=subprocess.DEVNULL)
            os.replace(work, target)
