# Sourced by the other scripts: installs the Debian packages a step needs
# when they are missing (as root), or prints the exact line to run. Another
# install running at the same time (unattended upgrades on a fresh machine)
# holds the package manager's lock: apt waits up to 10 minutes for it.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing the Debian packages: ${missing[*]}"
    apt-get -o DPkg::Lock::Timeout=600 update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
  else
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get -o DPkg::Lock::Timeout=600 install -y ${missing[*]}" >&2
    return 1
  fi
}

# What the program and its tests need to build.
BUILD_PACKAGES=(g++ cmake make zlib1g-dev libboost-dev libhts-dev libisal-dev libdeflate-dev libgtest-dev gzip tabix time)
# What the tests need besides: 40-digit references far below a double; man,
# which reads the installed manual page; YAML, to read the Catalog metadata.
TEST_PACKAGES=(python3 python3-mpmath man-db python3-yaml)
# What the plotting command (vantro-plot) and its test need to run.
PLOT_PACKAGES=(python3 python3-numpy python3-scipy python3-matplotlib)
# What the Snakemake workflow (workflow/) and its test need besides the plots.
WORKFLOW_PACKAGES=(snakemake tabix)
# What the workflow's test on a real SLURM cluster needs (it is skipped without them).
SLURM_PACKAGES=(slurm-wlm munge)
# What the test of the HTML report needs: a headless browser and its driver.
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium)
