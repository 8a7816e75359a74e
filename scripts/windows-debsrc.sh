# shellcheck shell=bash
# Sourced by the scripts that build Windows libraries from Debian's source packages: a private
# deb-src list made from this machine's own apt sources, kept under $dir/apt, and the fetching
# of a source package into $dir/src. The machine's apt configuration is never changed.
# Needs: dir (an absolute folder) set by the caller.
# shellcheck disable=SC2154
mkdir -p "$dir"/apt/{sources.list.d,lists/partial,archives/partial} "$dir/src"

apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/apt/sources.list.d"
  -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache::Archives="$dir/apt/archives"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)

# The machine's own deb822 sources, as deb-src.
fetch_lists() {
  [ -e "$dir/apt/updated" ] && return
  local found=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$dir/apt/sources.list.d/$(basename "$f")"
    found=1
  done
  if [ "$found" = 0 ]; then
    echo "$(basename "$0"): no /etc/apt/sources.list.d/*.sources to take deb-src from" >&2
    exit 1
  fi
  apt-get "${apt_options[@]}" update -qq
  touch "$dir/apt/updated"
}

# Unpacks source package $1 into $dir/src and prints its folder. A mirror may lack the newest
# version (security updates): older ones are tried in turn.
fetch_source() {
  local package=$1 version
  local existing
  existing=$(find "$dir/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -1)
  if [ -n "$existing" ]; then echo "$existing"; return; fi
  fetch_lists
  for version in $(apt-cache "${apt_options[@]}" showsrc "$package" |
    awk '/^Version:/ {print $2}' | sort -r -V); do
    if (cd "$dir/src" && apt-get "${apt_options[@]}" source -qq --download-only \
      "$package=$version" >/dev/null 2>&1); then
      (cd "$dir/src" && dpkg-source -q -x "$package"_"${version#*:}".dsc >/dev/null)
      find "$dir/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -1
      return
    fi
  done
  echo "$(basename "$0"): no version of source package $package could be fetched" >&2
  exit 1
}

