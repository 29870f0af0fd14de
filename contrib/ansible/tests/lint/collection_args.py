# -*- coding: utf-8 -*-
# Copyright: the vormcfg developers
# MIT License (see LICENSE)
"""An ansible-lint rule, loaded through .ansible-lint's rulesdir: each task
of this collection's modules held to the module's own argument spec.

ansible-lint's own rule args reports only the first fault the module's
validator finds, and drops it when it is the type or the choice of a
templated option. A templated number therefore hides every other fault of
its task, and rows taken from a variable fail first, as "unable to evaluate
string as dictionary", which hides the rest too: an option the module does
not have passes unseen. Here a templated value stands for a value of its
option's type, every fault is reported, and a module of the collection that
cannot be loaded is a fault rather than a warning."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import functools
import importlib.util
import json

from unittest import mock

from ansible.module_utils import basic
from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.module_utils.errors import UnsupportedError
from ansible.plugins.loader import module_loader
from ansiblelint.constants import LINE_NUMBER_KEY
from ansiblelint.rules import AnsibleLintRule
from ansiblelint.text import has_jinja

COLLECTION = "vormcfg.plant."
# A value of each type, standing for one known only when the task runs.
STAND_INS = {"int": 0, "float": 0.0, "bool": False, "list": [], "dict": {}}
# The checks AnsibleModule takes besides the argument spec.
CHECKS = ("mutually_exclusive", "required_together", "required_one_of", "required_if", "required_by")


class SpecGiven(Exception):
    """Raised in place of building the AnsibleModule, carrying what it was given."""

    def __init__(self, given):
        super(SpecGiven, self).__init__("argument spec")
        self.given = given


def give_spec(argument_spec=None, *args, **kwargs):
    del args  # the flags after the options in AnsibleModule's signature: none of them a check
    raise SpecGiven(dict(kwargs, argument_spec=argument_spec))


@functools.lru_cache(maxsize=None)
def module_spec(path):
    """What the module at path gives AnsibleModule: its argument spec and checks."""
    spec = importlib.util.spec_from_file_location("collection_args_module", path)
    module = importlib.util.module_from_spec(spec)
    with mock.patch.object(basic, "AnsibleModule", give_spec):
        spec.loader.exec_module(module)
        try:
            module.main()
        except SpecGiven as given:
            return given.given
    raise RuntimeError("%s never built its AnsibleModule" % path)


def templated(value):
    return isinstance(value, str) and has_jinja(value)


def stood_in(value, option):
    """value, with each templated part standing for a value of option's type;
    a templated element of a list can be any element, so it is left out."""
    kind = option.get("type", "str")
    if templated(value):
        if option.get("choices"):
            return option["choices"][0]
        return STAND_INS.get(kind, value)
    if kind == "list" and isinstance(value, list):
        element = dict(option, type=option.get("elements", "str"))
        return [stood_in(item, element) for item in value if not templated(item)]
    if kind == "dict" and isinstance(value, dict) and option.get("options"):
        return all_stood_in(value, option["options"])
    return value


def all_stood_in(params, spec):
    options = {}
    for name, option in spec.items():
        for key in [name] + list(option.get("aliases") or []):
            options[key] = option
    return dict((key, stood_in(value, options[key]) if key in options else value) for key, value in params.items())


def fault_text(error):
    if isinstance(error, UnsupportedError):
        return "unsupported parameters: " + error.msg
    return error.msg


class CollectionArgsRule(AnsibleLintRule):
    """Validating the options of this collection's modules."""

    id = "collection-args"
    description = ("Each task of a vormcfg.plant module is validated against the module's argument spec; "
                   "a templated value stands for a value of its option's type.")
    severity = "HIGH"
    tags = ["syntax"]

    def matchtask(self, task, file=None):
        written = task["action"]["__ansible_module_original__"]
        found = module_loader.find_plugin_with_context(written)
        name = found.resolved_fqcn if found.resolved else written
        if not name.startswith(COLLECTION):
            return []
        line = task[LINE_NUMBER_KEY]
        if not found.resolved:
            return [self.create_matcherror(
                message="cannot load %s, so its options go unchecked: ANSIBLE_COLLECTIONS_PATH must name "
                        "the folder ansible_collections that holds the collection" % written,
                linenumber=line, filename=file)]
        given = module_spec(found.plugin_resolved_path)
        # As plain JSON, as a module receives its arguments.
        params = json.loads(json.dumps(dict((key, value) for key, value in task["action"].items()
                                            if not key.startswith("__")), default=str))
        validator = ArgumentSpecValidator(given["argument_spec"], **dict((check, given.get(check)) for check in CHECKS))
        result = validator.validate(all_stood_in(params, given["argument_spec"]))
        return [self.create_matcherror(message="%s: %s" % (name, fault_text(error)), linenumber=line, filename=file)
                for error in result.errors.errors]
