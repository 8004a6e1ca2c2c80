/*
 * Unmounts a volume and powers off its drive through blocking calls to UDisks2 on the system bus.
 * Opening a device resolves its path to a block object, looks up the drive behind it, and passes
 * both object paths with the bus reference to a session. The session's two steps then share one
 * call helper, and GLib errors from either stage become an EjectFault.
 */
#include "platform/udisks_eject.h"

#include <gio/gio.h>

#include <cstring>

namespace quillmar::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// Applies to each call separately, so the two service calls in open() can together block for up to
// 60 seconds.
constexpr int kCallTimeoutMs = 30000;

// Takes ownership of the error and frees it, so callers must not use it afterwards; null gives a
// default fault. Busy is recognised by the D-Bus error name, which exists only for errors sent by
// the remote side.
EjectFault fault_from(GError* err) {
  EjectFault f;
  if (err) {
    f.code = static_cast<uint32_t>(err->code);
    f.text = err->message;
    gchar* remote = g_dbus_error_get_remote_error(err);
    if (remote) {
      f.busy = std::strcmp(remote, "org.freedesktop.UDisks2.Error.DeviceBusy") == 0;
      g_free(remote);
    }
    g_error_free(err);
  }
  return f;
}

// Drops the reply's reference on every return path; null, the result of a failed call, is left
// alone.
struct VariantRef {
  GVariant* v = nullptr;
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

class UdisksSession final : public EjectSession {
 public:
  UdisksSession(GDBusConnection* bus, std::string block, std::string drive)
      : bus_(bus), block_(std::move(block)), drive_(std::move(drive)) {}
  ~UdisksSession() override { g_object_unref(bus_); }

  tl::expected<void, EjectFault> unmount() override {
    return call(block_, "org.freedesktop.UDisks2.Filesystem", "Unmount");
  }
  tl::expected<void, EjectFault> power_off() override {
    // An empty path means open() could not read the drive, while "/" is how UDisks2 says there is
    // none. Both count as success.
    if (drive_.empty() || drive_ == "/") return {};  // no drive object: nothing to power off
    return call(drive_, "org.freedesktop.UDisks2.Drive", "PowerOff");
  }

 private:
  tl::expected<void, EjectFault> call(const std::string& object, const char* iface,
                                      const char* method) {
    GError* err = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // The call consumes the floating parameter tuple, and the tuple consumes the builder, so
    // neither is freed here.
    VariantRef reply{g_dbus_connection_call_sync(
        bus_, kService, object.c_str(), iface, method, g_variant_new("(a{sv})", &options), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err)};
    if (!reply.v) return tl::unexpected(fault_from(err));
    return {};
  }

  GDBusConnection* bus_;
  std::string block_;
  std::string drive_;
};

class UdisksEjector final : public VolumeEjector {
 public:
  tl::expected<std::unique_ptr<EjectSession>, EjectFault> open(const std::string& device) override {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) return tl::unexpected(fault_from(err));
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(device.c_str()));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    VariantRef found{g_dbus_connection_call_sync(
        bus, kService, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
        "ResolveDevice", g_variant_new("(a{sv}a{sv})", &spec, &options), G_VARIANT_TYPE("(ao)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err)};
    if (!found.v) {
      g_object_unref(bus);
      return tl::unexpected(fault_from(err));
    }
    GVariantIter* iter = nullptr;
    const gchar* object = nullptr;
    std::string block;
    g_variant_get(found.v, "(ao)", &iter);
    // Only the first match is used. "&o" borrows the string from the reply, so it is copied while
    // that reply is still held.
    if (g_variant_iter_next(iter, "&o", &object)) block = object;
    g_variant_iter_free(iter);
    // The call can succeed with an empty list, which leaves no GLib error to convert.
    if (block.empty()) {
      g_object_unref(bus);
      return tl::unexpected(EjectFault{0, false, "no UDisks2 block device for " + device});
    }
    VariantRef drive_prop{g_dbus_connection_call_sync(
        bus, kService, block.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.UDisks2.Block", "Drive"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err)};
    std::string drive;
    if (drive_prop.v) {
      GVariant* inner = nullptr;
      g_variant_get(drive_prop.v, "(v)", &inner);
      // The type is checked first because g_variant_get_string accepts only string-like values.
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
        drive = g_variant_get_string(inner, nullptr);
      if (inner) g_variant_unref(inner);
    } else {
      // Failing to read the drive is not fatal: the volume can still be unmounted, and power_off()
      // then does nothing.
      g_clear_error(&err);
    }
    // The session now owns the bus reference and releases it in its destructor; the failing
    // returns above release it themselves.
    return std::make_unique<UdisksSession>(bus, block, drive);
  }
};

}  // namespace

std::shared_ptr<VolumeEjector> udisks_ejector() {
  return std::make_shared<UdisksEjector>();
}

}  // namespace quillmar::platform
