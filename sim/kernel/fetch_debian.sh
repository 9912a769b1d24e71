#!/bin/bash
# Fetches the Debian pieces of the kernel engine into a cache kept between runs: the armmp
# kernel with its modules, and the ARM builds of busybox, the flash tools, the filesystem tools
# and the libraries they need. Nothing is installed; the packages are only downloaded.
#   fetch_debian.sh [CACHE]     (default: $CAMSIM_KERNEL_CACHE or /var/cache/camsim-kernel)
set -euo pipefail

cache=${1:-${CAMSIM_KERNEL_CACHE:-/var/cache/camsim-kernel}}
packages=(
    linux-image-armmp busybox mtd-utils e2fsprogs exfatprogs pv gzip lzop
    libblkid1 libcom-err2 libext2fs2 libss2 libuuid1 liblzo2-2 libzstd1 zlib1g libiniparser1
    libselinux1 libpcre2-8-0 libssl3
)

mkdir -p "$cache/debs"
cd "$cache/debs"
# The meta package names the kernel of the day; its own package is fetched by that name.
kernel=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/.*Depends: \(linux-image-[0-9][^:]*\).*/\1/p' | head -1)
if [ -z "$kernel" ]; then
    echo "fetch_debian: no armhf kernel in the package lists (apt-get update, dpkg --add-architecture armhf)" >&2
    exit 1
fi
wanted=("$kernel")
for p in "${packages[@]}"; do
    [ "$p" = linux-image-armmp ] || wanted+=("$p")
done
missing=()
for p in "${wanted[@]}"; do
    compgen -G "${p}_*_armhf.deb" >/dev/null || missing+=("$p:armhf")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "fetch_debian: downloading ${missing[*]}"
    # apt's own user cannot write to a cache root made by root; the download runs as root.
    apt-get download -q "${missing[@]}" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true
    for p in "${missing[@]}"; do
        compgen -G "${p%:armhf}_*_armhf.deb" >/dev/null || { echo "fetch_debian: cannot download $p" >&2; exit 1; }
    done
fi
echo "$kernel" > "$cache/kernel-package"
