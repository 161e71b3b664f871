/*
 * Finds the optical drives and keeps them in one process-wide list whose entries point at
 * separately owned handle records. A start must set the transport first; for pass-through, the
 * first CDC_OpenDrives then probes the devices with INQUIRY and passes the accepted ones to
 * CDC_AddDrive, and the last CDC_ReleaseDrives closes them again. The functions that read or
 * change the lists share one recursive lock, since several call one another. Copied entries carry
 * raw handle pointers, which are good only until that last release or a shutdown.
 */
#include "drive_commands/drive_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drive_commands/aspi_transport.h"
#include "drive_commands/cdc_device.h"
#include "drive_commands/driver_transport.h"
#include "drive_commands/sg_transport.h"
#include "drive_commands/simulated_drive.h"

namespace {

constexpr const char* kUnknownDrive = "Unknown CD-ROM Driver";

// Numbers of the /dev entries named prefix + digits, ascending.
std::vector<int> DeviceNumbers(const char* prefix)
{
    std::vector<int> numbers;
    DIR* dir = ::opendir("/dev");
    if (dir == nullptr) return numbers;
    size_t length = std::strlen(prefix);
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix, length) != 0 || name[length] == 0) continue;
        const char* digits = name + length;
        // Only pure digits pass, so sr0 counts and sr0a does not; the limit of six digits keeps
        // atoi within int.
        if (std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 6) continue;
        numbers.push_back(std::atoi(digits));
    }
    ::closedir(dir);
    // readdir promises no order; sorting as numbers puts sr2 before sr10.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A generic SCSI node whose unit also has a block device is reached
