/*
 * Builds a fake USB tree for libusb with umockdev: sysfs records and descriptor blobs make the
 * root hubs and cameras, and each camera's device node is answered by a cMockUsbDevice that
 * handles the usbfs ioctls. The tests queue bytes per endpoint with Feed; libusb submits URBs,
 * which wait in mFlying until a reap finds data for them, or until they are discarded or the
 * device is marked gone. Every ioctl handler runs under the device's mutex, so the test thread's
 * feeds and counters line up with umockdev's worker thread. Once a device is added, its node
 * answers ioctls before any add uevent announces it.
 */
#include "MockUsbBus.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cameralibrary/transport/usb/UsbDevicePath.h"

namespace CameraLibrary::Testing {

namespace {

// Root hubs report this vendor and product; the Parent test reads them back.
constexpr uint16_t kRootHubVendor = 0x1d6b;
constexpr uint16_t kRootHubProduct = 0x0002;
constexpr uint8_t kHubClass = 0x09;
constexpr uint8_t kVendorClass = 0xff;
// Every endpoint reports this packet size, and Reap uses it to decide whether a read is made of
// whole packets.
constexpr uint16_t kMaxPacketBytes = 512;

// Little-endian, low byte first, as USB descriptors store 16-bit fields.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xff));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The sysfs "descriptors" file: the device descriptor followed by its one
// configuration (one interface, alternate setting 0, the given endpoints).
std::string DescriptorsHex(uint16_t vendor, uint16_t product, uint8_t deviceClass,
                           const std::vector<cMockUsbDevice::sEndpoint>& endpoints) {
  // An 18-byte device descriptor carrying deviceClass, with the vendor, product and fixed release
  // and string fields following.
  std::vector<uint8_t> d = {18, 1, 0x00, 0x02, deviceClass, 0, 0, 64};
  PutWord(d, vendor);
  PutWord(d, product);
  PutWord(d, 0x0100);
  d.insert(d.end(), {1, 2, 3, 1});
  // The configuration's total length covers itself, one interface and 7 bytes for each endpoint: 9
  // + 9 + 4 * 7 = 46 for a camera, and 25 for a root hub with its one endpoint.
  const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 * endpoints.size());
  d.insert(d.end(), {9, 2});
  PutWord(d, total);
  d.insert(d.end(), {1, 1, 0, 0x80, 50});
  // The interface class is the hub class for hubs and the vendor class for everything else, with
  // as many endpoints as were passed.
  d.insert(d.end(), {9, 4, 0, 0, static_cast<uint8_t>(endpoints.size()),
                     deviceClass == kHubClass ? kHubClass : kVendorClass, 0, 0, 0});
  // Each endpoint gets the shared packet size; type 3 gets 1 for its final byte and every other
  // type gets 0.
  for (const auto& endpoint : endpoints) {
    d.insert(d.end(), {7, 5, endpoint.Address, endpoint.Type});
    PutWord(d, kMaxPacketBytes);
    d.push_back(endpoint.Type == 3 ? 1 : 0);
  }
  // Two lowercase hex digits per byte, the form the record's H: line takes.
  std::string hex;
  char byte[3];
  for (uint8_t b : d) {
    std::snprintf(byte, sizeof(byte), "%02x", b);
    hex += byte;
  }
  return hex;
}

// Zero-padded to three digits, as usbfs node names are: bus 1 address 3 gives "001" and "003".
std::string Three(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%03u", value);
  return text;
}

std::string DeviceRecord(const std::string& sysPath, uint8_t bus, uint8_t address,
                         const std::string& activeConfiguration, const std::string& serial,
                         const std::string& descriptorsHex) {
  // The record, in umockdev's text format, of the sysfs path, the node /dev/bus/usb/BBB/DDD, udev
  // properties and sysfs attributes; an attribute's value ends in the escaped newline a sysfs file
  // would hold.
  const std::string node = "bus/usb/" + Three(bus) + "/" + Three(address);
  std::string record =
      "P: " + sysPath + "\nN: " + node +
      "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=" + Three(bus) +
      "\nE: DEVNUM=" + Three(address) + "\nE: DEVNAME=/dev/" + node +
      "\nA: busnum=" + std::to_string(bus) + "\\n\nA: devnum=" + std::to_string(address) +
      "\\n\nA: bConfigurationValue=" + activeConfiguration +
      // sysfs shows an unconfigured device's value as an empty file.
      (activeConfiguration.empty() ? "" : "\\n") + "\nA: speed=480\\n\n";
  // Without a serial the attribute is left out entirely.
  if (!serial.empty()) {
    record += "A: serial=" + serial + "\\n\n";
  }
  record += "H: descriptors=" + descriptorsHex + "\n";
  return record;
}

}  // namespace

