# -*- coding: utf-8 -*-
# What the modules qzqmc_quarantine and qzqmc_quarantine_info share: the
# filter parameters and the client's options for them, running qzqmc-mgt
# (argument vectors, LC_ALL=C, its standard output read line by line), its
# JSON Lines, and the query (summary and, on request, the items).
# Copyright: the qzqmc-mgt authors. GPL-2.0-or-later (see LICENSE).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import datetime
import json
import os
import re
import signal
import subprocess
import tempfile

# Module parameter -> client option and what it takes: a list of patterns,
# an age, or a time. Each has a negation, not_<parameter>, given to the
# client as --not before the option. The order is the order of the client's
# argument vector.
PATTERNS, AGE, TIME = "patterns", "age", "time"
FILTERS = (
    ("sender", "--sender", PATTERNS),
    ("recipient", "--recipient", PATTERNS),
    ("subject", "--subject", PATTERNS),
    ("alert", "--alert", PATTERNS),
    ("alert_type", "--alert-type", PATTERNS),
    ("from", "--from", PATTERNS),
    ("to", "--to", PATTERNS),
    ("message_id", "--message-id", PATTERNS),
    ("queue_id", "--queue-id", PATTERNS),
    ("older_than", "--older-than", AGE),
    ("newer_than", "--newer-than", AGE),
    ("after", "--after", TIME),
    ("before", "--before", TIME),
)
NEGATION = "not_"

SUMMARY_KEYS = ["alert", "alert-type", "sender", "sender-domain", "recipient-domain", "day"]

# A time with a zone: an instant the control node can fix once for every
# gateway, turned into the gateway's local time here, as the client takes it.
ZONED_TIME = re.compile(r"^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(Z|[+-]\d{2}:?\d{2})$")


def filter_names():
    names = []
    for name, _, _ in FILTERS:
        names += [name, NEGATION + name]
    return names


def filter_parameters():
    """The argument table of every filter parameter."""
    parameters = {}
    for name, _, kind in FILTERS:
        one = dict(type="list", elements="str") if kind == PATTERNS else dict(type="str")
        parameters[name] = dict(one)
        parameters[NEGATION + name] = dict(one)
    return parameters


def query_parameters():
    """The parameters of a query besides the filters, as both modules take them."""
    return dict(
        by=dict(type="str", default="alert", choices=SUMMARY_KEYS),
        list=dict(type="bool", default=False),
        limit=dict(type="int", default=1000),
        parallel=dict(type="int"),
        executable=dict(type="path", default="qzqmc-mgt"),
        user=dict(type="str"),
    )


def local_time_text(value):
    """A time as the client takes it: a local time as given, or an instant
    with a zone (Z, +01:00) as this host's local time."""
    match = ZONED_TIME.match(value)
    if not match:
        return value
    date, clock, zone = match.groups()
    if zone == "Z":
        zone = "+00:00"
    elif ":" not in zone:
        zone = zone[:3] + ":" + zone[3:]
    instant = datetime.datetime.fromisoformat("%sT%s%s" % (date, clock, zone))
    return instant.astimezone().strftime("%Y-%m-%dT%H:%M:%S")


def filter_arguments(params):
    """The client's filter options for the module's parameters, in a fixed
    order: the filters, then their negations."""
    args = []
    for negated in (False, True):
        for name, option, kind in FILTERS:
            value = params.get(NEGATION + name if negated else name)
            if value is None:
                continue
            prefix = ["--not"] if negated else []
            if kind == PATTERNS:
                for pattern in value:
                    args += prefix + [option, pattern]
            else:
                args += prefix + [option, local_time_text(value) if kind == TIME else value]
    return args


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


class ClientRun:
    """The outcome of one run of the client: rc is its exit status, or
    128 + N when signal N ended it (as a shell says)."""

    def __init__(self, argv, rc, stderr, signal_number=None):
        self.argv = argv
        self.rc = rc
        self.stderr = stderr
        self.signal_number = signal_number

    def failure(self):
        """fail_json's arguments for a run that did not end with status 0."""
        msg = self.stderr.strip()
        if self.signal_number is not None:
            ended = "qzqmc-mgt was ended by %s" % signal_name(self.signal_number)
            msg = "%s\n%s" % (msg, ended) if msg else ended
        elif not msg:
            msg = "qzqmc-mgt ended with status %d" % self.rc
        return dict(msg=msg, rc=self.rc, cmd=self.argv, stderr=self.stderr)


