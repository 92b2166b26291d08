#!/usr/bin/env bash
# lintian finds no error in the package; its warnings are printed so they
# can be read in the test log.
#   lintian_test.sh DEB
set -uo pipefail
command -v lintian >/dev/null || {
  echo "SKIP: lintian is missing (scripts/deps.sh installs it)"
  exit 77
}
out=$(lintian --fail-on error --display-info --tag-display-limit 0 "$1" 2>&1)
status=$?
# Root is how CI builds; lintian's note on it is no finding.
grep -v 'running with root privileges' <<<"$out"
echo "lintian exit status: $status"
exit $status
