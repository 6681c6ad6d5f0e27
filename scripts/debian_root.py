"""Debian roots for the stages that test on other Debian releases or other
architectures: made once with debootstrap, packed as a zstd tarball kept
outside the clone, restored in seconds on later runs, and commands run
inside them in namespaces of their own.

    from debian_root import skip_reason, prepare

    reason = skip_reason()              # None when roots can be made here
    if reason:
        print(f"sid stage skipped: {reason}")
    root = prepare("sid", "amd64", ["python3.14-dev", "g++"], folder, log)
    root.versions["python3.14"]         # what the archive served, by package
    root.run(["python3.14", "-V"], log, capture=True, timeout=600,
             binds=[clone], cwd=clone)

prepare(suite, arch, packages, folder, log, variant="minbase", cache=None,
        personality=None, mirror=None) -> Root
    The root for suite and arch with packages installed (with apt-get
    --no-install-recommends; ca-certificates always), unpacked afresh into
    folder. The packed root is looked up in cache (default
    $PLOTVANE_ROOT_CACHE or /var/cache/plotvane-roots) under a key made of
    suite, arch, variant and the sorted package list; when it is not there,
    the root is made and packed first (one maker at a time per key). An
    arch that this machine cannot run natively (anything but its own, and
    i386 on amd64) is made with debootstrap --foreign and its second stage
    run inside, which needs a binfmt handler (qemu-user-static) registered
    with the F flag. personality "linux32" runs every command of the root
    under that personality (i386 on a 64-bit kernel: uname and the wheel
    tags then say i686). extracted=True makes a root of another
    architecture without running anything inside it: debootstrap --foreign
    downloads the packages and their dependencies, and each is unpacked with
    dpkg-deb on the host, its maintainer scripts never run. Such a root
    holds programs and libraries to run under emulation (nothing in it is
    configured, and it has no CA certificates) and is made in a minute or
    two where a second stage under emulation takes many.

Root.run(command, log, capture=False, timeout=None, binds=(), cwd=None,
         env=None) -> str
    Runs command inside the root in new mount and PID namespaces (unshare
    --mount --pid --fork --kill-child), with /dev, /sys and a fresh /proc,
    each path in binds mounted at the same path inside, the host's DNS
    settings and CA certificates copied in, and a plain environment (PATH,
    HOME, LANG, the proxy variables, the CA bundle variables, then env).
    The command is the namespace's PID 1, which ignores SIGTERM: the time
    limit kills it with SIGKILL. Output goes to log as stage_support.run
    does; raises stage_support.Failed when the command fails or runs out of
    time.

Root.host_path(path) -> Path
    Where a path inside the root is on the host.

skip_reason() -> Optional[str]
    Why no root can be made on this machine (not root; no unshare), or None.

ensure_host_tools(log)
    Installs debootstrap and zstd with apt-get when they are missing.
"""

import fcntl
import hashlib
import os
import platform
import shutil
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Sequence

from stage_support import Failed, run

DEFAULT_CACHE = "/var/cache/plotvane-roots"
DEFAULT_MIRROR = "http://deb.debian.org/debian"
APT_LOCK = ["-o", "DPkg::Lock::Timeout=900"]
# Installed into every root: pip and git inside need the CA bundle.
ALWAYS = ("ca-certificates",)
PASSED_THROUGH = ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                  "PIP_DEFAULT_TIMEOUT", "PIP_DISABLE_PIP_VERSION_CHECK")
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PLAIN_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The architectures that an x86-64 kernel runs without emulation.
NATIVE = {"x86_64": {"amd64", "i386"}, "aarch64": {"arm64", "armhf", "armel"}}
HOST_CERTIFICATES = Path("/usr/local/share/ca-certificates")


def skip_reason() -> Optional[str]:
    """Why roots cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "needs root (debootstrap, chroot and mount namespaces)"
    if shutil.which("unshare") is None:
        return "needs unshare (util-linux)"
    return None


def ensure_host_tools(log: Path) -> None:
    """debootstrap and zstd on the host, installed with apt-get if missing."""
    missing = [package for package, program in (("debootstrap", "debootstrap"), ("zstd", "zstd"))
               if shutil.which(program) is None and not Path("/usr/sbin", program).exists()]
    if missing:
        run(["apt-get", *APT_LOCK, "update"], log)
        run(["apt-get", *APT_LOCK, "-y", "install", *missing], log)


def cache_key(suite: str, arch: str, variant: str, packages: Iterable[str]) -> str:
    """The packed root's file stem: readable parts and a digest of the packages."""
    wanted = sorted(set(packages) | set(ALWAYS))
    digest = hashlib.sha256("\n".join([suite, arch, variant] + wanted).encode()).hexdigest()[:12]
    return f"{suite}-{arch}-{variant}-{digest}"


