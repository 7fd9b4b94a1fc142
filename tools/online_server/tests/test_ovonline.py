"""Checks of the reference online server's own pieces: the password text form, the strict reading
of uploads, form decoding, faults and the batch tokens."""

import json
import os
import tempfile
import unittest

from ovonline.faults import Faults
from ovonline.forms import BOUNDARY, Form, Upload, UploadError
from ovonline.password_text import obscure, reveal
from ovonline.uploads import Batches

CONTENT_TYPE = "multipart/form-data; boundary=" + BOUNDARY.decode()


def upload_body(name=b"S|D|sa|P|op|Q|N|StandardFile|0", filename=b"/x/a.txt", content=b"Point|1\r\n"):
    return (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\"; filename=\"" +
            filename + b"\"\r\nContent-Type: text/plain\r\n\r\n" + content + b"\r\n--" + BOUNDARY + b"--\r\n")


class PasswordText(unittest.TestCase):
    def test_round_trip_and_known_form(self):
        for text in ["", "a", "secret", "op pw \u00e9", "twelve chars", "\u20ac"]:
            self.assertEqual(reveal(obscure(text)), text)
        self.assertEqual(len(obscure("abcdef")), 16)
        self.assertIsNone(reveal("ABC"))
        self.assertIsNone(reveal("IIIIIIII"))  # I is not in the alphabet


class Forms(unittest.TestCase):
    def test_fields_keep_order_and_hide_passwords(self):
        form = Form(b"Server=a%20b&SvrEncPwd=XYZ&LoginUserID=a%20b%26c&Database=%E9&Empty=")
        self.assertEqual(form.get("server"), "a b")
        self.assertEqual(form.get("LoginUserID"), "a b&c")
        self.assertEqual(form.get("Database"), "\u00e9")
        self.assertEqual(form.journal(), [["Server", "a%20b"], ["SvrEncPwd", "(hidden)"],
                                          ["LoginUserID", "a%20b%26c"], ["Database", "%E9"], ["Empty", ""]])

    def test_the_upload_is_read_strictly(self):
        up = Upload(CONTENT_TYPE, upload_body())
        self.assertEqual(up.content, b"Point|1\r\n")
        self.assertEqual(up.file_name, "/x/a.txt")
        self.assertEqual(up.journal_field_name(), "S|D|sa|(hidden)|op|(hidden)|N|StandardFile|0")
        bad = [
            ("multipart/form-data; boundary=other", upload_body()),
            (CONTENT_TYPE, upload_body().replace(b"Content-Type: text/plain", b"Content-Type: text/xml")),
            (CONTENT_TYPE, upload_body().replace(b'; filename="', b';filename="')),
            (CONTENT_TYPE, upload_body()[:-2]),
            (CONTENT_TYPE, b"x" + upload_body()),
            (CONTENT_TYPE, upload_body(content=b"a\r\n--" + BOUNDARY + b"--\r\nb")),
        ]
        for content_type, body in bad:
            with self.assertRaises(UploadError):
                Upload(content_type, body)


class FaultsAndBatches(unittest.TestCase):
    def test_first_matching_rule_and_times(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "faults.json")
            with open(path, "w") as f:
                json.dump([{"match": {"kind": "action", "action": "Check"}, "answer": "MC;Maintenance", "times": 1},
                           {"match": {"kind": "download", "path": "/x"}, "status": 404}], f)
            faults = Faults(path)
            self.assertEqual(faults.find({"kind": "action", "action": "CodeList"}), (None, None))
            self.assertEqual(faults.find({"kind": "action", "action": "Check"})[1], 0)
            self.assertEqual(faults.find({"kind": "action", "action": "Check"}), (None, None))
            self.assertEqual(faults.find({"kind": "download", "path": "/x"})[1], 1)
            self.assertEqual(Faults(None).find({"kind": "any"}), (None, None))

    def test_tokens_chain(self):
        with tempfile.TemporaryDirectory() as folder:
            batches = Batches(folder)
            first = batches.accept(None, "/out/a b.txt", b"1")
            second = batches.accept(first, "C:\\out\\b.txt", b"2")
            self.assertIsNotNone(second)
            self.assertIsNone(batches.accept(first, "c.txt", b"3"))
            self.assertIsNone(batches.accept("nope.1", "c.txt", b"3"))
            batch = first.split(".")[0]
            self.assertEqual(sorted(os.listdir(os.path.join(folder, batch))), ["1_a b.txt", "2_b.txt"])


if __name__ == "__main__":
    unittest.main()


class WebConnect(unittest.TestCase):
    def test_code_lists_are_published_per_language_and_kept(self):
        from ovonline import webconnect
        from ovonline.site import Site
        site = Site({"server_name": "S", "database_name": "D", "languages": ["en", "de"],
                     "code_lists": {"LotList.xml": "<L/>"}})
        with tempfile.TemporaryDirectory() as folder:
            own = os.path.join(folder, "WebConnect", "Codelists", "S_D_en_ACodes.xml")
            os.makedirs(os.path.dirname(own))
            with open(own, "w") as f:
                f.write("<mine/>")
            webconnect.publish(site, folder)
            names = sorted(os.listdir(os.path.join(folder, "WebConnect", "Codelists")))
            self.assertEqual(len(names), 7 * 2 + 4)
            self.assertIn("S_D_de_ValidResponse.xml", names)
            self.assertIn("S_D_valid_methods.xml", names)
            with open(own) as f:
                self.assertEqual(f.read(), "<mine/>")
            with open(os.path.join(folder, "WebConnect", "Codelists", "S_D_LotList.xml")) as f:
                self.assertEqual(f.read(), "<L/>")
