"""Documents for the benchmark: description files of a given size, and the
same content as JSON, TOML and YAML."""
import json


def filled(head, tail, block, size):
    """head, then block(0), block(1), ... while they fit in about size bytes
    (one at least), then tail: the lines of a file."""
    out = list(head)
    used = sum(len(line) + 1 for line in head + tail)
    i = 0
    while True:
        lines = block(i)
        cost = sum(len(line) + 1 for line in lines)
        if used + cost > size and i > 0:
            break
        out.extend(lines)
        used += cost
        i += 1
    return "\n".join(out + tail)


def description(size):
    """A realistic description file of about size bytes."""
    head = ['# Generated for the benchmark.', 'header {', '    format 2',
            '    author "Bench Writer"', '    revision 14', '}',
            'game "Benchmark Quest" {', '    exe_name "BENCH.EXE"', '    volumename BENCH',
            '    language en', '    installer {']
    tail = ['    }', '    run {', '        if sound > 0 { sound_driver sb16 }',
            '        speed 1.0', '    }', '}', '']
    return filled(head, tail, lambda i: [
        '        target_dir_%d "C:\\\\GAMES\\\\PART%d"' % (i, i),
        '        gamenote "Copying part %d of the data"' % i,
        '        if os = linux and not (arch != x86_64 or memory < %d) {' % (i % 4096),
        '            helper_%d `which dosbox`' % i,
        '            cache_%d %d' % (i, i * 16),
        '        }',
    ], size)


def conditions(size):
    """A description file of about size bytes made mostly of conditions."""
    head = ['header {', '    format 2', '}', 'game "Conditions" {', '    installer { }',
            '    run {']
    tail = ['    }', '}', '']
    return filled(head, tail, lambda i: [
        '        if (os = linux or os = dos) and not (arch != x86_64 or memory < %d) and'
        % (i % 4096),
        '            (cpu >= 386 or (fpu = yes and mode =~ "^v[0-9]+")) and sound contains sb {',
        '            if joystick = on or mouse != off { k_%d %d }' % (i, i),
        '        }',
    ], size)


def commented(size):
    """Everyday statements with what a writer adds by hand: comments of
    each kind, escapes, char literals and every operator."""
    head = ['# Written by hand, more or less.', 'header {', '    format 2  // the layout',
            '    author "Bench \\"Quoted\\" Writer"', '}', '/* the game */',
            'game "Benchmark Quest" {', "    exe_name 'B'", '    installer {']
    tail = ['    }', '    run { speed 1.0 }', '}', '']
    return filled(head, tail, lambda i: [
        '        # part %d' % i,
        '        target_dir_%d "C:\\\\GAMES\\\\PART%d\\n"  // where it goes' % (i, i),
        "        letter_%d 'x' gamenote \"Copying \\\"part\\\" %d\"" % (i, i),
        '        if os =~ "lin.*" and (ram >= %d or disk <= 9) and cpu contains x86 {' % i,
        '            /* a helper */ helper_%d `which dosbox`' % i,
        '            if sound != none or mode > 1 or mode < 3 { cache_%d %d }' % (i, i * 16),
        '        }',
    ], size)


def commented_conditions(size):
    """Conditions with comments, char literals and every operator."""
    head = ['header { format 2 }', 'game "Conditions" {', '    installer { }', '    run {']
    tail = ['    }', '}', '']
    return filled(head, tail, lambda i: [
        '        // block %d' % i,
        "        if (os = 'l' or os != dos) and not (arch < x86_64 or memory > %d) and" % i,
        '            (cpu >= 386 or (fpu <= yes and mode =~ "^v[0-9]+")) /* and */ and',
        '            sound contains sb {',
        '            if joystick = on or mouse != \'o\' { k_%d %d }  # the key' % (i, i),
        '        }',
    ], size)


def toml_value(v):
    if isinstance(v, str):
        return json.dumps(v)  # a JSON string is a TOML basic string
    if isinstance(v, int):
        return str(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    return "{" + ", ".join("%s = %s" % (json.dumps(k), toml_value(x)) for k, x in v.items()) + "}"


def toml_document(value):
    lines = []
    for table, content in value.items():
        lines.append("[%s]" % table)
        for key, item in content.items():
            lines.append("%s = %s" % (json.dumps(key), toml_value(item)))
    return "\n".join(lines) + "\n"
