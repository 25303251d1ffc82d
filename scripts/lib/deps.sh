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

# What building and testing need; the window adds Qt, the integration tests ngircd, the TLS
# tests the openssl command (certificates made at test time), the API reference doxygen, the
# Debian package check dpkg-dev and file (cpack's dependency list), desktop-file-utils and man-db
# (the desktop entry and the manual page), the SASL login test InspIRCd with Atheme services.
QUORIN_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev qt6-base-dev libssl-dev)
QUORIN_TEST_PACKAGES=(ngircd inspircd atheme-services xvfb xauth locales openssl doxygen dpkg-dev file desktop-file-utils man-db)
QUORIN_DOCS_PACKAGES=(doxygen)
QUORIN_FUZZ_PACKAGES=(clang libclang-rt-dev)

# Locales that the case-folding tests exercise (Cyrillic in UTF-8 and in windows-1251, Turkish
# dotted and dotless i, a multibyte charset other than UTF-8). Tests skip a locale that is absent.
ensure_test_locales() {
  local entry name
  for entry in ru_RU:UTF-8:ru_RU.UTF-8 ru_RU:CP1251:ru_RU.CP1251 tr_TR:UTF-8:tr_TR.UTF-8 ja_JP:EUC-JP:ja_JP.EUC-JP; do
    IFS=: read -r input charset name <<<"$entry"
    # locale -a lists names normalised: lower case, no dash (ru_RU.utf8, ja_JP.eucjp)
    locale -a 2>/dev/null | tr -d '-' | grep -qix "$(tr -d '-' <<<"$name")" && continue
    localedef -i "$input" -f "$charset" "$name" 2>/dev/null || echo "note: could not generate locale $name"
  done
}