// ---------------------------------------------------------------- device

cMockUsbDevice::cMockUsbDevice(UMockdevTestbed* testbed, std::string sysPath, std::string devNode)
    : mTestbed(testbed),
      mHandler(umockdev_ioctl_base_new()),
      mSysPath(std::move(sysPath)),
      mDevNode(std::move(devNode)) {
  // Both callbacks get this object as user data, so the object must outlive the handler's
  // attachment; the destructor detaches before anything else.
  g_signal_connect(mHandler, "handle-ioctl", G_CALLBACK(&cMockUsbDevice::OnIoctl), this);
  g_signal_connect(mHandler, "client-connected", G_CALLBACK(&cMockUsbDevice::OnConnected), this);
  GError* error = nullptr;
  // From here, ioctls on the device node reach Handle, and opens of it reach OnConnected.
  if (!umockdev_testbed_attach_ioctl(mTestbed, mDevNode.c_str(), mHandler, &error)) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("attach_ioctl failed: " + message);
  }
}

// Detaching and disconnecting come first, so no callback can run while the URB queues are freed.
cMockUsbDevice::~cMockUsbDevice() {
  umockdev_testbed_detach_ioctl(mTestbed, mDevNode.c_str(), nullptr);
  g_signal_handlers_disconnect_by_data(mHandler, this);
  std::lock_guard<std::mutex> lock(mLock);
  // Each queued URB holds one reference on its resolved urb and one on its buffer; URBs still
  // queued when the device dies are released here.
  for (auto* queue : {&mFlying, &mDiscarded}) {
    for (const sUrb& urb : *queue) {
      g_object_unref(urb.Buffer);
      g_object_unref(urb.Urb);
    }
    queue->clear();
  }
  g_object_unref(mHandler);
}

// Each call queues one transfer for the endpoint; a read takes from the front one, and can leave a
// remainder only as Reap allows.
void cMockUsbDevice::Feed(uint8_t endpoint, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mLock);
  mInData[endpoint].push_back(std::move(bytes));
}

// While false, OUT URBs are neither recorded nor completed, so they stay in flight until
// discarded.
void cMockUsbDevice::AcceptWrites(bool accept) {
  std::lock_guard<std::mutex> lock(mLock);
  mAcceptWrites = accept;
}

// Once gone, every ioctl but a reap fails with ENODEV, and reaps drain what is in flight.
void cMockUsbDevice::Disconnect() {
  std::lock_guard<std::mutex> lock(mLock);
  mGone = true;
}

// Returns a copy, taken under the lock.
std::vector<uint8_t> cMockUsbDevice::Written() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mWritten;
}

int cMockUsbDevice::Claims() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mClaims;
}

int cMockUsbDevice::ConfigurationsSet() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mConfigurationsSet;
}

int cMockUsbDevice::Discards() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mDiscards;
}

int cMockUsbDevice::Connections() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mConnections;
}

// URBs submitted and not yet discarded or reaped.
int cMockUsbDevice::Flying() const {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<int>(mFlying.size());
}

// Counts opens of the device node: the tests see one per open of the device file, however many
// handles share it.
void cMockUsbDevice::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
  auto* device = static_cast<cMockUsbDevice*>(self);
  std::lock_guard<std::mutex> lock(device->mLock);
  ++device->mConnections;
}

gboolean cMockUsbDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<cMockUsbDevice*>(self)->Handle(client);
}

