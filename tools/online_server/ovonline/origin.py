"""The online server's pages: WCUtil.aspx (form actions and uploads), tm_transformer.asp (the
Transformer download page) and plain GET downloads of the files folder."""

import hashlib
import os
import re
import secrets
import socket
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, urlsplit

from . import pages
from .forms import Form, Upload, UploadError
from .password_text import reveal

SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]*")


class Context:
    """What every listener of the online server shares."""

    def __init__(self, site, files, journal, faults, batches):
        self.site = site
        self.files = files
        self.journal = journal
        self.faults = faults
        self.batches = batches


class OnlineHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ovonline/1.0"
    listener = "http"
    context = None  # set on the subclass made for each listener

    def log_message(self, format, *args):  # the journal records requests
        pass

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    # -- answering ------------------------------------------------------------------------------

    def send_body(self, entry, status, body, content_type, headers=()):
        entry["status"] = status
        # Journaled before answering: whoever has the answer finds the entry.
        self.context.journal.write(entry)
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def send_answer(self, entry, status, text, page="html", headers=()):
        entry["answer"] = text
        if page == "plain":
            self.send_body(entry, status, text.encode("utf-8"), "text/plain; charset=utf-8", headers)
        elif page == "raw":
            self.send_body(entry, status, text.encode("utf-8"), "text/html", headers)
        else:
            self.send_body(entry, status, pages.answer_page(text), "text/html; charset=utf-8", headers)

    def answer(self, entry, request, normal):
        """Applies the first matching fault rule, else calls normal()."""
        rule, index = self.context.faults.find(dict(request, listener=self.listener, path=entry["path"]))
        if rule is None:
            normal()
            return
        entry["fault"] = index
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("close"):
            entry["status"] = None
            self.context.journal.write(entry)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "answer" in rule or "status" in rule:
            self.send_answer(entry, int(rule.get("status", 200)), str(rule.get("answer", "")),
                             rule.get("page", "html"), list(rule.get("headers", {}).items()))
        else:
            normal()

    # -- requests -------------------------------------------------------------------------------

    def dispatch(self, method):
        path = urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"listener": self.listener, "method": method, "path": path,
                 "content_type": self.headers.get("Content-Type", ""), "content_length": length}
        page = path.rsplit("/", 1)[-1].lower()
        if page == "wcutil.aspx" and method == "POST":
            if entry["content_type"].lower().startswith("multipart/"):
                self.upload(entry, body)
            else:
                self.action(entry, body)
        elif page == "tm_transformer.asp" and method == "POST":
            self.transformer(entry, body)
        elif page in ("wcutil.aspx", "tm_transformer.asp"):
            entry["kind"] = "page"
            self.send_answer(entry, 200, "EE;No request")
        else:
            self.download(entry, path)

    def login_word(self, server, database, account, account_code, operator, operator_code, windows):
        return self.context.site.check_login(server, database, account, reveal(account_code), operator,
                                             reveal(operator_code), windows)

    def action(self, entry, body):
        form = Form(body)
        site = self.context.site
        action = form.get("Action", "")
        entry.update(kind="action", action=action, fields=form.journal())

        def normal():
            word = self.login_word(form.get("Server", ""), form.get("Database", ""),
                                   form.get("SvrUserID", ""), form.get("SvrEncPwd", ""),
                                   form.get("LoginUserID", ""), form.get("LoginEncPwd", ""),
                                   form.get("UseWindowsAut", ""))
            if word:
                return self.send_answer(entry, 200, "MC;" + word)
            if not site.language_known(form.get("Language", "")):
                return self.send_answer(entry, 200, "MC;UnknownLanguage")
            lab = form.get("PrimaryLab", "")
            if not site.lab_known(lab):
                return self.send_answer(entry, 200, "EE;Unknown primary lab " + lab)
            if action in ("Check", "CodeList"):
                return self.send_answer(entry, 200, "MC;OK")
            if action == "LabSetup":
                name = "LabSetup_%s_%s.xml" % (lab, secrets.token_hex(4))
                folder = os.path.join(self.context.files, "WebConnect")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(site.lab_setup)
                return self.send_answer(entry, 200, "FN;" + name)
            if action == "DeleteLabSetup":
                name = form.get("TempFile", "")
                target = os.path.join(self.context.files, "WebConnect", name)
                if SAFE_NAME.fullmatch(name) and os.path.isfile(target):
                    os.remove(target)
                    return self.send_answer(entry, 200, "MC;OK")
                return self.send_answer(entry, 200, "MC;NotExist")
            return self.send_answer(entry, 200, "EE;Unknown action " + action)

        self.answer(entry, {"kind": "action", "action": action}, normal)

    def upload(self, entry, body):
        entry["kind"] = "upload"
        try:
            up = Upload(entry["content_type"], body)
        except UploadError as error:
            entry["upload_error"] = str(error)
            return self.answer(entry, {"kind": "upload"}, lambda: self.send_answer(entry, 200, "MC;FileError"))
        items = up.credentials()
        entry.update(field_name=up.journal_field_name(), file_name=up.file_name, size=len(up.content),
                     sha256=hashlib.sha256(up.content).hexdigest())
        token = None
        well_formed = len(items) in (9, 10) and items[7] == "StandardFile"
        if well_formed and len(items) == 10:
            match = re.fullmatch(r"XQ(.*)XQ", items[9])
            well_formed = match is not None
            token = match.group(1) if match else None
        entry["token"] = token

        def normal():
            if not well_formed:
                entry["upload_error"] = "the field name is not the credentials list"
                return self.send_answer(entry, 200, "MC;FileError")
            word = self.login_word(*items[:7])
            if word:
                return self.send_answer(entry, 200, "MC;" + word)
            if not self.context.site.lab_known(items[8]):
                return self.send_answer(entry, 200, "EE;Unknown primary lab " + items[8])
            new = self.context.batches.accept(token, up.file_name, up.content)
            if new is None:
                return self.send_answer(entry, 200, "EE;Unknown batch token")
            entry["new_token"] = new
            return self.send_answer(entry, 200, "MC;OK;" + new)

        self.answer(entry, {"kind": "upload"}, normal)

    def transformer(self, entry, body):
        form = Form(body)
        ident = form.get("TransformerID", "")
        entry.update(kind="transformer", transformer=ident, fields=form.journal())

        def normal():
            site = self.context.site
            if form.get("Dovetail") != "1":
                return self.send_answer(entry, 200, "EE;Not a Transformer request")
            if not site.language_known(form.get("Language", "")):
                return self.send_answer(entry, 200, "MC;UnknownLanguage")
            known = site.transformers.get(ident)
            if not known:
                return self.send_answer(entry, 200, "MC;NotExist")
            if known.get("state") == "preparing":
                return self.send_answer(entry, 200, "MC;NotDone")
            return self.send_answer(entry, 200, "MC;OK;%s;%s" % (ident, known.get("descriptor", "")))

        self.answer(entry, {"kind": "transformer", "transformer": ident}, normal)

    def download(self, entry, path):
        entry["kind"] = "download"

        def normal():
            root = os.path.realpath(self.context.files)
            full = os.path.realpath(os.path.join(root, unquote(path).lstrip("/")))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                entry["size"] = len(data)
                return self.send_body(entry, 200, data, "application/octet-stream")
            return self.send_body(entry, 404, pages.error_page(404, "Not Found"), "text/html; charset=utf-8")

        self.answer(entry, {"kind": "download", "path": path}, normal)
