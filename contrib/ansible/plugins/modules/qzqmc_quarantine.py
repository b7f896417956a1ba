#!/usr/bin/python
# -*- coding: utf-8 -*-
# The Ansible module qzqmc_quarantine: summarises, lists, deletes, reprocesses,
# delivers and exports the quarantined e-mails of a mail gateway by running the
# qzqmc-mgt client there (argument vectors, LC_ALL=C, JSON Lines).
# Copyright: the qzqmc-mgt authors. GPL-2.0-or-later (see LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: qzqmc_quarantine
short_description: Query and clean up the virus scanner's quarantine of a mail gateway
version_added: "1.0.0"
description:
  - Runs C(qzqmc-mgt) on the managed host, which talks to the quarantine daemon
    C(qzqmd) over its local socket.
  - With C(state=query) it summarises the quarantine per group (and lists the
    items on request), exactly as M(qzqmc.quarantine.qzqmc_quarantine_info) does,
    which is the module for what only reads; with the other states it deletes,
    reprocesses, delivers or exports the items that the filters select.
  - The module builds the client's argument vector itself (no shell), runs it
    with C(LC_ALL=C) and reads its JSON Lines output.
  - A client exit status other than 0 fails the task with the client's standard
    error as C(msg) and its status as C(rc).
author:
  - qzqmc-mgt developers (!UNKNOWN)
requirements:
  - Python 3 on the managed host.
  - C(qzqmc-mgt) with the filter options and the C(summary) and C(matching) commands
    on the managed host, run as root (use C(become)).
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - qzqmc.quarantine.filters
attributes:
  check_mode:
    support: full
    details:
      - For C(state=absent), C(state=reprocessed) and C(state=delivered) the client's
        dry run (C(-n)) lists the items that would be acted on; nothing is changed.
      - For C(state=exported) the mailbox is read and compared with C(dest), which is
        not written.
  diff_mode:
    support: full
    details:
      - For C(state=absent), C(state=reprocessed) and C(state=delivered) the diff shows
        the matching items (database ID, queue ID, envelope sender) before and after.
      - Past C(limit) the diff lists only the first items and ends with the note
        "... and N more matching items not listed", which is not part of the diff.
  platform:
    platforms: posix
options:
  state:
    description:
      - C(query) summarises the matching items (and lists them with C(list)); it never changes
        anything and is the same as M(qzqmc.quarantine.qzqmc_quarantine_info), with the same
        parameters and results.
      - C(absent) deletes the matching items.
      - C(reprocessed) has the matching items scanned again.
      - C(delivered) delivers the matching items to their recipients after all.
      - C(exported) writes the matching items as one mailbox (mboxrd) to C(dest).
      - Every state but C(query) needs at least one filter; without one the module
        fails before the client runs.
      - C(reprocessed) and C(delivered) act again on every run on what still matches.
    type: str
    choices: [query, absent, reprocessed, delivered, exported]
    default: query
  by:
    description:
      - How C(state=query) groups its summary (C(summary --by)).
      - C(day) groups by the day of quarantine in the gateway's local time (its time zone,
        C(TZ) or C(/etc/localtime)), as C(qzqmc-mgt --by day summary) shows it there.
    type: str
    choices: [alert, alert-type, sender, sender-domain, recipient-domain, day]
    default: alert
  list:
    description:
      - With C(state=query), also return the matching items (C(items)).
    type: bool
    default: false
  limit:
    description:
      - The most items returned in C(items) and C(failures); C(truncated) tells when
        more were there. C(0) returns them all.
      - The counts C(matched) and C(done) are never cut.
      - With C(list) the client stops listing once the limit is passed.
    type: int
    default: 1000
  keep_going:
    description:
      - With C(state=exported), an item that cannot be fetched does not fail the task
        (C(-k)); the mailbox holds the items that could be fetched, and C(failures) lists
        the others with the client's error. When every matched item fails, the task
        fails with the failures listed and C(dest) stays as it was.
      - Without it, the first item that cannot be fetched fails the task and C(dest)
        stays as it was.
      - The other changing states always go on after a failed item and fail the task at
        the end.
    type: bool
    default: false
  dest:
    description:
      - With C(state=exported), the file on the managed host that receives the mailbox.
      - It is written to a temporary file in the same folder first and renamed over
        C(dest) when complete and different; a new file gets mode C(0600), as the
        e-mails may carry malware.
      - Bring it to the control node with M(ansible.builtin.fetch).
    type: path
  parallel:
    description:
      - Up to this many calls to the daemon in flight at once while items are listed
        (C(-P), 1 to 64).
    type: int
  executable:
    description:
      - The client to run, a name looked up in C(PATH) or a path.
    type: path
    default: qzqmc-mgt
  user:
    description:
      - The account the client switches to before it talks to the daemon (C(-u)), instead
        of the owner of the daemon's socket; applies when the client runs as root.
    type: str
