#!/bin/sh
# How ctest runs a test program: under Wine, with a non-zero exit status named
# on the output, where the test's fail pattern finds it (a pass pattern alone
# makes ctest ignore the status).
wine "$@"
rc=$?
[ "$rc" -eq 0 ] || echo "test program ended with status $rc"
exit "$rc"