def native(arch: str) -> bool:
    return arch in NATIVE.get(platform.machine(), set())


@dataclass
class Root:
    path: Path
    suite: str
    arch: str
    personality: Optional[str] = None
    versions: Dict[str, str] = field(default_factory=dict)

    def host_path(self, path) -> Path:
        return self.path / str(path).lstrip("/")

    def command(self, command: Sequence, binds: Iterable = (), cwd=None, env: Optional[Dict] = None) -> List[str]:
        """The host command line that runs command inside the root."""
        variables = {"PATH": PLAIN_PATH, "HOME": "/root", "LANG": "C.UTF-8", "SSL_CERT_FILE": BUNDLE,
                     "PIP_CERT": BUNDLE, "REQUESTS_CA_BUNDLE": BUNDLE}
        variables.update({name: os.environ[name] for name in PASSED_THROUGH if name in os.environ})
        variables.update({key: str(value) for key, value in (env or {}).items()})
        mounts = [f"mount --rbind /dev {quoted(self.host_path('/dev'))}",
                  f"mount --rbind /sys {quoted(self.host_path('/sys'))}"]
        for bound in binds:
            target = self.host_path(bound)
            mounts.append(f"mkdir -p {quoted(target)} && mount --bind {quoted(bound)} {quoted(target)}")
        inner = ["/usr/bin/env", "-i", *(f"{key}={value}" for key, value in variables.items())]
        if cwd is not None:
            inner += ["/bin/sh", "-c", 'cd "$0" && exec "$@"', str(cwd)]
        inner += [str(part) for part in command]
        script = " && ".join(mounts + ["exec chroot " + quoted(self.path) + " " + " ".join(map(quoted, inner))])
        line = ["unshare", "--mount", "--pid", "--fork", "--kill-child",
                f"--mount-proc={self.host_path('/proc')}", "/bin/sh", "-c", script]
        return ([self.personality] if self.personality else []) + line

    def run(self, command: Sequence, log: Path, capture: bool = False, timeout: Optional[float] = None,
            binds: Iterable = (), cwd=None, env: Optional[Dict] = None) -> str:
        """Runs command inside the root; see the module's description."""
        line = self.command(command, binds, cwd, env)
        if timeout is not None:
            # In the caller's process group, so that stopping the group stops
            # it; unshare's --kill-child then ends everything inside.
            line = ["timeout", "--foreground", "-s", "KILL", str(int(timeout)), *line]
        return run(line, log, capture=capture)

    def refresh_host_files(self) -> None:
        """The host's DNS settings and CA certificates, copied in."""
        etc = self.host_path("/etc")
        resolv = etc / "resolv.conf"
        if resolv.is_symlink() or resolv.exists():
            resolv.unlink()
        shutil.copy2("/etc/resolv.conf", resolv)
        if HOST_CERTIFICATES.is_dir():
            target = self.host_path(HOST_CERTIFICATES)
            target.mkdir(parents=True, exist_ok=True)
            for certificate in HOST_CERTIFICATES.glob("*.crt"):
                shutil.copy2(certificate, target / certificate.name)

    def update_certificates(self, log: Path) -> None:
        if shutil.which("update-ca-certificates", path=str(self.host_path("/usr/sbin"))):
            self.run(["update-ca-certificates"], log)


def read_versions(manifest: Path) -> Dict[str, str]:
    versions = {}
    for line in manifest.read_text().splitlines():
        name, _, version = line.partition("\t")
        versions[name.split(":")[0]] = version
    return versions


def quoted(word) -> str:
    text = str(word)
    return "'" + text.replace("'", "'\\''") + "'"


def make(suite: str, arch: str, packages: List[str], variant: str, making: Path, log: Path,
         personality: Optional[str], mirror: str) -> Root:
    """A new root in the folder making, with packages installed."""
    shutil.rmtree(making, ignore_errors=True)
    making.mkdir(parents=True)
    foreign = [] if native(arch) else ["--foreign"]
    run(["debootstrap", f"--variant={variant}", f"--arch={arch}", *foreign, suite, making, mirror], log)
    root = Root(making, suite, arch, personality)
    root.refresh_host_files()
    if foreign:
        root.run(["/debootstrap/debootstrap", "--second-stage"], log)
        root.refresh_host_files()
    env = {"DEBIAN_FRONTEND": "noninteractive"}
    # A mirror that serves a snapshot has a Release file past its Valid-Until.
    root.run(["apt-get", "-o", "Acquire::Check-Valid-Until=false", "update"], log, env=env)
    root.run(["apt-get", "-y", "install", "--no-install-recommends", *ALWAYS], log, env=env)
    root.update_certificates(log)
    root.run(["apt-get", "-y", "install", "--no-install-recommends", *packages], log, env=env)
    root.run(["apt-get", "clean"], log)
    return root


