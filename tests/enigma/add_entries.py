#!/usr/bin/python3
"""Puts the project's own door entries into the ENiGMA kit's doors menu,
beside the kit's, between markers of their own (replaced on each run).

usage: add_entries.py KITLIB MENUFILE TBQLAUNCH DOORDIR
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, sys.argv[1])
import add_doors  # noqa: E402  (the kit's)


def main(kitlib, menu, tbqlaunch, doordir):
    values = {'TBQLAUNCH': tbqlaunch, 'DOORDIR': doordir}
    src = open(menu, encoding='utf-8').read()
    new = add_doors.put(src, 'tbquombl tests: door commands',
                        add_doors.fill(os.path.join(here, 'doors-menu-submit.hjson.in'), values),
                        add_doors.SUBMIT_ANCHOR)
    new = add_doors.put(new, 'tbquombl tests: door menus',
                        add_doors.fill(os.path.join(here, 'doors-menu-entries.hjson.in'), values),
                        add_doors.ENTRIES_ANCHOR)
    if new != src:
        open(menu, 'w', encoding='utf-8').write(new)


if __name__ == '__main__':
    main(*sys.argv[1:5])
