#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the python3-korvane component into a scratch root and uses it from a scratch folder: the
# module from the installed tree, and a user's test that asks for korvane_sim without naming the plugin.
#   installed_package_test.sh BUILD_DIR HOST
set -eu
build=$1 host=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr --component python3-korvane >/dev/null
site=$root/usr/lib/python3/dist-packages
mkdir "$root/work"
cd "$root/work"
cat >test_user_bench.py <<'TEST'
import korvane

def test_a_bench_script_on_a_simulated_card(korvane_sim):
    with korvane.open() as card:
        assert card.read(2, 512).ravel().tolist() == [n & 0xFF for n in range(1024)]
TEST
export PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 KORVANE_SIM=$host
module=$(/usr/bin/python3 -c 'import korvane; print(korvane.__file__)')
case $module in
  "$site"/korvane/*) ;;
  *) echo "korvane was imported from $module, not from the installed tree" >&2; exit 1 ;;
esac
/usr/bin/python3 -m pytest -p no:cacheprovider -q test_user_bench.py
