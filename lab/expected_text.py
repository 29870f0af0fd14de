"""What the tool prints, worked out apart from the tool: its start lines, the
announcement of a sorter it heard, the summary of what it sent.  The
end-to-end tests (through lab/expected.py), the soak and the bench
take their texts from here.

Text that came off the network is shown so that it can neither act on a
terminal nor pass for other text: printable ASCII (0x20 to 0x7E) as it is, a
backslash as \\\\, every other byte as \\xNN.  A text field is read up to its
NUL; one without a NUL runs on to the record's last byte.
"""
import re

from . import cfgrecord

TABLE_FULL_NOTE = "Note: 256 sorters are listed; sorters heard from now on are not announced.\n"
_ANNOUNCEMENT_LINE = re.compile(r"^Serial Number '(.*)' is broadcasting\.$", re.M)


def shown(raw):
    """The screen form of received bytes."""
    def one(c):
        if c == ord("\\"):
            return "\\\\"
        return chr(c) if 0x20 <= c <= 0x7E else "\\x%02X" % c
    return "".join(one(c) for c in raw)


def noun_for(count, one, more):
    """The noun after a count in the tool's own lines: "1 sorter", "2 sorters"."""
    return one if count == 1 else more


def serial_shown(record):
    """The screen form of a record's serial."""
    return shown(record[cfgrecord.OFF_SERIAL:cfgrecord.SIZE].split(b"\0", 1)[0])


def start_lines(local, serial=None):
    """The lines the tool prints once it is bound to `local`, an address or,
    with -b all, the list of the addresses bound in order: waiting for
    `serial`, or listening when there is none."""
    second = ("Waiting for LumatrexExpert serial # %s\n" % serial if serial
              else "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n")
    bound = [local] if isinstance(local, str) else local
    return ("".join("vormcfg running on network interface %s\n" % a for a in bound) + second
            + "Press CTRL + C to quit\n\n")


def announcement(serial, source=None, mask="", gateway=None, dhcp=False, interface=None,
                 outside=None, interface_name=None):
    """The line for a sorter heard for the first time, `serial` as shown;
    with `source` (the sorter's address), also the block -v adds.  With -b
    all the block names the `interface` (its address, then its name where
    `interface_name` gives one) that heard the sorter and, for a source
    outside that interface's subnet, `outside`, the subnet as
    "network/prefix"."""
    text = "Serial Number '%s' is broadcasting.\n" % serial
    if source is not None:
        text += "Current configuration:\n"
        text += "    IP Address ...... %s\n" % source
        text += "    Subnet mask ..... %s\n" % mask
        if gateway:
            text += "    Gateway ......... %s\n" % gateway
        text += "    DHCP ............ %s\n" % ("On" if dhcp else "Off")
        if interface is not None:
            text += "    Interface ....... %s%s\n" % (
                interface, " (%s)" % interface_name if interface_name else "")
        if outside is not None:
            text += ("    (outside this interface's subnet %s: configure it to reach it)\n"
                     % outside)
    return text


def summary(serial, ip, mask=None, gateway=None, dhcp=False, waits=False):
    """The lines the tool prints after it sent a configuration; a run that
    `waits` for the restart (-w) gives no advice to verify it."""
    text = "\nThis is the configuration that was sent to '%s'.\n" % serial
    if not waits:
        text += "Restart the sorter and re-run 'vormcfg -v' to verify this configuration:\n"
    text += "\n"
    text += "    IP Address ...... %s\n" % ip
    if mask:
        text += "    Subnet mask ..... %s\n" % mask
    if gateway and gateway != "0.0.0.0":
        text += "    Gateway ......... %s\n" % gateway
    text += "    DHCP ............ %s\n" % ("On" if dhcp else "Off")
    return text


def announced(text):
    """The serials, as shown, of the announcement lines in `text`, in order."""
    return _ANNOUNCEMENT_LINE.findall(text)


# -- a plan's run (-p) -------------------------------------------------------------
def plan_start_lines(local, rows, plan, preview=False):
    """The lines a plan's run, or its `preview`, prints once it is bound to
    `local` (an address, or with -b all the list of addresses bound): the
    count of its `rows` and the plan's file as named on the command line."""
    bound = [local] if isinstance(local, str) else local
    sorters = noun_for(rows, "sorter", "sorters")
    if preview:
        opening = ("Previewing the %d %s of plan '%s': no configuration will be sent.\n"
                   % (rows, sorters, plan))
    else:
        opening = "Configuring the %d %s of plan '%s'\n" % (rows, sorters, plan)
    return ("".join("vormcfg running on network interface %s\n" % a for a in bound) + opening
            + "Press CTRL + C to quit\n\n")


def plan_sent(serial, attempt=1, changes=""):
    """The line for a reply to a sorter of the plan: its first, naming what it
    `changes` (as changing() does) where it names anything, or a later one."""
    if attempt == 1 and changes:
        return "Sent to '%s': %s.\n" % (serial, changes)
    if attempt == 1:
        return "Sent to '%s'.\n" % serial
    return "Sent again to '%s': it still broadcasts its old settings.\n" % serial


