# -*- coding: utf-8 -*-
# Copyright: the vormcfg developers
# MIT License (see LICENSE)
"""The controller's side of the module plan: a task's own timeout bounds the
tool too. When Ansible's task timeout runs out, the controller stops waiting
but nothing reaches the workstation, where the module would go on; so the
module's timeout is made no longer than the task's, and the tool is ended
there when the task is."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase


def bounded_timeout(args, task_timeout):
    """The module's arguments with timeout no longer than the task's; a
    timeout that is no whole number is left for the module to refuse."""
    if not task_timeout:
        return args
    given = args.get("timeout")
    if given is None:
        return dict(args, timeout=task_timeout)
    try:
        return dict(args, timeout=min(int(given), task_timeout))
    except (TypeError, ValueError):
        return args


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # tmp no longer has any effect
        args = bounded_timeout(dict(self._task.args), self._task.timeout)
        result.update(self._execute_module(module_name="vormcfg.plant.plan", module_args=args,
                                           task_vars=task_vars))
        return result
