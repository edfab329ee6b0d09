#!/usr/bin/env bash
# Inside a mount namespace of its own (unshare -m): an overlay over the Debian 11 root ROOT in
# WORK, the source SRC and the wheel mounted into it, then the wheel installed with that
# system's own python3 and the whole Python suite run there.
#
#   SRC=SOURCE unshare -m tools/release/debian11_suite.sh ROOT WORK WHEEL
set -euo pipefail
root=$1 dir=$2 wheel=$3
mount --make-rprivate /
mkdir -p "$dir/upper" "$dir/work" "$dir/root"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
new=$dir/root
mount -t proc proc "$new/proc"
mount --rbind /sys "$new/sys"
mount --rbind /dev "$new/dev"
cp /etc/resolv.conf "$new/etc/resolv.conf"
# pip inside reaches PyPI as this machine does: through this machine's certificates.
cp /etc/ssl/certs/ca-certificates.crt "$new/etc/host-certificates.crt"
mkdir -p "$new/varsko/src" "$new/varsko/wheels"
mount --bind "$SRC" "$new/varsko/src"
mount --bind "$(dirname "$wheel")" "$new/varsko/wheels"
# The inner script is the root's own bash's, expanded there.
# shellcheck disable=SC2016
chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    PIP_CERT=/etc/host-certificates.crt PIP_DEFAULT_TIMEOUT=180 \
    OPENBLAS_NUM_THREADS="$OPENBLAS_NUM_THREADS" OMP_NUM_THREADS="$OMP_NUM_THREADS" \
    WHEEL="/varsko/wheels/$(basename "$wheel")" bash -c 'set -e
        python3 -c "import platform; print(\"Debian\", open(\"/etc/debian_version\").read().strip(), \"glibc\", platform.libc_ver()[1], \"Python\", platform.python_version())"
        python3 -m venv /varsko/venv
        /varsko/venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip
        /varsko/venv/bin/python -m pip install -q --disable-pip-version-check "$WHEEL" \
            -r /varsko/src/requirements/wheel-test.txt
        cd /varsko/src/tests && /varsko/venv/bin/python -m pytest -q -p no:cacheprovider'
