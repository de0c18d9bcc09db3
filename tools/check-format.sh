#!/usr/bin/env bash
# Checks that the C and C++ lines a change adds or edits are formatted as
# .clang-format says; lines nobody changed are not looked at (the tree is
# not reformatted to it). The change is what the working tree holds beyond
# its merge base with the default branch; at that branch's tip (a fresh
# clone, as the CI makes), or without such a branch, the last commit too.
#
#   tools/check-format.sh [<base commit>]
#
# Fails with the formatter's diff; `git clang-format <base>` applies it.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v git-clang-format >/dev/null 2>&1 || ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format and git-clang-format are needed (tools/deps.sh installs them)" >&2
  exit 2
fi

# The extensions of the tree's C and C++ sources: .clang-format speaks for
# them only.
extensions=c,h,cc,cpp,cxx,hh,hpp,hxx

base=${1:-}
if [ -z "$base" ]; then
  default=""
  for candidate in "$(git symbolic-ref -q --short refs/remotes/origin/HEAD || true)" origin/main main; do
    if [ -n "$candidate" ] && git rev-parse -q --verify "$candidate^{commit}" >/dev/null; then
      default=$candidate
      break
    fi
  done
  head=$(git rev-parse HEAD)
  if [ -n "$default" ]; then base=$(git merge-base HEAD "$default" || true); fi
  # A branch of the default branch's with no commit of its own yet has its
  # base at HEAD: its uncommitted lines are the change.
  if [ -z "$base" ] || [ "$head" = "$(git rev-parse "$default^{commit}")" ]; then
    if ! base=$(git rev-parse -q --verify 'HEAD~1^{commit}'); then
      echo "check-format: the last commit has no parent to compare with; nothing checked"
      exit 0
    fi
  fi
fi
base=$(git rev-parse --verify "$base^{commit}")

short=$(git rev-parse --short "$base")
# (git clang-format's status does not tell a diff from none: its output does.)
rc=0
output=$(git clang-format --diff --extensions "$extensions" "$base" 2>&1) || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "$output" >&2
  echo "check-format: git clang-format failed" >&2
  exit 2
fi
if ! grep -q '^diff --git' <<<"$output"; then
  echo "check-format: the lines changed since $short are formatted"
  exit 0
fi
echo "$output"
echo "check-format: the lines above, changed since $short, are not formatted as .clang-format says;" \
  "\`git clang-format $short\` formats them" >&2
exit 1