notes:
  - The client's manual page on the gateway, C(man qzqmc-mgt), tells more about the
    filters and the commands.
  - Item lists and counts are taken when the task runs; items quarantined meanwhile
    may show up on the next run.
"""

EXAMPLES = r"""
- name: Summarise the quarantine per alert
  qzqmc.quarantine.qzqmc_quarantine:
  become: true
  register: quarantine

- name: Which sender domains sent phishing this week, with the items
  qzqmc.quarantine.qzqmc_quarantine:
    alert_type: [phishing]
    newer_than: 7d
    by: sender-domain
    list: true
    limit: 200
  become: true

- name: Delete an outbreak (preview first with --check --diff)
  qzqmc.quarantine.qzqmc_quarantine:
    state: absent
    alert:
      - Worm/Netsky.*
      - Worm/Mydoom.*
    parallel: 8
  become: true

- name: Have the e-mails to one recipient scanned again
  qzqmc.quarantine.qzqmc_quarantine:
    state: reprocessed
    recipient: [ceo@example.org]
    newer_than: 2d
  become: true

- name: Deliver what one partner sent that the heuristic caught
  qzqmc.quarantine.qzqmc_quarantine:
    state: delivered
    sender: ["*@partner.example"]
    alert_type: [heuristic]
  become: true

- name: Export a month's phishing as a mailbox ...
  qzqmc.quarantine.qzqmc_quarantine:
    state: exported
    alert_type: [phishing]
    newer_than: 30d
    dest: /var/tmp/phishing.mbox
  become: true

- name: ... and bring it to the control node
  ansible.builtin.fetch:
    src: /var/tmp/phishing.mbox
    dest: "mailboxes/{{ inventory_hostname }}.mbox"
    flat: true
  become: true
"""

RETURN = r"""
by:
  description: The grouping of C(summary).
  returned: C(state=query)
  type: str
  sample: alert
summary:
  description:
    - One entry per group, as C(qzqmc-mgt -j summary) prints them.
    - C(ages) counts the items by age, up to 1 hour, 1 day, 7 days, 30 days, and older.
  returned: C(state=query)
  type: list
  elements: dict
  sample:
    - group: Worm/Netsky.P
      items: 5
      ages: {"1h": 1, "1d": 2, "7d": 0, "30d": 2, "older": 0}
      oldest: 1765000000
      oldest_date: "2025-12-06T05:46:40Z"
      newest: 1765400000
      newest_date: "2025-12-10T20:53:20Z"
total:
  description: The summary of all matching items, fields as in C(summary) with a C(group) of C(null).
  returned: C(state=query)
  type: dict
  sample:
    group: null
    items: 5
    ages: {"1h": 1, "1d": 2, "7d": 0, "30d": 2, "older": 0}
    oldest: 1765000000
    oldest_date: "2025-12-06T05:46:40Z"
    newest: 1765400000
    newest_date: "2025-12-10T20:53:20Z"
items:
  description:
    - With C(state=query) and C(list), the matching items as C(qzqmc-mgt -j list) prints
      them (C(item_id), C(queue_id), C(quarantine_time), C(quarantine_date),
      C(envelope_sender), C(envelope_recipients), C(subject), C(message_id), C(date),
      C(to), C(from), C(qze), C(vdf), C(alerts)).
    - With C(state=absent), C(state=reprocessed) or C(state=delivered), the items acted on
      (in check mode, those that would be), each with C(item_id), C(queue_id) and
      C(envelope_sender).
    - At most C(limit) of them.
  returned: when C(list) is true or C(state) is absent, reprocessed or delivered
  type: list
  elements: dict
  sample:
    - item_id: 5
      queue_id: 16358-mHMeQX
      envelope_sender: a@b.example
truncated:
  description: Whether C(items) or C(failures) were cut at C(limit).
  returned: when C(items) is returned
  type: bool
  sample: false
