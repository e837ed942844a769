#!/usr/bin/python3
"""Puts the door entries that `tbqlaunch --setup enigma DOORDIR` wrote there
(enigma-submit.hjson, enigma-menus.hjson), and the project's own, into the
ENiGMA kit's doors menu, beside the kit's, between markers of their own
(replaced on each run).

usage: add_entries.py KITLIB MENUFILE TBQLAUNCH DOORDIR
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, sys.argv[1])
import add_doors  # noqa: E402  (the kit's)


def main(kitlib, menu, tbqlaunch, doordir):
    values = {'TBQLAUNCH': tbqlaunch, 'DOORDIR': doordir}

    def both(setup, template):
        return (open(os.path.join(doordir, setup), encoding='utf-8').read() +
                add_doors.fill(os.path.join(here, template), values))

    src = open(menu, encoding='utf-8').read()
    new = add_doors.put(src, 'tbquombl tests: door commands',
                        both('enigma-submit.hjson', 'doors-menu-submit.hjson.in'), add_doors.SUBMIT_ANCHOR)
    new = add_doors.put(new, 'tbquombl tests: door menus',
                        both('enigma-menus.hjson', 'doors-menu-entries.hjson.in'), add_doors.ENTRIES_ANCHOR)
    if new != src:
        open(menu, 'w', encoding='utf-8').write(new)


if __name__ == '__main__':
    main(*sys.argv[1:5])
