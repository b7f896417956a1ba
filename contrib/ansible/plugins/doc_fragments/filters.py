# -*- coding: utf-8 -*-
# The filter options that qzqmc_quarantine and qzqmc_quarantine_info share,
# documented once (module_utils/qzqmc.py holds their argument table).
# Copyright: the qzqmc-mgt authors. GPL-2.0-or-later (see LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  sender:
    description:
      - Patterns for the envelope sender (C(--sender)).
      - The empty sender of bounces is the empty text.
    type: list
    elements: str
  recipient:
    description:
      - Patterns for the envelope recipients (C(--recipient)); an item matches when one
        of its recipients does.
    type: list
    elements: str
  subject:
    description:
      - Patterns for the subject (C(--subject)).
    type: list
    elements: str
  alert:
    description:
      - Patterns for the alert names, for example C(Worm/Netsky.*) (C(--alert)); an item
        matches when one of its alerts does.
    type: list
    elements: str
  alert_type:
    description:
      - Patterns for the alert types, for example C(phishing) (C(--alert-type)); the
        client's C(--print-alert-types) lists them.
    type: list
    elements: str
  from:
    description:
      - Patterns for the e-mail's C(From) header (C(--from)), for example C(*@partner.example*).
    type: list
    elements: str
  to:
    description:
      - Patterns for the e-mail's C(To) header (C(--to)).
    type: list
    elements: str
  message_id:
    description:
      - Patterns for the e-mail's C(Message-ID) header, angle brackets included (C(--message-id)).
    type: list
    elements: str
  queue_id:
    description:
      - Patterns for the queue ID (C(--queue-id)), for example C(16358-*).
    type: list
    elements: str
  older_than:
    description:
      - Only items quarantined longer ago than this age (C(--older-than)), a positive
        whole number and a unit, C(s), C(m), C(h), C(d) or C(w), for example C(30d).
      - An age counts from the moment the client runs, so it selects other items on every
        run; for a clean-up that a second run leaves unchanged use C(before) with a fixed time.
    type: str
  newer_than:
    description:
      - Only items quarantined more recently than this age (C(--newer-than)), written
        as for C(older_than).
    type: str
  after:
    description:
      - Only items quarantined at or after this time (C(--after)), in the gateway's local
        time as the client takes it, for example C(2025-12-01) or C(2025-12-01T08:00:00),
        or an instant with its zone, C(2025-12-01T08:00:00Z) or C(2025-12-01T09:00:00+01:00),
        which the module turns into the gateway's local time.
    type: str
  before:
    description:
      - Only items quarantined before this time (C(--before)), written as for C(after).
      - A fixed time selects the same items on every run; take it once on the control node
        (the collection's README shows how), so that every gateway and every later run
        select by the same instant.
    type: str
  not_sender:
    description:
      - Leave out the items whose envelope sender matches one of these patterns (C(--not --sender)).
    type: list
    elements: str
  not_recipient:
    description:
      - Leave out the items of which one envelope recipient matches one of these patterns
        (C(--not --recipient)); an item without recipients stays.
    type: list
    elements: str
  not_subject:
    description:
      - Leave out the items whose subject matches one of these patterns (C(--not --subject)).
    type: list
    elements: str
  not_alert:
    description:
      - Leave out the items of which one alert name matches one of these patterns
        (C(--not --alert)); an item without alerts stays.
    type: list
    elements: str
  not_alert_type:
    description:
      - Leave out the items of which one alert type matches one of these patterns (C(--not --alert-type)).
    type: list
    elements: str
  not_from:
    description:
      - Leave out the items whose C(From) header matches one of these patterns (C(--not --from)).
    type: list
    elements: str
  not_to:
    description:
      - Leave out the items whose C(To) header matches one of these patterns (C(--not --to)).
    type: list
    elements: str
  not_message_id:
    description:
      - Leave out the items whose C(Message-ID) matches one of these patterns (C(--not --message-id)).
    type: list
    elements: str
  not_queue_id:
    description:
      - Leave out the items whose queue ID matches one of these patterns (C(--not --queue-id)).
    type: list
    elements: str
  not_older_than:
    description:
      - Leave out the items quarantined longer ago than this age (C(--not --older-than)); an item
        without a quarantine time stays.
    type: str
  not_newer_than:
    description:
      - Leave out the items quarantined more recently than this age (C(--not --newer-than)).
    type: str
  not_after:
    description:
      - Leave out the items quarantined at or after this time (C(--not --after)).
    type: str
  not_before:
    description:
      - Leave out the items quarantined before this time (C(--not --before)).
    type: str
notes:
  - Filters of different kinds must all match (AND); several patterns of one kind are
    alternatives (OR); a C(not_) filter leaves out what its filter would select. Patterns
    are shell wildcards (C(*), C(?), C([...])) and ignore case. A list given as one text is
    split at commas.
  - C(from), C(to), C(message_id), C(queue_id), C(after), C(before) and the C(not_) filters
    need a client that has these filter options (C(qzqmc-mgt --help) lists them).
"""
