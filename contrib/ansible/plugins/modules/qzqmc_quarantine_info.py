#!/usr/bin/python
# -*- coding: utf-8 -*-
# The Ansible module qzqmc_quarantine_info: the summary (and, on request, the
# items) of the quarantine of a mail gateway, read with the qzqmc-mgt client
# there; it never changes anything.
# Copyright: the qzqmc-mgt authors. GPL-2.0-or-later (see LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: qzqmc_quarantine_info
short_description: Read the virus scanner's quarantine of a mail gateway
version_added: "1.1.0"
description:
  - Runs C(qzqmc-mgt) on the managed host, which talks to the quarantine daemon
    C(qzqmd) over its local socket, and returns the summary of the items that the
    filters select per group (C(-j summary)) and, with C(list), the items themselves
    (C(-j list)).
  - It only reads, so its result is never changed, and it runs alike in check mode.
    M(qzqmc.quarantine.qzqmc_quarantine) with C(state=query) does the same.
  - The module builds the client's argument vector itself (no shell), runs it
    with C(LC_ALL=C) and reads its JSON Lines output.
  - A client exit status other than 0 fails the task with the client's standard
    error as C(msg) and its status as C(rc).
author:
  - qzqmc-mgt developers (!UNKNOWN)
requirements:
  - Python 3 on the managed host.
  - C(qzqmc-mgt) with the filter options and the C(summary) command on the managed
    host, run as root (use C(become)).
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - qzqmc.quarantine.filters
attributes:
  check_mode:
    support: full
    details:
      - The module only reads, so check mode changes nothing about it.
  diff_mode:
    support: none
  platform:
    platforms: posix
options:
  by:
    description:
      - How the summary groups the items (C(summary --by)).
      - C(day) groups by the day of quarantine in the gateway's local time (its time zone,
        C(TZ) or C(/etc/localtime)), as C(qzqmc-mgt --by day summary) shows it there.
    type: str
    choices: [alert, alert-type, sender, sender-domain, recipient-domain, day]
    default: alert
  list:
    description:
      - Also return the matching items (C(items)).
    type: bool
    default: false
  limit:
    description:
      - The most items returned in C(items); C(truncated) tells when more were there.
        C(0) returns them all. The client stops listing once the limit is passed.
    type: int
    default: 1000
  parallel:
    description:
      - Up to this many calls to the daemon in flight at once while items are read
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
    filters and the summary.
"""

EXAMPLES = r"""
- name: Summarise the quarantine per alert
  qzqmc.quarantine.qzqmc_quarantine_info:
  become: true
  register: quarantine

- name: Which sender domains sent phishing this week, with the items
  qzqmc.quarantine.qzqmc_quarantine_info:
    alert_type: [phishing]
    newer_than: 7d
    by: sender-domain
    list: true
    limit: 200
  become: true

- name: What is left apart from one partner's mail
  qzqmc.quarantine.qzqmc_quarantine_info:
    not_sender: ["*@partner.example"]
    by: alert-type
  become: true
"""

RETURN = r"""
by:
  description: The grouping of C(summary).
  returned: always
  type: str
  sample: alert
summary:
  description:
    - One entry per group, as C(qzqmc-mgt -j summary) prints them.
    - C(ages) counts the items by age, up to 1 hour, 1 day, 7 days, 30 days, and older.
  returned: always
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
  returned: always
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
    - With C(list), the matching items as C(qzqmc-mgt -j list) prints them (C(item_id),
      C(queue_id), C(quarantine_time), C(quarantine_date), C(envelope_sender),
      C(envelope_recipients), C(subject), C(message_id), C(date), C(to), C(from), C(qze),
      C(vdf), C(alerts)), at most C(limit) of them.
  returned: when C(list) is true
  type: list
  elements: dict
  sample:
    - item_id: 5
      queue_id: 16358-mHMeQX
      envelope_sender: a@b.example
truncated:
  description: Whether C(items) was cut at C(limit).
  returned: when C(list) is true
  type: bool
  sample: false
cmd:
  description: The client's argument vector.
  returned: always, once the client ran
  type: list
  elements: str
  sample: [/usr/bin/qzqmc-mgt, -q, -j, --by, alert, --alert, Worm/Netsky.*, summary]
rc:
  description: The client's exit status (128 + N when signal N ended it).
  returned: failed
  type: int
  sample: 5
stderr:
  description: What the client wrote on standard error.
  returned: failed
  type: str
  sample: "Failed to connect to qzqmd at /var/run/qzqmd/qzqmd.sock (No such file or directory)"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qzqmc.quarantine.plugins.module_utils.qzqmc import (
    Client, check_limit, filter_parameters, query, query_parameters)


def main():
    parameters = filter_parameters()
    parameters.update(query_parameters())
    module = AnsibleModule(argument_spec=parameters, supports_check_mode=True)
    check_limit(module)
    module.exit_json(**query(module, Client(module)))


if __name__ == "__main__":
    main()