def extract(suite: str, arch: str, packages: List[str], variant: str, making: Path, log: Path,
            personality: Optional[str], mirror: str) -> Root:
    """A new root in the folder making, its packages unpacked on the host."""
    shutil.rmtree(making, ignore_errors=True)
    making.mkdir(parents=True)
    included = [f"--include={','.join(packages)}"] if packages else []
    run(["debootstrap", f"--variant={variant}", f"--arch={arch}", "--foreign", *included, suite, making, mirror],
        log)
    listed = []
    for package in sorted((making / "var" / "cache" / "apt" / "archives").glob("*.deb")):
        run(["dpkg-deb", "-x", package, making], log)
        listed.append(run(["dpkg-deb", "-f", package, "Package", "Version"], log, capture=True))
        package.unlink()
    link_alternatives(making)
    shutil.rmtree(making / "debootstrap", ignore_errors=True)
    (making / EXTRACTED_MANIFEST).write_text("".join(
        "\t".join(line.partition(": ")[2] for line in fields.splitlines()) + "\n" for fields in listed))
    return Root(making, suite, arch, personality)


# Where an extracted root lists its packages, since its dpkg database does not.
EXTRACTED_MANIFEST = "extracted-packages"


def link_alternatives(folder: Path) -> None:
    """The links that the BLAS and LAPACK packages' scripts would make with
    update-alternatives: libblas.so.3 and liblapack.so.3 in the library
    folder, pointing at the implementation in its blas/ and lapack/ folder."""
    for library in folder.glob("usr/lib/*/*/lib*.so.3"):
        if library.parent.name in ("blas", "lapack"):
            link = library.parent.parent / library.name
            if not link.exists():
                link.symlink_to(Path(library.parent.name) / library.name)


def pack(folder: Path, archive: Path, log: Path) -> None:
    partial = archive.with_name(archive.name + ".part")
    run(["bash", "-c", f"set -o pipefail; tar -C {quoted(folder)} --numeric-owner -cf - . | "
                       f"zstd -q -f -T4 -3 -o {quoted(partial)}"], log)
    partial.replace(archive)


def unpack(archive: Path, folder: Path, log: Path) -> None:
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    run(["bash", "-c", f"set -o pipefail; zstd -q -T4 -dc {quoted(archive)} | "
                       f"tar -C {quoted(folder)} --numeric-owner -xf -"], log)


def prepare(suite: str, arch: str, packages: Sequence[str], folder: Path, log: Path, variant: str = "minbase",
            cache: Optional[Path] = None, personality: Optional[str] = None,
            mirror: Optional[str] = None, extracted: bool = False) -> Root:
    """The root unpacked afresh into folder, made and packed first when the
    cache has none; see the module's description."""
    cache = Path(cache or os.environ.get("PLOTVANE_ROOT_CACHE") or DEFAULT_CACHE)
    cache.mkdir(parents=True, exist_ok=True)
    key = cache_key(suite, arch, variant + ("-extracted" if extracted else ""), packages)
    archive = cache / f"{key}.tar.zst"
    manifest = cache / f"{key}.versions"
    folder = Path(folder)
    with (cache / f"{key}.lock").open("w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not archive.exists() or not manifest.exists():
            ensure_host_tools(log)
            making = cache / f"{key}.making"
            maker = extract if extracted else make
            made = maker(suite, arch, sorted(packages), variant, making, log, personality,
                         mirror or os.environ.get("PLOTVANE_DEBIAN_MIRROR") or DEFAULT_MIRROR)
            if extracted:
                listed = (making / EXTRACTED_MANIFEST).read_text()
            else:
                listed = made.run(["dpkg-query", "-W", "-f", "${Package}\t${Version}\n"], log, capture=True)
            pack(making, archive, log)
            manifest.write_text(listed)
            shutil.rmtree(making, ignore_errors=True)
    unpack(archive, folder, log)
    root = Root(folder, suite, arch, personality, read_versions(manifest))
    root.refresh_host_files()
    if not extracted:
        root.update_certificates(log)
    return root


def remove(root: Root) -> None:
    """Deletes an unpacked root (nothing is mounted in it once its commands end)."""
    try:
        shutil.rmtree(root.path)
    except OSError as error:
        raise Failed(f"could not remove the root at {root.path}: {error}") from error


__all__ = ["Root", "prepare", "skip_reason", "ensure_host_tools", "cache_key", "remove", "DEFAULT_CACHE"]
