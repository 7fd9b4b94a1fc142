"""The site: what the reference online server knows (a JSON file, see ../README.md)."""

import json


class Site:
    def __init__(self, data):
        self.server_name = data.get("server_name", "ZRTOSQL")
        self.database_name = data.get("database_name", "ORVANE_ZENTIQ")
        self.accounts = dict(data.get("accounts", {}))      # database account -> password
        self.operators = dict(data.get("operators", {}))    # operator -> password
        self.languages = list(data.get("languages", ["en"]))
        self.labs = list(data.get("labs", []))               # known primary lab numbers; empty: any
        self.lab_setup = data.get("lab_setup", "<LabSetup/>")  # XML text of the lab setup file
        # code list name ("ACodes.xml", ...) -> XML text; the others are the sample of webconnect.py
        self.code_lists = dict(data.get("code_lists", {}))
        # identifier -> {"state": "ready" | "preparing", "descriptor": relative path}
        self.transformers = dict(data.get("transformers", {}))
        proxy = data.get("proxy", {})
        self.proxy_user = proxy.get("user")
        self.proxy_password = proxy.get("password")

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls(json.load(f))

    def language_known(self, code):
        if not self.languages:
            return True
        return code in self.languages or code.split("-")[0] in self.languages

    def lab_known(self, text):
        try:
            lab = int(text)
        except (TypeError, ValueError):
            return False
        return lab >= 0 and (not self.labs or lab in self.labs)

    def check_login(self, server, database, account, account_password, operator, operator_password,
                    windows):
        """The MC word for a login that fails, or None when it is accepted. Passwords are clear text
        here (revealed from the password text form; None when that form was broken)."""
        if server != self.server_name or database != self.database_name:
            return "InvalidConnection"
        if windows != "Y":
            if account not in self.accounts or account_password is None or \
                    self.accounts[account] != account_password:
                return "InvalidConnection"
        if operator not in self.operators or operator_password is None or \
                self.operators[operator] != operator_password:
            return "NotAuthorized"
        return None