// through that block device (its sr node) already.
bool SgHasBlockDevice(int number)
{
    std::string path = "/sys/class/scsi_generic/sg" + std::to_string(number) + "/device/block";
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Fills an entry from INQUIRY over the given device; returns the
// peripheral device type, or -1 when the INQUIRY failed.
int InquireDevice(CdcDevice& device, _CDC_CDROM_INFO* info)
{
    uint8_t reply[256] = {};
    uint8_t sense[kCdcSenseLength];
    const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
    _CDC_REQUEST request = CDC_MakeRequest(cdb, 6, kCdcDataIn, reply, sizeof reply, sense);
    int type = -1;
    // CDC_MakeRequest zeroed the sense area, so a nonzero byte 2 belongs to this command. Either
    // failure leaves type at -1 but still gives the drive a name.
    if (!device.Execute(request) || sense[2] != 0) {
        std::memset(reply + 8, 0, 24);
        std::memcpy(reply + 8, kUnknownDrive, std::strlen(kUnknownDrive));
    } else {
        // The low five bits hold the device type: 0x05 is a CD/DVD unit.
        type = reply[0] & 0x1F;
    }
    // The clearing must come before the name is copied in. Bytes 8 to 31 of the reply are the
    // vendor and product text, 24 characters, so the zero at index 24 ends the string.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->name, reply + 8, 24);
    info->name[24] = 0;
    info->maxTransfer = std::min(device.MaxTransfer(), kCdcDefaultMaxTransfer);
    return type;
}

// " (sr0)" after the INQUIRY text, where Windows showed the drive letter.
void AppendDeviceName(_CDC_CDROM_INFO* info, const std::string& shown)
{
    std::string suffix = " (" + shown + ")";
    size_t used = std::strlen(info->name);
    // One byte is kept for the terminator: a 24-character name leaves 39 of the 64, and a longer
    // suffix is cut.
    size_t room = sizeof info->name - 1 - used;
    std::memcpy(info->name + used, suffix.data(), std::min(room, suffix.size()));
    info->name[sizeof info->name - 1] = 0;
}

std::string ShownSimName(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the base.
    std::string base = path.substr(path.find_last_of('/') + 1);
    size_t dot = base.find_last_of('.');
    // drive.v2.json is shown as drive.v2, while .json keeps its name because its only dot comes
    // first.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::vector<std::string> SimulatedDrivePaths()
{
    std::vector<std::string> paths;
    const char* value = std::getenv(kSimDrivesVariable);
    if (value == nullptr) return paths;
    std::string list = value;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // Empty pieces are dropped, so a::b gives a and b.
        if (end > start) paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

void AddPassThrough(std::unique_ptr<CdcDevice> device, const std::string& path, const std::string& shown)
{
    CdcFoundDrive found;
    InquireDevice(*device, &found.info);
    // The INQUIRY above must run before this move, which leaves device empty.
    found.device = std::move(device);
    found.path = path;
    AppendDeviceName(&found.info, shown);
    CDC_AddDrive(kCdcTransportPassThrough, std::move(found));
}

void EnumeratePassThrough()
{
    std::vector<std::string> simulated = SimulatedDrivePaths();
    // Tests the names, not the opened drives: if none of them opens, the list stays empty and real
    // devices are still not probed.
    if (!simulated.empty()) {
        // Simulated drives stand in for the machine's drives altogether, so
        // a test run never touches real hardware.
        for (const std::string& path : simulated) {
            std::unique_ptr<CdcDevice> device = OrvelOpenSimulatedDrive(path);
            if (device) AddPassThrough(std::move(device), path, ShownSimName(path));
        }
        return;
    }
    for (int number : DeviceNumbers("sr")) {
        CdcFoundDrive found;
        std::string path = "/dev/sr" + std::to_string(number);
        // An sr node is kept even when its INQUIRY fails, under the fallback name, because
        // CDC_Inquiry ignores the type.
        if (CDC_Inquiry(path, &found)) {
            AppendDeviceName(&found.info, "sr" + std::to_string(number));
            CDC_AddDrive(kCdcTransportPassThrough, std::move(found));
        }
    }
    for (int number : DeviceNumbers("sg")) {
        if (SgHasBlockDevice(number)) continue;
        std::string path = "/dev/sg" + std::to_string(number);
        std::unique_ptr<SgDevice> device = SgDevice::Open(path);
        if (!device) continue;
        CdcFoundDrive found;
        // Generic nodes also serve disks and tapes: only CD/DVD units count.
        if (InquireDevice(*device, &found.info) != 5) continue;
        found.device = std::move(device);
        found.path = path;
        AppendDeviceName(&found.info, "sg" + std::to_string(number));
        CDC_AddDrive(kCdcTransportPassThrough, std::move(found));
    }
}

// The layer's state for the pass-through transport, with no list open.
void ReadyPassThrough(CdcLayerState& layer)
{
    layer.platform = 1;
    layer.legacy = 0;
    layer.aspi = nullptr;
    layer.controlSource = nullptr;
    layer.ready = 256;
    layer.openCount = 0;
}

}  // namespace

CdcLayerState& CDC_Layer()
{
    // Built at the first call. Until a start runs, legacy is 1, so CDC_OpenDrives and
    // CDC_ReleaseDrives return without effect.
    static CdcLayerState state;
    return state;
}

uint32_t CDC_Initialize()
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    // A second start while users hold the list would lose their handles.
    if (layer.ready != 0) CDC_Shutdown();
    ReadyPassThrough(layer);
    // This counts as an open: openCount is 1 on return, so the drives stay listed until a matching
    // release.
    CDC_OpenDrives();
    return 256;
}

uint32_t CDC_Start()
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    if (layer.ready == 0) ReadyPassThrough(layer);
    return layer.ready;
}

