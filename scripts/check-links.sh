#!/usr/bin/env bash
# SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
# Every relative link in README.md and docs/*.md leads to a file that exists, and
# every #anchor to a heading of that file (GitHub's anchors: lower case, spaces as
# dashes, punctuation dropped). Links to web addresses are not followed.
#
#   scripts/check-links.sh [ROOT]
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

exec python3 - "$root" <<'PYTHON'
import pathlib, re, sys

root = pathlib.Path(sys.argv[1])
documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))

def without_code(text):
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)

# The anchors of a file's headings, outside code blocks.
def anchors(path):
    found = set()
    fence = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fence = not fence
        heading = None if fence else re.match(r"#{1,6} (.*)", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            found.add(slug)
    return found

broken = []
for document in documents:
    text = without_code(document.read_text(encoding="utf-8"))
    for target in re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", text):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (document.parent / path).resolve() if path else document
        if not linked.exists():
            broken.append(f"{document.relative_to(root)}: {target}: no such file")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            broken.append(f"{document.relative_to(root)}: {target}: no such heading")

for line in broken:
    print(line, file=sys.stderr)
print(f"{len(documents)} documents, {'no broken link' if not broken else str(len(broken)) + ' broken'}")
sys.exit(1 if broken else 0)
PYTHON
