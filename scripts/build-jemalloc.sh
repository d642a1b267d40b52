#!/usr/bin/env bash
# Builds the jemalloc the shared libraries allocate with, once per version and
# set of flags, into a cache outside every build tree, and prints its install
# prefix (also written to $cache_root/jemalloc.prefix, where CMake looks when
# it is not given ORVALO_QRV_JEMALLOC_DIR).
#
# Debian's binary jemalloc cannot serve: its functions are unprefixed and it
# uses initial-exec TLS, so a library linked to it fails to dlopen. We build
# Debian's source package (upstream plus Debian's patches) instead.
set -euo pipefail

version=5.3.0
configure_flags=(--with-jemalloc-prefix=je_ --disable-initial-exec-tls --disable-cxx
                 --disable-shared "--with-version=${version}-0-g0")
# Bump when the recipe below changes in a way the flags do not show. The
# compiler flags are jemalloc's own defaults (the environment's are cleared).
recipe=1

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/orvalo-qrv"
key=$(printf '%s\n' "$version" "$recipe" "${configure_flags[@]}" | sha256sum | cut -c1-12)
prefix="$cache_root/jemalloc-$version-$key"

finish() {
  printf '%s\n' "$prefix" > "$cache_root/jemalloc.prefix.tmp.$$"
  mv -f "$cache_root/jemalloc.prefix.tmp.$$" "$cache_root/jemalloc.prefix"
  printf '%s\n' "$prefix"
  exit 0
}

mkdir -p "$cache_root"
if [[ -f "$prefix/lib/libjemalloc_pic.a" && -f "$prefix/include/jemalloc/jemalloc.h" ]]; then
  finish
fi

for tool in apt-get apt-config dpkg-source autoconf make cc; do
  command -v "$tool" >/dev/null || { echo "build-jemalloc.sh: '$tool' is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "$cache_root/jemalloc-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/build.log"
echo "build-jemalloc.sh: building jemalloc $version into $prefix" >&2

# A private deb-src list derived from the machine's own sources (same URIs,
# suites and components), so the machine's apt configuration stays untouched.
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
eval "$(apt-config shell system_list Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d)"
{
  for f in "${system_list:-}" "${system_parts%/}"/*.list; do
    if [[ -f "$f" ]]; then sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f"; fi
  done
} | sort -u > "$work/apt/sources.list"
for f in "${system_parts%/}"/*.sources; do
  [[ -f "$f" ]] || continue
  # One stanza per paragraph; keep enabled binary stanzas, as source stanzas.
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       {
         out = ""; keep = 0; disabled = 0
         n = split($0, lines, "\n")
         for (i = 1; i <= n; i++) {
           line = lines[i]
           if (line ~ /^#/) continue
           if (tolower(line) ~ /^enabled:[[:space:]]*no/) disabled = 1
           if (tolower(line) ~ /^types:/) {
             if (line ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1
             line = "Types: deb-src"
           }
           out = out line "\n"
         }
         if (keep && !disabled) printf "%s", out "\n"
       }' "$f" > "$work/apt/sources.list.d/$(basename "$f")"
done

apt_options=(-o "Dir::Etc::sourcelist=$work/apt/sources.list"
             -o "Dir::Etc::sourceparts=$work/apt/sources.list.d"
             -o "Dir::State::Lists=$work/apt/lists"
             -o "Dir::Cache=$work/apt/cache"
             -o "APT::Sandbox::User=root")
# A source list that fails (a third-party host without sources) need not stop us:
# apt-get source below says whether jemalloc's sources were found.
apt-get "${apt_options[@]}" -qq update >>"$log" 2>&1 || echo "build-jemalloc.sh: apt-get update reported errors (see below if the source download fails)" >&2
if ! (cd "$work" && apt-get "${apt_options[@]}" -qq source --only-source jemalloc >>"$log" 2>&1); then
  cat "$log" >&2
  echo "build-jemalloc.sh: could not fetch Debian's jemalloc source package" >&2
  exit 1
fi
source_dir="$work/jemalloc-$version"
if [[ ! -d "$source_dir" ]]; then
  echo "build-jemalloc.sh: Debian's jemalloc source is not version $version:" $(ls -d "$work"/jemalloc-*/) >&2
  exit 1
fi

# Debian's patches change configure.ac; regenerate configure as Debian's own
# build does (its headers are hand-written, so no autoheader).
(cd "$source_dir" && autoconf >>"$log" 2>&1) || { cat "$log" >&2; exit 1; }

mkdir -p "$work/build"
build_jobs=$(nproc)
if ! (cd "$work/build" &&
      CFLAGS= CPPFLAGS= LDFLAGS= "$source_dir/configure" --prefix="$work/install" "${configure_flags[@]}" &&
      make -j "$build_jobs" build_lib_static &&
      make install_include install_lib_static) >>"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build-jemalloc.sh: jemalloc build failed" >&2
  exit 1
fi
cp "$log" "$work/install/build.log"

# Publish atomically: a concurrent run may have finished first.
if ! mv -T "$work/install" "$prefix" 2>/dev/null; then
  [[ -f "$prefix/lib/libjemalloc_pic.a" ]] || { echo "build-jemalloc.sh: could not install into $prefix" >&2; exit 1; }
fi
finish
