/*
 * Turns the kernel's mount table into answers about paths and drives. The system source reads the
 * table afresh on each `mounts()` call and passes the text to `parse_mountinfo`, which drops
 * pseudo file systems and decodes the escapes. `mount_holding` then picks the deepest mount
 * containing a path, and `removable_mount_holding` tests that mount against the removable roots.
 * These queries compare path text only and take the source as an argument, while the shared
 * process-wide source sits behind a mutex.
 */
#include "platform/mounts.h"

#include <blkid/blkid.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace quillmar::platform {

namespace {

// A file that cannot be opened reads as empty text, so callers see no lines instead of an error.
// The stream is copied to its end without asking for a size, because files under /proc report a
// size of 0.
std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// File system types with no device behind them ("nodev" in /proc/filesystems), plus a few
// that are always pseudo even where that file cannot be read.
std::vector<std::string> pseudo_fs_types() {
  std::vector<std::string> out = {"proc",     "sysfs",      "devtmpfs",    "devpts",    "tmpfs",
                                  "cgroup",   "cgroup2",    "securityfs",  "debugfs",   "tracefs",
                                  "pstore",   "bpf",        "mqueue",      "hugetlbfs", "configfs",
                                  "fusectl",  "autofs",     "binfmt_misc", "overlay",   "nsfs",
                                  "efivarfs", "rpc_pipefs", "ramfs"};
  std::istringstream in(read_text_file("/proc/filesystems"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("nodev", 0) != 0) continue;
    // Cuts the five letters of "nodev", then the tab after them: "nodev\tsysfs" becomes "sysfs". A
    // line with nothing after the tab ends up empty and is not added.
    std::string type = line.substr(5);
    type.erase(0, type.find_first_not_of(" \t"));
    // Network and FUSE file systems have no block device but are real drives to the user.
    if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "fuse" ||
        type == "9p" || type == "virtiofs")
      continue;
    if (!type.empty() && std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
  }
  return out;
}

// The /dev/disk/by-<kind> link whose target is the device `major:minor`.
std::optional<std::string> disk_link_name(const char* dir, unsigned major_no, unsigned minor_no) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // `stat` follows the link, so `st_rdev` is the number of the device it points to; `st_dev`
    // would be that of the file system holding the link. Dangling links are skipped.
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (major(st.st_rdev) == major_no && minor(st.st_rdev) == minor_no)
      return it->path().filename().string();
  }
  return std::nullopt;
}

std::optional<std::string> blkid_tag(const std::string& device, const char* tag) {
  // Network sources such as "server:/share" have no device node to probe, so they stop here.
  if (device.rfind("/dev/", 0) != 0) return std::nullopt;
  char* value = blkid_get_tag_value(nullptr, tag, device.c_str());
  if (!value) return std::nullopt;
  // The library hands over a malloc'ed string, so it is copied and then released with `free`, not
  // `delete`.
  std::string out(value);
  std::free(value);
  if (out.empty()) return std::nullopt;
  return out;
}

class SystemMountSource final : public MountSource {
 public:
  std::vector<MountEntry> mounts() override {
    return parse_mountinfo(read_text_file("/proc/self/mountinfo"), pseudo_types_);
  }

  std::vector<std::string> removable_roots() override {
    std::vector<std::string> roots;
    const char* user = std::getenv("USER");
    // A slash in the name would make the root point at some other, deeper folder, so such a value
    // is ignored and the general roots still apply.
    if (user && *user && std::string_view(user).find('/') == std::string_view::npos) {
      roots.push_back(std::string("/media/") + user);
      roots.push_back(std::string("/run/media/") + user);
    }
    roots.push_back("/media");
    roots.push_back("/mnt");
    return roots;
  }

  std::optional<std::string> uuid_of(const MountEntry& m) override {
    // The links are matched by device number, so this works even when the mount's source text is
    // not a /dev path; the probe by name is the fallback.
    if (auto name = disk_link_name("/dev/disk/by-uuid", m.dev_major, m.dev_minor)) return name;
    return blkid_tag(m.source, "UUID");
  }

  // Only the link name is decoded, since a label such as "MY DISK" appears there as "MY\x20DISK".
  // The probed tag is returned as the library gives it.
  std::optional<std::string> label_of(const MountEntry& m) override {
    if (auto name = disk_link_name("/dev/disk/by-label", m.dev_major, m.dev_minor))
      return unescape_hex(*name);
    return blkid_tag(m.source, "LABEL");
  }

  std::optional<int64_t> total_bytes(const std::string& mount_point) override {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // `f_blocks` counts units of `f_frsize`, not of `f_bsize`. Both are widened before
    // multiplying: 1,000,000 blocks of 4096 bytes make 4,096,000,000, too much for 32 bits.
    return static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
  }