// The lock is held for the whole request, including Reap, which relies on it.
gboolean cMockUsbDevice::Handle(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard<std::mutex> lock(mLock);
  // Reaps are still allowed after removal, so in-flight URBs can be handed back with a status.
  if (mGone && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    // The capability flags are copied into the caller's 32-bit word through the resolved argument.
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(caps->data, &value, sizeof(value));
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(caps);
      return TRUE;
    }
    // Claims are counted only; no interface state is kept, so a repeated claim also succeeds.
    case USBDEVFS_CLAIMINTERFACE:
      ++mClaims;
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    // Counted, to tell whether the driver set a configuration that was already active.
    case USBDEVFS_SETCONFIGURATION:
      ++mConfigurationsSet;
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // No kernel driver is bound to any interface.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    // The URB struct and its data buffer are resolved out of the client's memory; the buffer's
    // size comes from the URB's buffer_length.
    case USBDEVFS_SUBMITURB: {
      UMockdevIoctlData* urbData =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
      UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
          urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
      // Written bytes are recorded when submitted, not when reaped, and only while writes are
      // accepted.
      if ((urb->endpoint & 0x80) == 0 && mAcceptWrites) {
        mWritten.insert(mWritten.end(), buffer->data, buffer->data + urb->buffer_length);
      }
      // Submission always succeeds at once; the transfer only completes through a later reap.
      mFlying.push_back({urbData, buffer});
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    // Matches on the URB's address in the client process; the URB moves to mDiscarded so the next
    // reap returns it as cancelled.
    case USBDEVFS_DISCARDURB: {
      const gulong address = *reinterpret_cast<gulong*>(arg->data);
      for (auto it = mFlying.begin(); it != mFlying.end(); ++it) {
        if (it->Urb->client_addr == address) {
          mDiscarded.push_back(*it);
          mFlying.erase(it);
          ++mDiscards;
          umockdev_ioctl_client_complete(client, 0, 0);
          return TRUE;
        }
      }
      // No in-flight URB has that address, for example one already reaped.
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return Reap(client, arg);
    // Logged and returned as FALSE, so any ioctl not listed here goes unanswered by this handler.
    default:
      std::fprintf(stderr, "mock USB device: unhandled ioctl 0x%lx\n", request);
      return FALSE;
  }
}

// Picks one URB to complete: a discarded one first with -ENOENT; after removal, an in-flight one
// with -ESHUTDOWN, or ENODEV once none is left; otherwise the first in-flight URB that can finish,
// or EAGAIN if none can.
gboolean cMockUsbDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  sUrb done;
  int status = 0;
  int length = 0;
  // Discards come before data, so a cancelled read is never filled.
  if (!mDiscarded.empty()) {
    done = mDiscarded.front();
    mDiscarded.pop_front();
    status = -ENOENT;
  } else if (mGone && !mFlying.empty()) {
    // What the kernel gives transfers in flight when the device goes.
    done = mFlying.front();
    mFlying.pop_front();
    status = -ESHUTDOWN;
  } else if (mGone) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  } else {
    // Scanning in submission order, so the earliest URB that can finish is chosen: two reads on
    // one endpoint complete in the order submitted.
    for (auto it = mFlying.begin(); it != mFlying.end(); ++it) {
      auto* urb = reinterpret_cast<usbdevfs_urb*>(it->Urb->data);
      if ((urb->endpoint & 0x80) == 0) {
        if (!mAcceptWrites) {
          continue;
        }
        length = urb->buffer_length;
      } else {
        auto& queue = mInData[urb->endpoint];
        if (queue.empty()) {
          continue;
        }
        std::vector<uint8_t>& bytes = queue.front();
        // A transfer larger than the read gets cut: 10 bytes into an 8-byte read copy 8.
        length = std::min(static_cast<int>(bytes.size()), urb->buffer_length);
        std::memcpy(it->Buffer->data, bytes.data(), static_cast<size_t>(length));
        // A transfer that fills a read of whole packets goes on in the next
        // read, as on the bus; a read of another length takes what fits.
        const bool wholePackets = length > 0 && urb->buffer_length % kMaxPacketBytes == 0;
        // Only a read that is a multiple of 512 bytes and fully filled keeps the rest: 1310732
        // bytes into 819200-byte reads leave 491532 for the next read; in the 8-byte case, 8 % 512
        // is not 0, so the 2 extra bytes are dropped.
        if (wholePackets && bytes.size() > static_cast<size_t>(length)) {
          bytes.erase(bytes.begin(), bytes.begin() + length);
        } else {
          queue.pop_front();
        }
      }
      done = *it;
      mFlying.erase(it);
      break;
    }
    // Nothing can complete yet.
    if (done.Urb == nullptr) {
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
      return TRUE;
    }
  }
  // The status and length are written into the client's URB through the resolved struct, so the
  // caller sees them after the reap.
  auto* urb = reinterpret_cast<usbdevfs_urb*>(done.Urb->data);
  urb->status = status;
  urb->actual_length = length;
  // The reap's argument receives the completed URB's address; the queue's two references are then
  // dropped.
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
  umockdev_ioctl_data_set_ptr(pointer, 0, done.Urb);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(pointer);
  g_object_unref(done.Buffer);
  g_object_unref(done.Urb);
  return TRUE;
}

