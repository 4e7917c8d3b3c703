#!/usr/bin/env python3
"""Finds names that two test files of one compiler batch both define.

The test programs compile their files in batches (one translation unit per
batch). Two files that define a type or a variable of one name fail to
compile together, but two helper functions of one name and different
parameters compile as overloads of each other, and a call may then reach the
other file's helper. This looks through every batch of the build folder
given and names each top-level name that more than one file of a batch
defines; such files belong in ORV_TEST_FILES_ALONE (tests/CMakeLists.txt).
"""
import collections
import glob
import re
import sys

FUNCTION = re.compile(r'^(?:static\s+|inline\s+|constexpr\s+|template\s*<[^>]*>\s*)*'
                      r'[A-Za-z_][\w:<>,\*&\s]*?[\s\*&]([A-Za-z_]\w*)\s*\(')
TYPE = re.compile(r'^(?:struct|class|enum(?:\s+class)?|using)\s+([A-Za-z_]\w*)')
VARIABLE = re.compile(r'^(?:static\s+)?(?:constexpr|const)\s+[\w:<>,\s\*&]+?\s([A-Za-z_]\w*)\s*(?:\[|=|\{)')
NOT_NAMES = {'TEST', 'TEST_F', 'TEST_P', 'INSTANTIATE_TEST_SUITE_P', 'if', 'for', 'while',
             'switch', 'return'}


def top_level_names(path):
    names = set()
    with open(path, errors='replace') as f:
        for line in f:
            # Only lines that start at the left margin: the file's own
            # top-level definitions (bodies and members are indented).
            if not line or line[0] in ' \t#/}{\n':
                continue
            if line.startswith(('namespace', 'using namespace')):
                continue
            if line.startswith('using') and '::' in line and '=' not in line:
                continue
            for pattern in (TYPE, VARIABLE, FUNCTION):
                m = pattern.match(line)
                if m and m.group(1) not in NOT_NAMES:
                    names.add(m.group(1))
                    break
    return names


def main():
    build = sys.argv[1]
    batches = glob.glob(build + '/tests/CMakeFiles/*/Unity/unity_*_cxx.cxx')
    clashes = 0
    for batch in sorted(batches):
        with open(batch) as f:
            files = re.findall(r'#include "([^"]+)"', f.read())
        owners = collections.defaultdict(list)
        for path in files:
            for name in top_level_names(path):
                owners[name].append(path)
        for name, paths in sorted(owners.items()):
            if len(paths) > 1:
                clashes += 1
                print('%s: %s defined in %s' % (batch.split('/CMakeFiles/')[1], name,
                                               ', '.join(paths)))
    if not batches:
        print('no batches found under', build)
        return 1
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
