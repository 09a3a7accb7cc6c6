#!/usr/bin/python3
"""Reads one received message (a file of its bytes) with Python's email
package and prints what a recipient's program would see, as one JSON object:
top-level header names in order, decoded From/To/Cc as [name, address]
pairs (a group's members in its place), the groups of To and Cc as [display
name or null, members] (a lone mailbox is a group without a name), the
number of defects found in From/To/Cc, Subject, In-Reply-To, References, and
each leaf part with its media type, parameters, file name, disposition, the SHA-256 of its decoded bytes
and, for text parts, the decoded text. Run it with /usr/bin/python3."""

import email
import email.policy
import hashlib
import json
import sys


def addresses(msg, name):
    header = msg[name]
    if header is None:
        return []
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def groups(msg, name):
    header = msg[name]
    if header is None:
        return []
    return [[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for g in header.groups]


def address_defects(msg):
    return sum(len(msg[name].defects) for name in ("From", "To", "Cc") if msg[name] is not None)


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out = {
        "header_names": [k for k in msg.keys()],
        "from": addresses(msg, "From"),
        "to": addresses(msg, "To"),
        "cc": addresses(msg, "Cc"),
        "to_groups": groups(msg, "To"),
        "cc_groups": groups(msg, "Cc"),
        "address_defects": address_defects(msg),
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "in_reply_to": str(msg["In-Reply-To"]) if msg["In-Reply-To"] is not None else None,
        "references": str(msg["References"]) if msg["References"] is not None else None,
        "structure": [p.get_content_type() for p in msg.walk()],
        "defects": sum(len(p.defects) for p in msg.walk()),
        "parts": [],
    }
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {
            "type": part.get_content_type(),
            "params": {k: v for k, v in part.get_params()[1:]} if part.get_params() else {},
            "filename": part.get_filename(),
            "disposition": part.get_content_disposition(),
            "header_names": [k for k in part.keys()],
            "sha256": hashlib.sha256(payload).hexdigest(),
            "size": len(payload),
        }
        if part.get_content_maintype() == "text":
            # Line ends as a recipient's program shows them.
            entry["text"] = part.get_content().replace("\r\n", "\n")
        out["parts"].append(entry)
    json.dump(out, sys.stdout)


main()