matched:
  description: The number of items acted on, done or failed; in check mode, the number that would be.
  returned: C(state) is absent, reprocessed or delivered
  type: int
  sample: 12
done:
  description: The number of items deleted, reprocessed or delivered (0 in check mode).
  returned: C(state) is absent, reprocessed or delivered
  type: int
  sample: 11
failures:
  description:
    - The items the daemon did not act on, with the client's C(error) text; the task then fails.
    - With C(state=exported) and C(keep_going), the items that could not be fetched, each
      with C(item_id) and C(error); the task fails only when no item could be fetched.
    - At most C(limit) of them.
  returned: C(state) is absent, reprocessed or delivered; C(state=exported) with C(keep_going)
  type: list
  elements: dict
  sample:
    - item_id: 7
      queue_id: 16402-aZq8Rt
      envelope_sender: ""
      error: Failed to delete the email with queue ID 7 (No such quarantine item)
dest:
  description: The mailbox written.
  returned: C(state=exported)
  type: str
  sample: /var/tmp/phishing.mbox
messages:
  description: The number of e-mails in the mailbox.
  returned: C(state=exported)
  type: int
  sample: 42
checksum:
  description: SHA-1 of the mailbox.
  returned: C(state=exported)
  type: str
  sample: 0a4d55a8d778e5022fab701977c5d840bbc486d0
rc:
  description: The client's exit status (128 + N when signal N ended it).
  returned: failed
  type: int
  sample: 5
cmd:
  description: The client's argument vector.
  returned: always, once the client ran
  type: list
  elements: str
  sample: [/usr/bin/qzqmc-mgt, -q, -j, -k, --alert, Worm/Netsky.*, delete, matching]
stderr:
  description: What the client wrote on standard error.
  returned: failed
  type: str
  sample: "Failed to connect to qzqmd at /var/run/qzqmd/qzqmd.sock (No such file or directory)"