uint32_t CDC_InitializeLegacy(const CdcLegacyTransport& transport, std::string* message)
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    if (layer.ready != 0) CDC_Shutdown();
    // Must be set before CDC_OpenControlDevice, which refuses while legacy is 0.
    layer.legacy = 1;
    layer.platform = transport.aspi != nullptr ? 0 : 1;
    layer.aspi = transport.aspi;
    layer.controlSource = transport.control;
    std::vector<CdcFoundDrive> found;
    if (layer.platform == 0) {
        if (CDC_LoadAspi(transport.aspi, message) && CDC_EnumerateAspiDrives(transport.aspi, &found))
            for (CdcFoundDrive& entry : found) CDC_AddDrive(kCdcTransportAspi, std::move(entry));
    } else if (CDC_OpenControlDevice() && CDC_EnumerateDriverDrives(&found)) {
        for (CdcFoundDrive& entry : found) CDC_AddDrive(kCdcTransportDriver, std::move(entry));
    }
    // Set even when no transport loaded or no drive was found, so the returned 256 does not tell
    // of success.
    layer.ready = 256;
    layer.openCount = 0;
    CDC_OpenDrives();
    return 256;
}

void CDC_OpenDrives()
{
    CdcLayerState& layer = CDC_Layer();
    // Held through the enumeration: a second opener waits for the whole list.
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    if (layer.legacy == 1) return;
    // Only the step from 0 to 1 enumerates; later openers just raise the count and share the list.
    if (layer.openCount++ != 0) return;
    EnumeratePassThrough();
}

void CDC_ReleaseDrives()
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    if (layer.legacy == 1) return;
    // An unpaired release must not drive the count below zero.
    if (layer.openCount <= 0) return;
    // With two users the first release takes 2 to 1 and returns; the second takes 1 to 0 and goes
    // on to close.
    if (layer.openCount-- != 1) return;
    for (size_t i = 0; i < layer.drives.size();) {
        _CDC_HANDLE1* handle = layer.drives[i].handle;
        if (handle == nullptr || handle->kind != kCdcTransportPassThrough) {
            ++i;
            continue;
        }
        // The entry goes before its handle, so no entry points at a freed record. The index stays
        // put because the next entry moves into this place.
        layer.drives.erase(layer.drives.begin() + static_cast<std::ptrdiff_t>(i));
        auto owned = std::find_if(layer.handles.begin(), layer.handles.end(),
                                  [handle](const std::unique_ptr<_CDC_HANDLE1>& h) { return h.get() == handle; });
        if (owned != layer.handles.end()) layer.handles.erase(owned);  // closes the device
    }
}

bool CDC_GetDriveList(_Array<_CDC_CDROM_INFO>& list)
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    list.Clear();
    for (const _CDC_CDROM_INFO& entry : layer.drives) list.Add(entry);
    return true;
}

bool CDC_AddDrive(uint32_t kind, CdcFoundDrive&& entry)
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    auto handle = std::make_unique<_CDC_HANDLE1>();
    handle->kind = kind;
    handle->value = entry.value;
    handle->device = std::move(entry.device);
    handle->path = std::move(entry.path);
    // Taken before the move below. The record lives on the heap, so its address holds when either
    // vector grows.
    entry.info.handle = handle.get();
    entry.info.name[sizeof entry.info.name - 1] = 0;
    layer.handles.push_back(std::move(handle));
    layer.drives.push_back(entry.info);
    return true;
}

void CDC_Shutdown()
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    if (layer.legacy == 1) CDC_CloseControlDevice();
    layer.ready = 0;
    // Done whatever openCount says, so handle pointers that callers still hold end here.
    layer.drives.clear();
    layer.handles.clear();
    layer.openCount = 0;
}

bool CDC_Inquiry(const std::string& path, CdcFoundDrive* entry)
{
    std::unique_ptr<SgDevice> device = SgDevice::Open(path);
    if (!device) return false;
    InquireDevice(*device, &entry->info);
    entry->device = std::move(device);
    entry->path = path;
    return true;
}

bool CDC_FindDrive(const std::string& path, _CDC_CDROM_INFO* entry)
{
    CdcLayerState& layer = CDC_Layer();
    std::lock_guard<std::recursive_mutex> hold(layer.lock);
    for (const _CDC_CDROM_INFO& info : layer.drives) {
        // Paths are compared as text, so a link such as /dev/cdrom does not match /dev/sr0. On a
        // miss the caller's entry is left untouched.
        if (info.handle != nullptr && info.handle->path == path) {
            *entry = info;
            return true;
        }
    }
    return false;
}
