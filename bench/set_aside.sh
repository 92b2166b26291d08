#!/bin/sh
# set_aside.sh ASIDE PATH...: moves each PATH that exists into the folder
# ASIDE, under a number of its own, instead of deleting it.
#
# The copying runs into an empty destination are prepared with this, and
# everything set aside goes only when the benchmark ends: a file system that
# has just freed thousands of files spends far more on each file made next
# (ext4 without a journal passes over every recently freed inode when it
# allocates one), which would time the benchmark's own clean-up of the last
# run's copies rather than the run.
set -e
aside=$1
shift
mkdir -p "$aside"
for path in "$@"; do
  [ -e "$path" ] || continue
  n=0
  while [ -e "$aside/$n" ]; do n=$((n + 1)); done
  mv "$path" "$aside/$n"
done
