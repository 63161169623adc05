"""The whole road through mail saved whole, made with Python's email and mailbox modules: an mbox
with 8-bit and with quoted-printable bodies, a Maildir message with base64 attachments, and
single messages with a base64 or quoted-printable body in UTF-8 (the 8-bit characters read as
Latin-1 by the mail program). The extractor cuts the part files, the report and the correction
file out of them as they were sent."""

import email.message
import email.policy
import mailbox
import os
import unittest
from email import charset as mail_charset
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

from roads import RoadCase


def text_message(data, body_charset, encoding):
    """One file as the body of a message: body_charset and encoding as a mail program sets
    them (encoding None: the charset's own, "8bit": the bytes as they are)."""
    m = email.message.Message()
    m["From"] = "DL1ABC <dl1abc@example.org>"
    m["To"] = "DL0TMX <dl0tmx@example.org>"
    m["Subject"] = "TAMIX"
    m["MIME-Version"] = "1.0"
    if encoding == "8bit":
        m["Content-Type"] = "text/plain; charset=%s" % body_charset
        m["Content-Transfer-Encoding"] = "8bit"
        m.set_payload(data)
        return m
    cs = mail_charset.Charset(body_charset)
    if encoding == "quoted-printable":
        cs.body_encoding = mail_charset.QP
    elif encoding == "base64":
        cs.body_encoding = mail_charset.BASE64
    m.set_payload(data.decode("latin-1"), charset=cs)
    return m


def with_attachments(files):
    m = MIMEMultipart()
    m["From"] = "dl1abc@example.org"
    m["To"] = "dl0tmx@example.org"
    m["Subject"] = "TAMIX files"
    m.attach(MIMEText("The files are attached.\n73 de DL1ABC\n"))
    for name, data in files.items():
        m.attach(MIMEApplication(data, Name=name))
    return m


def as_8bit(message):
    return message.as_bytes(policy=email.policy.compat32.clone(cte_type="8bit"))


def by_mbox(body_charset, encoding):
    def carry(files, dest):
        box = mailbox.mbox(os.path.join(dest, "inbox.mbox"))
        for data in files.values():
            box.add(as_8bit(text_message(data, body_charset, encoding)))
        box.flush()
        box.close()
        return "inbox.mbox"
    return carry


def by_maildir(files, dest):
    box = mailbox.Maildir(os.path.join(dest, "Maildir"))
    key = box.add(with_attachments(files))
    return os.path.join("Maildir", "new", key)


def by_maildir_8bit(files, dest):
    box = mailbox.Maildir(os.path.join(dest, "Maildir"))
    key = box.add(as_8bit(text_message(b"".join(files.values()), "iso-8859-1", "8bit")))
    return os.path.join("Maildir", "new", key)


def by_message(body_charset, encoding):
    def carry(files, dest):
        with open(os.path.join(dest, "message.eml"), "wb") as f:
            f.write(text_message(b"".join(files.values()), body_charset, encoding).as_bytes())
        return "message.eml"
    return carry


class Mail(RoadCase):
    def test_roads(self):
        channels = {
            "mbox, 8-bit bodies": (by_mbox("iso-8859-1", "8bit"), None),
            "mbox, quoted-printable bodies": (by_mbox("iso-8859-1", "quoted-printable"),
                                              "read as mail"),
            "Maildir, base64 attachments": (by_maildir, "read as mail"),
            "Maildir, an 8-bit body": (by_maildir_8bit, None),
            "message, base64 body in UTF-8": (by_message("utf-8", "base64"),
                                              "converted from Latin-1 to UTF-8"),
            "message, quoted-printable body in UTF-8": (
                by_message("utf-8", "quoted-printable"), "converted from Latin-1 to UTF-8"),
        }
        for what, (carry, note) in channels.items():
            with self.subTest(what):
                self.setUp()
                self.road(carry, note)

    def test_mbox_with_an_8bit_body_is_read_as_it_is(self):
        """A mailbox whose bodies need no decoding gives the extractor exactly its lines."""
        carry = by_mbox("iso-8859-1", "8bit")
        carry({"qsl.p01": self.read("tx/qsl.p01")}, self.path("rx"))
        r = self.at("rx", "inbox.mbox", "-x")
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn("read as mail", r.text)
        self.assertEqual(self.read("rx/qsl.p01"), self.read("tx/qsl.p01"))

    def test_a_log_that_merely_looks_like_mail_passes_unchanged(self):
        part = self.read("tx/qsl.p01")
        for what, head in (("no mail field", b"Station: DL1ABC\r\nQTH: JO62\r\n\r\n"),
                           ("no empty line", b"From: DL1ABC\r\nTo: ALL\r\n"),
                           ("a base64 field in the text", b"Subject: qsl\r\n"
                            b"Content-Transfer-Encoding: base64\r\n")):
            with self.subTest(what):
                self.write("rx/capture.log", head + part)
                r = self.at("rx", "capture.log", "-x")
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(self.read("rx/qsl.p01"), part)
                os.remove(self.path("rx/qsl.p01"))


if __name__ == "__main__":
    unittest.main()