"""

import hashlib
import os
import re
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qzqmc.quarantine.plugins.module_utils.qzqmc import (
    Capped, Client, JsonLines, check_limit, filter_arguments, filter_names, filter_parameters, query, query_parameters)

# State -> the client's command word and how the diff marks an item acted on.
ACTIONS = {
    "absent": ("delete", None),
    "reprocessed": ("reprocess", "reprocessed"),
    "delivered": ("deliver", "delivered"),
}

ITEM_KEYS = ("item_id", "queue_id", "envelope_sender")
MBOX_SEPARATOR = b"From "
# The client's report of an item export -k passed over (LC_ALL=C).
EXPORT_FAILURE = re.compile(r"^Failed to export quarantine object (\d+) \((.*)\)$")


def module_parameters():
    parameters = dict(
        state=dict(type="str", default="query",
                   choices=["query", "absent", "reprocessed", "delivered", "exported"]),
        keep_going=dict(type="bool", default=False),
        dest=dict(type="path"),
    )
    parameters.update(filter_parameters())
    parameters.update(query_parameters())
    return parameters


def brief(item):
    return dict((key, item.get(key)) for key in ITEM_KEYS)


def item_line(item):
    sender = item.get("envelope_sender") or "<>"
    return "%s %s %s" % (item.get("item_id"), item.get("queue_id"), sender)


def item_diff(state, acted, failures, more):
    """before/after texts: the items matched, and what is left of them."""
    word, mark = ACTIONS[state]
    before = [item_line(item) for item in acted + failures]
    if mark is None:
        after = [item_line(item) for item in failures]
    else:
        after = ["%s (%s)" % (item_line(item), mark) for item in acted] + [item_line(item) for item in failures]
    diff = dict(before_header="matching items", after_header="matching items after %s" % word,
                before="".join(line + "\n" for line in before), after="".join(line + "\n" for line in after))
    if more:
        # A note after the diff, never a line that reads like an item that stays.
        diff["prepared"] = "\u2026 and %d more matching items not listed\n" % more
    return diff


def act(module, client, state):
    params = module.params
    word = ACTIONS[state][0]
    acted = Capped(params["limit"])
    failures = Capped(params["limit"])

    # The dry run lists the items as `list` does; the real run gives one line
    # per item acted on with its result. Every line is read (and counted).
    def read_dry_run(item):
        acted.add(brief(item))
        return True

    def read_outcome(line):
        if line.get("result") == "done":
            acted.add(brief(line))
        else:
            failures.add(dict(brief(line), error=line.get("error")))
        return True

    if module.check_mode:
        options, reader = ["-n", "-j"], JsonLines(read_dry_run)
    else:
        options, reader = ["-j", "-k"] + (["-f"] if state == "delivered" else []), JsonLines(read_outcome)
    run = client.run(options, [word, "matching"], reader)

    result = dict(cmd=run.argv, matched=acted.count + failures.count,
                  done=0 if module.check_mode else acted.count, changed=acted.count > 0,
                  items=acted.values, failures=failures.values,
                  truncated=acted.truncated or failures.truncated)
    if module._diff:
        more = result["matched"] - len(acted.values) - len(failures.values)
        result["diff"] = item_diff(state, acted.values, failures.values, more)
    if reader.bad_line is not None:
        module.fail_json(msg="qzqmc-mgt wrote a line that is not a JSON object: %s" % reader.bad_line, **result)
    if run.rc != 0:
        module.fail_json(**dict(result, **run.failure()))
    return result


class MailboxSink:
    """Consumer of the exported mailbox: counts the e-mails (mboxrd quotes
    From lines in bodies), hashes the bytes and writes them to out, if any."""

    def __init__(self, out):
        self.out = out
        self.digest = hashlib.sha1()
        self.messages = 0

    def __call__(self, line):
        if line.startswith(MBOX_SEPARATOR):
            self.messages += 1
        self.digest.update(line)
        if self.out is not None:
            self.out.write(line)
        return True


def file_sha1(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def export_failures(stderr, limit):
    """The items `export -k` reported as not fetched, and whether every line
    of its standard error was such a report."""
    failures = Capped(limit)
    only_failures = True
    for line in stderr.splitlines():
        match = EXPORT_FAILURE.match(line.strip())
        if match:
            failures.add(dict(item_id=int(match.group(1)), error=match.group(2)))
        elif line.strip():
            only_failures = False
    return failures, only_failures


def export(module, client):
    params = module.params
    dest = os.path.abspath(params["dest"])
    folder = os.path.dirname(dest)
    if not os.path.isdir(folder):
        module.fail_json(msg="The folder of dest does not exist: %s" % folder)
    if os.path.isdir(dest):
        module.fail_json(msg="dest is a folder: %s" % dest)
    old_checksum = file_sha1(dest) if os.path.isfile(dest) else None
    result = dict(changed=False, dest=dest)
    options = ["-k"] if params["keep_going"] else []

    def outcome(run, sink):
        """The result of the export, or the task's failure: with keep_going
        a run whose only complaints are items not fetched still counts
        when it fetched any."""
        checksum = sink.digest.hexdigest()
        result.update(cmd=run.argv, messages=sink.messages, checksum=checksum)
        if run.rc == 0 and not params["keep_going"]:
            return checksum
        if params["keep_going"]:
            failures, only_failures = export_failures(run.stderr, params["limit"])
            result.update(failures=failures.values, truncated=failures.truncated)
            passed_over = run.rc == 70 and only_failures and failures.count > 0
            if run.rc == 0 or (passed_over and sink.messages > 0):
                return checksum
            if passed_over:
                module.fail_json(**dict(result, msg="None of the %d matching items could be exported:\n%s"
                                        % (failures.count, run.stderr.strip()), rc=run.rc, stderr=run.stderr))
        module.fail_json(**dict(result, **run.failure()))

    if module.check_mode:
        sink = MailboxSink(None)
        run = client.run(options, ["export", "matching"], sink)
        checksum = outcome(run, sink)
        result["changed"] = checksum != old_checksum
        return result

    fd, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(dest), suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            sink = MailboxSink(out)
            run = client.run(options, ["export", "matching"], sink)
            out.flush()
            os.fsync(out.fileno())
        checksum = outcome(run, sink)
        if checksum != old_checksum:
            os.rename(temporary, dest)
            result["changed"] = True
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    return result


def main():
    module = AnsibleModule(
        argument_spec=module_parameters(),
        required_if=[("state", "exported", ["dest"])],
        supports_check_mode=True,
    )
    params = module.params
    state = params["state"]
    check_limit(module)
    if state != "query" and not filter_arguments(params):
        module.fail_json(msg="state=%s acts on the items the filters select, and none is given: set %s"
                         % (state, ", ".join(filter_names())))
    client = Client(module)
    if state == "query":
        result = query(module, client)
    elif state == "exported":
        result = export(module, client)
    else:
        result = act(module, client, state)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
