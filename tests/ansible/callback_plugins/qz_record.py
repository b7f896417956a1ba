# Callback plugin of the Ansible tests: appends every task result (host, task
# name, status, the module's result with its diff) as one JSON line to the
# file named by QZ_RECORD_FILE, for the tests to read after the run.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = """
name: qz_record
type: aggregate
short_description: Records task results as JSON Lines for the tests
description:
  - Appends one JSON object per task result to the file in QZ_RECORD_FILE.
requirements:
  - QZ_RECORD_FILE set
"""


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "qz_record"
    CALLBACK_NEEDS_ENABLED = True

    def _record(self, result, status):
        entry = {"host": result._host.get_name(), "task": result._task.get_name(),
                 "status": status, "result": result._result}
        with open(os.environ["QZ_RECORD_FILE"], "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, default=str) + "\n")

    def v2_runner_on_ok(self, result):
        self._record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._record(result, "skipped")

    def v2_runner_on_unreachable(self, result):
        self._record(result, "unreachable")