  bool removable_device(const MountEntry& m) override {
    if (m.dev_major == 0) return false;  // no block device (network, FUSE)
    // /sys/dev/block/MAJ:MIN is the partition or the whole disk; a partition's disk is its
    // parent folder, which holds the flag.
    fs::path dev = fmt::format("/sys/dev/block/{}:{}", m.dev_major, m.dev_minor);
    std::error_code ec;
    // The ".." must stay in the path for the kernel to resolve: MAJ:MIN is a symbolic link, and
    // its parent is taken after following it, which is the disk. Normalising the text first would
    // give /sys/dev/block/removable instead.
    fs::path flag =
        fs::exists(dev / "partition", ec) ? dev / ".." / "removable" : dev / "removable";
    return read_text_file(flag.c_str()).rfind('1', 0) == 0;
  }

 private:
  std::vector<std::string> pseudo_types_ = pseudo_fs_types();
};

std::mutex g_source_mutex;
std::shared_ptr<MountSource> g_source;

}  // namespace

std::shared_ptr<MountSource> system_mount_source() {
  return std::make_shared<SystemMountSource>();
}

// The system source is built on the first call, under the lock, so two threads cannot make two.
// The returned pointer shares ownership, so a caller can go on using its source after another is
// installed.
std::shared_ptr<MountSource> mount_source() {
  std::lock_guard lock(g_source_mutex);
  if (!g_source) g_source = system_mount_source();
  return g_source;
}

// Passing null drops the current source; the next `mount_source` call then builds the system one
// again.
void set_mount_source(std::shared_ptr<MountSource> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

std::string unescape_octal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      // The first digit stops at 3 so that the value fits a byte: \377 is 3*64 + 7*8 + 7 = 255,
      // and \040 is 4*8 = 32, a space. Anything else after a backslash is kept as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string unescape_hex(const std::string& text) {
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      int h = hex(text[i + 2]), l = hex(text[i + 3]);
      // Both digits must be valid, or the backslash is copied literally. "\x2f" gives 2*16 + 15 =
      // 47, a slash.
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(const std::string& text,
                                        const std::vector<std::string>& pseudo_types) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    // id parent major:minor root mount_point options [optional...] - fstype source superopts
    auto dash = std::find(f.begin(), f.end(), "-");
    // Six fields come before the dash, at indexes 0 to 5, and optional ones may follow them, so
    // the type and source are found from the dash. Shorter lines are skipped.
    if (dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountEntry m;
    // Decoded only after the split: a space in a path is written \040, and decoding it earlier
    // would break the path into two fields.
    m.mount_point = unescape_octal(f[4]);
    m.fs_type = *(dash + 1);
    m.source = unescape_octal(*(dash + 2));
    if (std::find(pseudo_types.begin(), pseudo_types.end(), m.fs_type) != pseudo_types.end())
      continue;
    // If the numbers do not parse, the entry keeps 0:0, which `removable_device` takes as having
    // no block device.
    unsigned maj = 0, min = 0;
    if (std::sscanf(f[2].c_str(), "%u:%u", &maj, &min) == 2) {
      m.dev_major = maj;
      m.dev_minor = min;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Walks both paths side by side, so "/media/usb2" is not within "/media/usb" although the text
// begins the same. Nothing is resolved: links and ".." count as plain components.
bool path_within(const std::string& path, const std::string& base) {
  fs::path p(path), b(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // a trailing "/" gives an empty last component
    if (pi == p.end() || *pi != *bi) return false;
    ++pi;
  }
  return true;
}

std::optional<MountEntry> mount_holding(MountSource& source, const std::string& path) {
  std::optional<MountEntry> best;
  size_t best_depth = 0;
  for (auto& m : source.mounts()) {
    if (!path_within(path, m.mount_point)) continue;
    // Depth is counted in components: "/" has 1, "/mnt" 2 and "/mnt/usb" 3. All candidates contain
    // the same path, so the deepest is the most specific.
    size_t depth = std::distance(fs::path(m.mount_point).begin(), fs::path(m.mount_point).end());
    // Later mounts over the same point hide earlier ones, hence >=.
    if (!best || depth >= best_depth) {
      best = m;
      best_depth = depth;
    }
  }
  return best;
}

std::optional<MountEntry> removable_mount_holding(MountSource& source, const std::string& path) {
  auto m = mount_holding(source, path);
  if (!m) return std::nullopt;
  for (auto& root : source.removable_roots()) {
    // The mount must be strictly below the root. The reverse containment test also rules out a
    // root that differs only by a trailing slash, which the path comparison would treat as another
    // path.
    if (path_within(m->mount_point, root) && fs::path(m->mount_point) != fs::path(root) &&
        !path_within(root, m->mount_point))
      return m;
  }
  return std::nullopt;
}

// Looks at the path text alone, so it is also true for a folder there with no drive mounted on it.
bool under_removable_root(MountSource& source, const std::string& path) {
  for (auto& root : source.removable_roots())
    if (path_within(path, root)) return true;
  return false;
}

// Containment both ways means equal components, so "/mnt/usb/" matches "/mnt/usb".
bool is_mount_point(MountSource& source, const std::string& path) {
  for (auto& m : source.mounts())
    if (path_within(path, m.mount_point) && path_within(m.mount_point, path)) return true;
  return false;
}

}  // namespace quillmar::platform