def verified(serial, source, already=False):
    """The line for a sorter that broadcasts its configuration from `source`:
    after its restart or, in a plan, `already` when first heard."""
    if already:
        return "Already configured: '%s' broadcasts this configuration from %s.\n" % (serial,
                                                                                       source)
    return "Verified: '%s' now broadcasts this configuration from %s.\n" % (serial, source)


def not_heard(serial, seconds):
    """The error line for a sorter not heard within -t seconds."""
    return ("Serial # %s was not heard within %d %s.\n"
            % (serial, seconds, noun_for(seconds, "second", "seconds")))


def plan_skipped(ip, holder):
    """The error line for a plan's row whose address `holder`, a sorter outside
    the plan, broadcasts from."""
    return "Skipped: %s is the address of sorter '%s', which is not in the plan.\n" % (ip,
                                                                                         holder)


def row_skipped_sorter(holder, preview=False):
    """A plan's row word for a row whose address `holder` (as shown), a
    sorter outside the plan, broadcasts from."""
    return "%sskipped (address of '%s')" % ("would be " if preview else "", holder)


def row_skipped_host(hardware, preview=False, seconds_ago=None):
    """A plan's row word for a row whose address a host that is no sorter
    answers ARP for, from `hardware` (aa:bb:cc:dd:ee:ff); with seconds_ago,
    by the system's record of it from that long before."""
    age = "" if seconds_ago is None else ", %s s ago" % seconds_ago
    return "%sskipped (in use by %s%s)" % ("would be " if preview else "", hardware, age)


def row_conflict(holder):
    """A plan's row word for a row whose address `holder` turned out to hold
    too, first heard after the reply."""
    return "conflict (also held by '%s')" % holder


ROW_NO_LEASE = "not verified (no DHCP lease)"


def heard_in_preview(outcome):
    """Whether a preview's row word stands for a sorter it heard."""
    return outcome == "already configured" or outcome.startswith(("would be sent", "would be skipped ("))


def plan_table(plan, rows, seconds, preview=False, locations=None):
    """The end of a plan's run: the line that sums it up and one line per row,
    in file order.  rows: (serial as shown, planned ip or None for DHCP, how it
    ended), the last as the table words it ("verified", "not heard", ...).
    locations: for a plan with a location column, each row's as the table
    shows it (escaped, cut to 20 columns)."""
    # In "1 of 2 sorters" the whole decides.
    sorters = noun_for(len(rows), "sorter", "sorters")
    unit = noun_for(seconds, "second", "seconds")
    if preview:
        heard = sum(1 for _, _, outcome in rows if heard_in_preview(outcome))
        text = ("\nPlan '%s' (preview): %d of %d %s heard in %d %s; nothing was sent.\n"
                % (plan, heard, len(rows), sorters, seconds, unit))
    else:
        done = sum(1 for _, _, outcome in rows if outcome == "verified")
        text = ("\nPlan '%s': %d of %d %s verified in %d %s.\n"
                % (plan, done, len(rows), sorters, seconds, unit))
    for n, (serial, ip, outcome) in enumerate(rows):
        if locations is not None:
            text += "    %-27s %-20s %-15s %s\n" % (serial, locations[n], ip or "DHCP", outcome)
        else:
            text += "    %-27s %-15s %s\n" % (serial, ip or "DHCP", outcome)
    return text


def sorters_heard(count, seconds):
    """The line a listening run ends with, before its table."""
    return "Sorters heard: %d in %d %s.\n" % (count, seconds, noun_for(seconds, "second", "seconds"))


def plant_table(rows):
    """The table after "Sorters heard": a blank line, the heading, then one
    line per sorter, each a tuple (serial as the table shows it, address,
    "/N", gateway or "-", "On" or "Off", interface, notes), in the table's
    order.  Each column is as wide as its widest cell or heading, one space
    between; the notes column is there only where a row has a note, and no
    line ends in spaces."""
    if not rows:
        return ""
    heading = ("Serial", "Address", "Mask", "Gateway", "DHCP", "Interface", "Notes")
    noted = any(row[6] for row in rows)
    widths = [max(len(row[i]) for row in [heading] + list(rows)) for i in range(6)]
    text = "\n"
    for row in [heading if noted else heading[:6] + ("",)] + list(rows):
        cells = ["%-*s" % (widths[i], row[i]) for i in range(5)]
        last = "%-*s %s" % (widths[5], row[5], row[6]) if row[6] else row[5]
        text += " ".join(cells + [last]) + "\n"
    return text


def inventory_written(count, path):
    """The line after the table of a run with -o."""
    return "Wrote %d %s to '%s'.\n" % (count, noun_for(count, "sorter", "sorters"), path)


def inventory_note(comments):
    """The note on the error stream for the rows written as comments."""
    if comments == 1:
        return "Note: 1 sorter is written as a comment ('# ...'): as it stands, a plan would not take it.\n"
    return ("Note: %d sorters are written as comments ('# ...'): as they stand, a plan would not "
            "take them.\n" % comments)


