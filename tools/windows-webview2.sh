#!/usr/bin/env bash
# Fetches the WebView2 SDK (the NuGet package Microsoft.Web.WebView2: the
# header WebView2.h and WebView2Loader.dll) at a pinned version with the
# machine's own NuGet client, and checks the package's SHA-512 against the
# one pinned here. Kept outside the clone, like the other Windows libraries:
#   $KORVANI_WIN_DEPS_CACHE/webview2-<version>/sdk
#   $KORVANI_WIN_DEPS_CACHE/webview2-current  -> the last one fetched or reused
# The last line printed is the SDK's folder (holding build/native/...).
set -euo pipefail
cd "$(dirname "$0")/.."

version=1.0.4314.35
sha512=70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433

cache=${KORVANI_WIN_DEPS_CACHE:-/var/cache/korvani-dock/win-deps}
dest=$cache/webview2-$version
if [ -f "$dest/done" ]; then
  ln -sfn "webview2-$version" "$cache/webview2-current"
  echo "$dest/sdk"
  exit 0
fi
# The carrier project targets the framework of the SDK that restores it, so
# that any SDK from 8.0 on can.
sdk_major=$(dotnet --version 2>/dev/null | cut -d. -f1 || true)
if ! command -v dotnet >/dev/null || ! [[ $sdk_major =~ ^[0-9]+$ ]] || [ "$sdk_major" -lt 8 ]; then
  cat >&2 <<'MSG'
The WebView2 SDK comes from NuGet, and this machine has no NuGet client
(or one older than 8.0).
Install the .NET SDK 8.0 or newer (Debian: the package dotnet-sdk-8.0 or a
later one from Microsoft's package feed, or the dotnet-install script), so
that the command `dotnet` exists and `dotnet --version` says 8 or more, then
run this again.
MSG
  exit 1
fi

echo "fetching the WebView2 SDK $version ..." >&2
rm -rf "$dest"
mkdir -p "$cache"
work=$(mktemp -d "$cache/.fetch-webview2.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp tools/webview2-sdk/webview2-sdk.csproj "$work/"
# Its own package folder: neither a package the user's NuGet cache holds nor
# one left from an earlier run is taken without the check below.
if ! timeout 600 dotnet restore "$work/webview2-sdk.csproj" -p:WebView2Version="$version" -p:CarrierFramework="net$sdk_major.0" \
  --packages "$work/packages" >"$work/restore.log" 2>&1; then
  cat "$work/restore.log" >&2
  echo "dotnet restore could not fetch Microsoft.Web.WebView2 $version" >&2
  exit 1
fi
pkg=$work/packages/microsoft.web.webview2/$version
got=$(sha512sum "$pkg/microsoft.web.webview2.$version.nupkg" | cut -d' ' -f1)
if [ "$got" != "$sha512" ]; then
  echo "Microsoft.Web.WebView2 $version has SHA-512 $got, not the pinned $sha512: refused" >&2
  exit 1
fi
mkdir -p "$dest"
mv "$pkg" "$dest/sdk"
touch "$dest/done"
ln -sfn "webview2-$version" "$cache/webview2-current"
echo "WebView2 SDK $version in $dest" >&2
echo "$dest/sdk"
