#!/usr/bin/env bash
# Installs every Debian package the lane needs to build, test and run, and the screens' npm
# packages once they exist. Idempotent: when everything is present it only checks and returns.
# Optional groups, named as arguments, add packages only some commands need:
#   fuzz  clang 16's runtime libraries, for the coverage-guided fuzz build (scripts/fuzz.sh)
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache mold zip openssl tzdata python3
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libidn2-dev libssl-dev libsqlite3-dev
  libsodium-dev libargon2-dev libhowardhinnant-date-dev
  libzip-dev zlib1g-dev libexpat1-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev
  libfmt-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 clang-format  # the test command's thread-safety build and format check
  chromium
)

for group in "$@"; do
  case "$group" in
    fuzz) packages+=(libclang-rt-16-dev) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Screens' packages, from the committed lock file. Node.js is not installed here (Debian 12's is
# 18, older than the screens' build tool accepts): it must already be on the machine.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$root/apps/lane/ui/package-lock.json" ]; then
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "install-deps: the screens need Node.js 20.19 or newer (or 22.12 or newer) with npm; node or npm is missing" >&2
    exit 1
  fi
  if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
                process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a >= 23 ? 0 : 1)'; then
    echo "install-deps: the screens need Node.js 20.19 or newer (or 22.12 or newer); this is $(node --version)" >&2
    exit 1
  fi
  if [ "$(npm --version | cut -d. -f1)" -lt 7 ]; then
    echo "install-deps: the screens need npm 7 or newer for the lock file; this is $(npm --version)" >&2
    exit 1
  fi
  (cd "$root/apps/lane/ui" && { [ -d node_modules ] && npm ls >/dev/null 2>&1 || npm ci --no-audit --no-fund; })
fi
