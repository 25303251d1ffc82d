# Sourced by the scripts: installs the Debian packages they need when some are missing.
# Usage: ensure_packages PKG...

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and testing need; the window adds Qt, the integration tests ngircd.
QUORIN_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev qt6-base-dev)
QUORIN_TEST_PACKAGES=(ngircd xvfb xauth)
QUORIN_FUZZ_PACKAGES=(clang libclang-rt-dev)
