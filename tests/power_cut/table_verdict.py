"""What the door's next run takes for the ratio table in a directory after a
power cut, and whether that is a whole table.

The next run reads quorv.dat when it is there (a quorv.tmp beside it is a
leftover it replaces). Without quorv.dat, a quorv.tmp of at least one byte
is the new table of a run that was cut off between its delete and its
rename, and is put in place; an empty one is no table. Whole means exactly
the old table's bytes or exactly the new table's.
"""

TABLE = "quorv.dat"
NEW_TABLE = "quorv.tmp"


def describe(data, tables):
    """A short word for a file's bytes: which table, or what else."""
    for name, table in tables.items():
        if data == table:
            return name
    if not data:
        return "empty"
    if data == bytes(len(data)):
        return "%d bytes of lost blocks" % len(data)
    for name, table in tables.items():
        if table.startswith(data):
            return "the first %d bytes of the %s" % (len(data), name)
    return "%d other bytes" % len(data)


def file_named(files, wanted):
    """The file of that name in any letter case, as the door finds it:
    (bytes or None, problem or None)."""
    found = [name for name in files if name.lower() == wanted]
    if len(found) > 1:
        return None, "two files are %s in other letter case" % wanted
    return (files[found[0]] if found else None), None


def verdict(files, old_table, new_table):
    """None when the next run finds a whole table in these files (name ->
    bytes); otherwise what is wrong."""
    tables = {"old table": old_table, "new table": new_table}
    table, problem = file_named(files, TABLE)
    if problem:
        return problem
    if table is not None:
        if table in (old_table, new_table):
            return None
        return "%s holds %s" % (TABLE, describe(table, tables))
    waiting, problem = file_named(files, NEW_TABLE)
    if problem:
        return problem
    if not waiting:
        return "no table: neither %s nor a %s of any byte" % (TABLE, NEW_TABLE)
    if waiting in (old_table, new_table):
        return None
    return "no %s, and the %s the next run puts in place holds %s" % (
        TABLE, NEW_TABLE, describe(waiting, tables))


def state_words(files, tables):
    """The state, in a few words: each file and what it holds."""
    return ", ".join("%s: %s" % (name, describe(data, tables))
                     for name, data in sorted(files.items()))
