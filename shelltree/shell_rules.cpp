#include "shelltree/shell_rules.h"

#include <algorithm>
#include <set>

#include "platform/text.h"

namespace {

bool IsOneOf(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

// True when `path` is `folder` or lies inside it.
bool IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string BaseName(const std::string& path) {
  if (path == "/") return path;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TMountKind ClassifyMount(const platform::TMountEntry& mount) {
  const std::string& type = mount.FileSystem;
  if (IsOneOf(type, {"iso9660", "udf"})) return TMountKind::Optical;
  if (IsOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                     "9p", "lustre", "davfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",
                     "fuse.davfs2", "fuse.gvfsd-fuse", "fuse.curlftpfs", "autofs"})) {
    // An automount point (autofs) is where a share or a home folder appears when first
    // touched: shown, but never probed, as the probe itself would mount it.
    return TMountKind::Network;
  }
  if (IsOneOf(type, {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs",
                     "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "mqueue",
                     "hugetlbfs", "binfmt_misc", "efivarfs", "selinuxfs", "nsfs", "rpc_pipefs",
                     "nfsd", "fuse.portal", "ramfs"})) {
    return TMountKind::Pseudo;
  }
  // A memory file system is the user's only at /tmp (or wherever the admin put one for
  // files); at the runtime and device folders it holds the system's sockets and locks.
  if (IsOneOf(type, {"tmpfs", "overlay"}) &&
      (IsInside(mount.MountPoint, "/run") || IsInside(mount.MountPoint, "/dev") ||
       IsInside(mount.MountPoint, "/sys") || IsInside(mount.MountPoint, "/proc"))) {
    return TMountKind::Pseudo;
  }
  return TMountKind::Local;
}

TMountMap::TMountMap(std::vector<platform::TMountEntry> mounts) : mounts_(std::move(mounts)) {}

const platform::TMountEntry* TMountMap::MountOf(const std::string& path) const {
  const platform::TMountEntry* best = nullptr;
  for (const platform::TMountEntry& mount : mounts_) {
    if (!IsInside(path, mount.MountPoint)) continue;
    if (best == nullptr || mount.MountPoint.size() >= best->MountPoint.size()) best = &mount;
  }
  return best;
}

bool TMountMap::IsMountPoint(const std::string& path) const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [&](const platform::TMountEntry& mount) { return mount.MountPoint == path; });
}

TMountKind TMountMap::KindOf(const std::string& path) const {
  const platform::TMountEntry* mount = MountOf(path);
  return mount == nullptr ? TMountKind::Local : ClassifyMount(*mount);
}

THideReason HideReason(const THidingContext& context, const std::string& path,
                       const std::string& name, bool special) {
  if (!name.empty() && name[0] == '.') return THideReason::DotFile;
  if (special) return THideReason::Special;
  if (!platform::IsValidUtf8(name)) return THideReason::BadName;
  // A file system is judged where it begins: its top folder is left out, so nothing below it
  // is ever listed. Inside a folder the user did reach (a home folder on a memory file system,
  // say) entries are judged by their names alone.
  if (context.Mounts.IsMountPoint(path)) {
    switch (context.Mounts.KindOf(path)) {
      case TMountKind::Pseudo: return THideReason::Pseudo;
      case TMountKind::Optical: return THideReason::Optical;
      default: break;
    }
  }
  if (!context.TrashFolder.empty() && path == context.TrashFolder) return THideReason::Trash;
  if (name == "lost+found") {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (parent == "/" || context.Mounts.IsMountPoint(parent)) return THideReason::SystemFolder;
  }
  return THideReason::Shown;
}

std::vector<platform::TMountEntry> VolumeMounts(const TMountMap& mounts) {
  std::vector<platform::TMountEntry> volumes;
  std::set<std::string> seen;
  for (const platform::TMountEntry& line : mounts.Mounts()) {
    if (line.MountPoint == "/" || seen.count(line.MountPoint) != 0) continue;
    // The line in force on that point (a later mount hides an earlier one).
    const platform::TMountEntry* mount = mounts.MountOf(line.MountPoint);
    if (mount == nullptr || mount->MountPoint != line.MountPoint) continue;
    const TMountKind kind = ClassifyMount(*mount);
    if (kind != TMountKind::Local && kind != TMountKind::Network) continue;
    // A disk is a device's file system; a memory file system is no drive of the user's.
    if (kind == TMountKind::Local && mount->Source.rfind("/dev/", 0) != 0) continue;
    const bool mediaPlace = IsInside(mount->MountPoint, "/media") ||
                            IsInside(mount->MountPoint, "/run/media") ||
                            IsInside(mount->MountPoint, "/mnt");
    const bool share = kind == TMountKind::Network && mount->FileSystem != "fuse.gvfsd-fuse" &&
                       !IsInside(mount->MountPoint, "/run");
    if (!mediaPlace && !share) continue;
    if (mount->MountPoint == "/media" || mount->MountPoint == "/run/media") continue;
    // A share mounted inside a hidden or pseudo folder stays out of sight like its parent
    // (the media places lie under /run, which is itself out of sight, and are the exception).
    const std::string parent = mount->MountPoint.substr(0, std::max<size_t>(1, mount->MountPoint.find_last_of('/')));
    const TMountKind parentKind = mounts.KindOf(parent);
    const bool hidden = mount->MountPoint.find("/.") != std::string::npos ||
                        (!mediaPlace && (parentKind == TMountKind::Pseudo || parentKind == TMountKind::Optical));
    if (hidden) continue;
    seen.insert(mount->MountPoint);
    volumes.push_back(*mount);
  }
  return volumes;
}

std::vector<TShellEntry> ShellRoots(const TRootInputs& inputs) {
  std::vector<TShellEntry> roots;
  std::set<std::string> taken;
  auto add = [&](const std::string& path, const std::string& name, TShellRootKind kind, bool network) {
    if (path.empty() || !taken.insert(path).second) return;
    TShellEntry entry;
    entry.Name = name;
    entry.Path = path;
    entry.Folder = true;
    entry.Root = kind;
    entry.Network = network;
    roots.push_back(std::move(entry));
  };
  add(inputs.Home, inputs.HomeName, TShellRootKind::Home, false);
  add("/", inputs.FileSystemName, TShellRootKind::FileSystem, false);
  std::vector<platform::TMountEntry> volumes = VolumeMounts(inputs.Hiding.Mounts);
  std::stable_sort(volumes.begin(), volumes.end(), [](const auto& a, const auto& b) {
    return CompareShellNames(BaseName(a.MountPoint), BaseName(b.MountPoint)) < 0;
  });
  for (const platform::TMountEntry& volume : volumes) {
    add(volume.MountPoint, BaseName(volume.MountPoint), TShellRootKind::Volume,
        ClassifyMount(volume) == TMountKind::Network);
  }
  return roots;
}

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int CompareShellNames(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the numbers' values: skip leading zeros, then the longer run is larger.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      const int digits = a.compare(si, ei - si, b, sj, ej - sj);
      if (digits != 0) return digits < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const char ca = Fold(a[i]), cb = Fold(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  const int bytes = a.compare(b);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}
