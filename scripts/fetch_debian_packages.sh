#!/usr/bin/env bash
# Unpacks Debian packages of another suite or architecture into a sysroot of the project's own,
# without installing them and without touching the machine's apt configuration: a private
# sources list (the machine's own Debian archive, another suite), private state and cache.
# Packages that cannot be installed beside the host's (another version of the same library)
# come this way.
#
# Usage: fetch_debian_packages.sh SUITE ARCH SYSROOT PACKAGE...
# A PACKAGE written @NAME stands for the package that the metapackage NAME depends on first (such
# as the kernel image that linux-image-armmp names), not the metapackage itself.
# Nothing is done when SYSROOT/.complete names the same packages.
set -euo pipefail
[[ $# -ge 4 ]] || { echo "usage: $0 SUITE ARCH SYSROOT PACKAGE..." >&2; exit 2; }
suite=$1 arch=$2 sysroot=$3
shift 3
wanted="$suite $arch $*"
if [[ -f $sysroot/.complete && $(cat "$sysroot/.complete") == "$wanted" ]]; then
    exit 0
fi

# The machine's Debian archive: the first source that is not the security archive.
archive_uri() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) print $i; break } }' "$file"
    done
}
uri=$(archive_uri | head -n 1)
[[ -n $uri ]] || { echo "fetch_debian_packages.sh: no Debian archive in the apt sources" >&2; exit 1; }

apt_dir=$sysroot.apt
rm -rf "$apt_dir" "$sysroot"
mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d,debs} "$sysroot"
touch "$apt_dir/state/status"
echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
    >"$apt_dir/sources.list"
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state" -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1"
)
echo "Fetching from $suite ($arch): $*"
apt-get "${apt_options[@]}" -q update >/dev/null
packages=()
for package in "$@"; do
    if [[ $package == @* ]]; then
        meta=${package#@}
        package=$(apt-cache "${apt_options[@]}" show "$meta" | sed -n 's/^Depends: \([^ ,(|]*\).*/\1/p' | head -n 1)
        [[ -n $package ]] || { echo "fetch_debian_packages.sh: $meta names no package in $suite" >&2; exit 1; }
    fi
    packages+=("$package")
done
(cd "$apt_dir/debs" && apt-get "${apt_options[@]}" -q download "${packages[@]}" >/dev/null)
for deb in "$apt_dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
    dpkg-deb -f "$deb" Package Version Architecture | paste -sd' ' >>"$sysroot/.packages"
done
# Links the packages make absolute (such as libcrypto.so) must point into the sysroot.
find "$sysroot" -type l -lname '/*' | while read -r link; do
    ln -sfn "$sysroot$(readlink "$link")" "$link"
done
rm -rf "$apt_dir"
echo "$wanted" >"$sysroot/.complete"