// ---------------------------------------------------------------- bus

cMockUsbBus::cMockUsbBus() : mTestbed(umockdev_testbed_new()) {}

// The devices detach from mTestbed in their destructors, so they are destroyed before the test bed
// is released.
cMockUsbBus::~cMockUsbBus() {
  mDevices.clear();
  g_object_unref(mTestbed);
}

// The check reads LD_PRELOAD alone, so it can run before any test bed is made.
bool cMockUsbBus::Active() {
  // umockdev_in_mock_environment() only answers once a test bed exists;
  // what matters here is whether the preload library was loaded.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr;
}

// A root hub always takes address 1, configuration 1, and one endpoint of type 3 at 0x81.
void cMockUsbBus::AddRootHub(uint8_t bus, const std::string& serial) {
  const std::string sysPath = "/devices/usb" + std::to_string(bus);
  const std::string record =
      DeviceRecord(sysPath, bus, 1, "1", serial,
                   DescriptorsHex(kRootHubVendor, kRootHubProduct, kHubClass, {{0x81, 3}}));
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(mTestbed, record.c_str(), &error)) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("adding a root hub failed: " + message);
  }
}

cMockUsbDevice& cMockUsbBus::AddDevice(const sDeviceSpec& spec, bool announce) {
  // Devices sit directly below their bus's root hub in sysfs; the name
  // carries the whole port path, which is what libusb reads.
  const std::string sysPath =
      "/devices/usb" + std::to_string(spec.Bus) + "/" + std::to_string(spec.Bus) + "-" + spec.Ports;
  // The address only names the node, so the same ports with a new address give a different path,
  // as a replug does.
  const std::string devNode = "/dev/bus/usb/" + Three(spec.Bus) + "/" + Three(spec.Address);
  // The node answers before the device is announced, so an arrival can be
  // opened at once.
  mDevices.push_back(std::make_unique<cMockUsbDevice>(mTestbed, "/sys" + sysPath, devNode));
  // Vendor class 0 in the device descriptor; the interface then gets the vendor class.
  const std::string record =
      DeviceRecord(sysPath, spec.Bus, spec.Address, spec.ActiveConfiguration, spec.Serial,
                   DescriptorsHex(spec.Vendor, spec.Product, 0, spec.Endpoints));
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(mTestbed, record.c_str(), &error)) {
    const std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("adding a device failed: " + message);
  }
  // Without an add uevent the device exists for enumeration but no hot-plug arrival is seen.
  if (announce) {
    umockdev_testbed_uevent(mTestbed, ("/sys" + sysPath).c_str(), "add");
  }
  // The reference stays valid for the bus's lifetime: unique_ptr keeps the object fixed in place,
  // and no device is ever erased from mDevices.
  return *mDevices.back();
}

// Marking the device gone before the remove uevent means any reap the driver makes on removal
// already sees its in-flight URBs end; the object itself stays in mDevices.
void cMockUsbBus::RemoveDevice(cMockUsbDevice& device) {
  device.Disconnect();
  umockdev_testbed_uevent(mTestbed, device.SysPath().c_str(), "remove");
  umockdev_testbed_remove_device(mTestbed, device.SysPath().c_str());
}

// The same form the driver reports: bus 1, ports "3", address 4 gives "usb:1-3@4", then vendor and
// product as MakeDevicePath adds them.
std::string cMockUsbBus::ExpectedPath(const sDeviceSpec& spec) {
  return MakeDevicePath(
      "usb:" + std::to_string(spec.Bus) + "-" + spec.Ports + "@" + std::to_string(spec.Address),
      spec.Vendor, spec.Product);
}

}  // namespace CameraLibrary::Testing

#if defined(__SANITIZE_THREAD__)
// The mock's libraries are not built with ThreadSanitizer and GLib's locks
// (futexes) are invisible to it: umockdev's worker thread, the mocked netlink
// uevents libudev reads and GLib's main-context hand-offs are reported as
// races although they synchronise. Races between the driver's threads and
// libusb's still show: their stacks pass through none of these libraries.
extern "C" const char* __tsan_default_suppressions() {
  // One suppression per library, each on its own line.
  return "race:libumockdev.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libudev.so\n";
}
#endif