def output_exists(path):
    """-o refused: the name is taken."""
    return "fatal: '%s' already exists; remove it or name another file.\n" % path


# -- what keeps a run from doing harm -------------------------------------------------
def refused_sorter_address(ip, holder):
    """A targeted run's refusal of an address the sorter `holder` (as shown)
    broadcasts from."""
    return "fatal: %s is the address of sorter '%s': nothing was sent.\n" % (ip, holder)


def refused_host_address(ip, hardware, seconds_ago=None):
    """A run's refusal of an address a host answers ARP for; with
    seconds_ago, by the system's record of it from that long before."""
    if seconds_ago is None:
        return ("fatal: %s is in use by a host with hardware address %s: nothing was sent.\n"
                % (ip, hardware))
    return ("fatal: %s was in use by a host with hardware address %s %s %s ago: nothing was sent "
            "(give -n if it is free now).\n" % (ip, hardware, seconds_ago, noun_for(seconds_ago, "second", "seconds")))


def refused_broadcast(ip):
    """Firewall mode's refusal of a static address sent to every sorter."""
    return ("fatal: without -s every sorter that hears this broadcast could take %s: "
            "name the sorter with -s.\n" % ip)


REFUSED_DHCP_BROADCAST = ("fatal: without -s every sorter that hears this broadcast would turn DHCP "
                          "on: name the sorter with -s.\n")


def refused_routed_broadcast(remote):
    """Firewall mode's refusal, without -s, of a -r beyond the workstation's
    subnets that ends in 255."""
    return ("fatal: without -s, %s may be the broadcast address of a network behind a router: "
            "name the sorter with -s.\n" % remote)


def refused_network_address(remote, subnet):
    """A refused -r that is the network address of `subnet` (as 10.9.0.0/24)."""
    return "fatal: %s is the network address of %s, not a sorter's.\n" % (remote, subnet)


def refused_nothing_answers(remote, interface):
    """Firewall mode's refusal of a -r on the workstation's subnet of
    `interface` (its name, or its address where it has none) that nothing
    answers ARP for."""
    return "fatal: nothing answers at %s on %s: nothing was sent.\n" % (remote, interface)


def plan_skipped_host(ip, hardware, seconds_ago=None):
    """The error line for a plan's row whose address a host answers ARP for;
    with seconds_ago, by the system's record of it from that long before."""
    if seconds_ago is None:
        return "Skipped: %s is in use by a host with hardware address %s.\n" % (ip, hardware)
    return ("Skipped: %s was in use by a host with hardware address %s %s %s ago.\n"
            % (ip, hardware, seconds_ago, noun_for(seconds_ago, "second", "seconds")))


def conflict(ip, holder):
    """The warning for a second sorter heard at `ip`, which `holder` (as
    shown) broadcasts from: in listening mode the sorter heard there first,
    after a reply the one first heard there after it."""
    return "Warning: %s is also the address of sorter '%s'.\n" % (ip, holder)


def wrong_reply_address(serial, source, reply_to):
    """The warning of a targeted run whose -r is not where its target
    broadcasts from."""
    return "Warning: '%s' broadcasts from %s, not from %s (-r).\n" % (serial, source, reply_to)


def changing(serial, changes):
    """A targeted run's line just before it sends: what the reply changes,
    "ip 10.9.0.11 -> 10.9.0.50, gateway none -> 10.9.0.1"."""
    return "Changing '%s': %s.\n" % (serial, changes)


def would_send(changes=""):
    """A preview's row word for a row that would be answered, and what it
    would change."""
    return "would be sent: %s" % changes if changes else "would be sent"


def out_of_reach(ip, subnet, interface, serial):
    """The warning before a reply that gives an address outside `subnet`
    ("10.9.0.0/24") of the interface that hears the sorter: still sent."""
    return ("Warning: %s is outside %s, the subnet of %s that hears '%s': this workstation will not "
            "reach it there.\n" % (ip, subnet, interface, serial))


def answering_again(serial):
    """A targeted run's line before it answers a sorter on DHCP that has no
    lease, in place of the line of its changes."""
    return "Answering '%s' again: it has no DHCP lease.\n" % serial


def gateway_dropped(serial, gateway, subnet, plan=False):
    """The warning for a sorter's gateway, left out and so kept, that lies
    outside its new subnet ("10.9.0.0/24"): the reply gives none."""
    return ("Warning: '%s' has gateway %s, outside %s: it will have none; give %s to set one.\n"
            % (serial, gateway, subnet, "a gateway cell" if plan else "-g"))


def link_local(serial, source):
    """A targeted run's line for a DHCP sorter still at a link-local address
    when -w ran out."""
    return ("Not verified: '%s' came back from %s, a link-local address: no DHCP server "
            "gave it one.\n" % (serial, source))


# -v only: a system whose ARP cannot be asked, and an address it would not ask about.
NO_ARP_PROBING = ("Note: this system cannot probe with ARP; addresses are given without "
                  "asking whether a host holds them.\n")


def not_probed(ip):
    return "Note: %s is not on a network of this workstation: it is not probed with ARP.\n" % ip
