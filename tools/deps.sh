#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Idempotent: does nothing when everything is there.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libmongoc-dev libbson-dev unixodbc-dev unixodbc odbcinst
          googletest libgtest-dev qtbase5-dev openssl python3 python3-pyodbc libdbi-perl libdbd-odbc-perl
          python3-pymongo)
# The schema editor's window test runs under a virtual X server.
packages+=(xvfb xauth x11-utils)
# The benchmarks count instructions under callgrind, and their build reads
# its client-request header.
packages+=(valgrind)
# The packages' test builds them (dpkg-shlibdeps finds their dependencies)
# and checks them with lintian.
packages+=(dpkg-dev file lintian)
# `make test` checks the format of the changed lines with git clang-format.
packages+=(clang-format)
# The fuzz targets are built by clang with libFuzzer.
packages+=(clang-14 libclang-rt-14-dev)
# PHP's odbc extension and R's RODBC are clients of the live tests.
packages+=(php-cli php-odbc r-base-core r-cran-rodbc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Go builds the test server. A Go of 1.21 or later fetches the toolchain its
# go.mod names by itself.
if ! command -v go >/dev/null 2>&1; then
  if [ -x /usr/local/go/bin/go ]; then
    echo "Go is at /usr/local/go/bin; add it to PATH" >&2
  else
    echo "Go (1.21 or later) is needed to build the test server" >&2
    exit 1
  fi
fi
