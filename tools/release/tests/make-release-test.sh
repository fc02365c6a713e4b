#!/usr/bin/env bash
# Runs tools/release/make-release --skip-build on an already built tree (the
# one CTest runs in) with a throwaway key pair, then checks what it made: the
# Debian package's contents, the tarball's layout, the signature and the
# manifest the updater reads. Usage: make-release-test.sh BUILD_DIR
set -euo pipefail

build_dir=$(cd "$1" && pwd)
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/make-release"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

minisign -G -W -p "$tmp/key.pub" -s "$tmp/key.sec" >/dev/null
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.sec" >/dev/null

common=(--skip-build --build-dir "$build_dir" --service-url https://svc.example.com)

# Refusals: each must fail before producing anything.
refusals=(
  "mismatched key pair|--minisign-key $tmp/other.sec --minisign-pubkey $tmp/key.pub"
  "plain-http download|--minisign-key $tmp/key.sec --minisign-pubkey $tmp/key.pub --download-base-url http://dl.example.com"
  "missing secret key|--minisign-key $tmp/none.sec --minisign-pubkey $tmp/key.pub"
)
for case in "${refusals[@]}"; do
  name=${case%%|*}
  read -r -a args <<<"${case#*|}"
  if "$script" "${common[@]}" "${args[@]}" --out "$tmp/refused" >"$tmp/refusal.log" 2>&1; then
    fail "$name: accepted"
  elif [[ -e "$tmp/refused/latest-linux.json" ]]; then
    fail "$name: wrote a manifest"
  fi
done

notes=$'Faster sync.\nFixes "quoted" notes & more.'
"$script" "${common[@]}" --minisign-key "$tmp/key.sec" --minisign-pubkey "$tmp/key.pub" \
  --download-base-url https://dl.example.com/releases/ --notes "$notes" --out "$tmp/out" \
  >"$tmp/run.log" 2>&1 || {
  cat "$tmp/run.log" >&2
  echo "FAIL: make-release failed" >&2
  exit 1
}
if grep -q -F "$(sed -n 2p "$tmp/key.sec")" "$tmp/run.log"; then
  fail "the secret key appears in the output"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
out="$tmp/out"
tarball="tallyden-$version-linux-x86_64.tar.gz"

# Debian package.
debs=("$out"/tallyden_"$version"_*.deb)
if [[ ! -f "${debs[0]}" ]]; then
  fail "no .deb in $(ls "$out")"
else
  listing=$(dpkg-deb -c "${debs[0]}" | awk '{print $6}')
  for path in ./usr/bin/tallyden \
    ./usr/share/applications/com.tallyden.desktop.desktop \
    ./usr/share/icons/hicolor/48x48/apps/com.tallyden.desktop.png \
    ./usr/share/icons/hicolor/256x256/apps/com.tallyden.desktop.png \
    ./usr/share/icons/hicolor/scalable/apps/com.tallyden.desktop.svg \
    ./usr/share/metainfo/com.tallyden.desktop.metainfo.xml; do
    grep -qx -F "$path" <<<"$listing" || fail "the .deb lacks $path"
  done
  [[ "$(dpkg-deb -f "${debs[0]}" Package)" == tallyden ]] || fail "package name"
  [[ "$(dpkg-deb -f "${debs[0]}" Version)" == "$version" ]] || fail "package version"
  # libgtk-3-0 found by the scan; the others named because they are opened at run time.
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  for package in libgtk-3-0 libpulse0 libarchive13 libgcrypt20 libsecret-1-0 libwayland-client0 \
    libgtk-layer-shell0; do
    grep -q "$package" <<<"$depends" || fail "Depends lacks $package: $depends"
  done
  recommends=$(dpkg-deb -f "${debs[0]}" Recommends)
  grep -q "gnome-keyring" <<<"$recommends" || fail "Recommends lacks a keyring: $recommends"
  dpkg-deb -x "${debs[0]}" "$tmp/deb"
  file "$tmp/deb/usr/bin/tallyden" | grep -q 'not stripped' && fail "the packaged program is not stripped"
  grep -q "<release version=\"$version\"" "$tmp/deb/usr/share/metainfo/com.tallyden.desktop.metainfo.xml" ||
    fail "the metainfo does not name version $version"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$tmp/deb/usr/share/metainfo/com.tallyden.desktop.metainfo.xml" \
      >"$tmp/appstream.log" 2>&1 || fail "the metainfo does not validate: $(cat "$tmp/appstream.log")"
  fi
fi

# Tarball: one version folder with the executable at its top.
if [[ ! -f "$out/$tarball" ]]; then
  fail "no $tarball"
else
  tops=$(tar -tzf "$out/$tarball" | cut -d/ -f1 | sort -u)
  [[ "$tops" == "tallyden-$version" ]] || fail "tarball top level: $tops"
  tar -xzf "$out/$tarball" -C "$tmp"
  [[ -x "$tmp/tallyden-$version/tallyden" ]] || fail "no executable tallyden-$version/tallyden"
  file "$tmp/tallyden-$version/tallyden" | grep -q 'not stripped' && fail "the tarball's program is not stripped"
  minisign -V -q -p "$tmp/key.pub" -m "$out/$tarball" -x "$out/$tarball.minisig" ||
    fail "the signature does not verify"
  minisign -V -q -p "$tmp/other.pub" -m "$out/$tarball" -x "$out/$tarball.minisig" 2>/dev/null &&
    fail "the signature verifies with a foreign key"
  # The updater takes a signature only for the file and version it names.
  [[ "$(sed -n 3p "$out/$tarball.minisig")" == "trusted comment: $tarball $version" ]] ||
    fail "the tarball's trusted comment: $(sed -n 3p "$out/$tarball.minisig")"
fi

# Manifest.
manifest="$out/latest-linux.json"
if ! jq -e . "$manifest" >/dev/null 2>&1; then
  fail "latest-linux.json is not JSON"
else
  [[ "$(jq -r .version "$manifest")" == "$version" ]] || fail "manifest version"
  [[ "$(jq -r .notes "$manifest")" == "$notes" ]] || fail "manifest notes"
  jq -r .pub_date "$manifest" | grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' ||
    fail "pub_date is not RFC 3339"
  [[ "$(jq -r '.platforms."linux-x86_64-tarball".url' "$manifest")" == "https://dl.example.com/releases/$tarball" ]] ||
    fail "manifest url"
  jq -r '.platforms."linux-x86_64-tarball".signature' "$manifest" | base64 -d >"$tmp/from-manifest.minisig"
  cmp -s "$tmp/from-manifest.minisig" "$out/$tarball.minisig" || fail "manifest signature differs from the .minisig"
  minisign -V -q -p "$tmp/key.pub" -m "$manifest" -x "$manifest.minisig" ||
    fail "the manifest's signature does not verify"
  [[ "$(sed -n 3p "$manifest.minisig")" == "trusted comment: latest-linux.json $version" ]] ||
    fail "the manifest's trusted comment: $(sed -n 3p "$manifest.minisig")"
fi

# Only what the updater reads.
"$script" "${common[@]}" --minisign-key "$tmp/key.sec" --minisign-pubkey "$tmp/key.pub" \
  --update-only --out "$tmp/update-only" >"$tmp/update-only.log" 2>&1 || {
  cat "$tmp/update-only.log" >&2
  fail "make-release --update-only failed"
}
made=$(cd "$tmp/update-only" && LC_ALL=C ls | tr '\n' ' ')
[[ "$made" == "latest-linux.json latest-linux.json.minisig $tarball $tarball.minisig " ]] ||
  fail "--update-only made: $made"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "make-release: all checks passed"