class Client:
    """Runs qzqmc-mgt with the module's common options and filters and hands
    its standard output on line by line, so that no output is held whole."""

    def __init__(self, module):
        params = module.params
        executable = params["executable"]
        if "/" not in executable:
            executable = module.get_bin_path(executable, required=True)
        self.module = module
        self.common = [executable, "-q"]
        if params["user"] is not None:
            self.common += ["-u", params["user"]]
        if params["parallel"] is not None:
            self.common += ["-P", str(params["parallel"])]
        self.filters = filter_arguments(params)
        self.env = dict(os.environ, LC_ALL="C")

    def run(self, options, command, consume):
        """Runs the client with options, the filters and command. consume gets
        each line of standard output (bytes) and returns False to stop
        reading; the client then ends at its next write (SIGPIPE)."""
        argv = self.common + options + self.filters + command
        with tempfile.TemporaryFile() as stderr_file:
            try:
                proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=stderr_file, env=self.env, close_fds=True)
            except OSError as e:
                self.module.fail_json(msg="Cannot run %s: %s" % (argv[0], e), cmd=argv)
            stopped = False
            with proc.stdout:
                for line in proc.stdout:
                    if consume(line) is False:
                        stopped = True
                        break
            status = proc.wait()
            stderr_file.seek(0)
            stderr = stderr_file.read().decode("utf-8", "replace")
        if stopped:
            # Everything wanted was read; the client ended at its next write
            # (by SIGPIPE) or had ended already.
            return ClientRun(argv, 0, stderr)
        if status < 0:
            return ClientRun(argv, 128 - status, stderr, -status)
        return ClientRun(argv, status, stderr)


class JsonLines:
    """Consumer of the client's JSON Lines: passes each object to handle,
    which returns False to stop; a line that is not a JSON object stops the
    reading and is kept in bad_line."""

    def __init__(self, handle):
        self.handle = handle
        self.bad_line = None

    def __call__(self, line):
        text = line.strip()
        if not text:
            return True
        try:
            value = json.loads(text.decode("utf-8"))
        except ValueError:
            value = None
        if not isinstance(value, dict):
            self.bad_line = text.decode("utf-8", "replace")
            return False
        return self.handle(value)


class Capped:
    """Keeps up to limit values (0: all) and notes whether more came."""

    def __init__(self, limit):
        self.limit = limit
        self.values = []
        self.count = 0
        self.truncated = False

    def add(self, value):
        self.count += 1
        if self.limit and len(self.values) >= self.limit:
            self.truncated = True
        else:
            self.values.append(value)
        return not self.truncated


def run_json(module, client, options, command, handle):
    """Runs the client and hands each JSON object to handle; fails the task
    when the client fails or writes something else than JSON Lines."""
    reader = JsonLines(handle)
    run = client.run(options, command, reader)
    if reader.bad_line is not None:
        module.fail_json(msg="qzqmc-mgt wrote a line that is not a JSON object: %s" % reader.bad_line,
                         cmd=run.argv)
    if run.rc != 0:
        module.fail_json(**run.failure())
    return run


def check_limit(module):
    if module.params["limit"] < 0:
        module.fail_json(msg="limit must be 0 (no limit) or more, not %d" % module.params["limit"])


def query(module, client):
    """The summary per group (by) of the matching items and, with list, the
    items themselves; it changes nothing."""
    params = module.params
    rows = []
    run = run_json(module, client, ["-j", "--by", params["by"]], ["summary"],
                   lambda row: rows.append(row))
    result = dict(changed=False, by=params["by"], cmd=run.argv,
                  summary=[row for row in rows if row.get("group") is not None],
                  total=next((row for row in rows if row.get("group") is None), None))
    if params["list"]:
        items = Capped(params["limit"])
        run_json(module, client, ["-j"], ["list"], items.add)
        result.update(items=items.values, truncated=items.truncated)
    return result
