/* Installs the stand-in driver into the running wine prefix (or a test Windows machine) as
 * HXSIM_INSTANCES root-enumerated plug-and-play devices (the instrument arrives at them in turn),
 * as the system installs a device from its INF:
 *   hx-sim-driver-install.exe [--remove]
 * The INF and the .sys are taken from this program's own folder. Exit status 0 when the
 * device is installed (or removed), 1 otherwise, with the failing call on stderr. */
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>

#include "SimDriverProtocol.h"

static const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

static int Fail(const char* call) {
  fprintf(stderr, "ERROR: %s failed (error %lu)\n", call, (unsigned long)GetLastError());
  return 1;
}

/* Removes every device of our hardware id. */
static int Remove(void) {
  HDEVINFO set = SetupDiGetClassDevsA(&kSystemClass, NULL, NULL, 0);
  SP_DEVINFO_DATA device;
  char ids[512];
  DWORD i;
  int removed = 0;
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiGetClassDevsA");
  device.cbSize = sizeof device;
  for (i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    memset(ids, 0, sizeof ids);
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, NULL, (BYTE*)ids, sizeof ids - 2, NULL))
      continue;
    if (_stricmp(ids, HXSIM_HARDWARE_ID) != 0) continue;
    if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
      SetupDiDestroyDeviceInfoList(set);
      return Fail("SetupDiCallClassInstaller(DIF_REMOVE)");
    }
    ++removed;
  }
  SetupDiDestroyDeviceInfoList(set);
  printf("removed %d device(s)\n", removed);
  return 0;
}

int main(int argc, char** argv) {
  char inf[MAX_PATH];
  char* slash;
  /* REG_MULTI_SZ: the id and an empty string */
  static const char hardwareIds[] = HXSIM_HARDWARE_ID "\0";
  HDEVINFO set;
  SP_DEVINFO_DATA device;
  BOOL reboot = FALSE;
  int i;

  if (argc == 2 && strcmp(argv[1], "--remove") == 0) return Remove();
  if (argc != 1) {
    fprintf(stderr, "usage: hx-sim-driver-install [--remove]\n");
    return 2;
  }
  if (GetModuleFileNameA(NULL, inf, sizeof inf) == 0 || (slash = strrchr(inf, '\\')) == NULL)
    return Fail("GetModuleFileNameA");
  strcpy(slash + 1, "hx_sim_instrument.inf");
  if (GetFileAttributesA(inf) == INVALID_FILE_ATTRIBUTES) return Fail(inf);

  set = SetupDiCreateDeviceInfoList(&kSystemClass, NULL);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  for (i = 0; i < HXSIM_INSTANCES; ++i) {
    char instance[64];
    snprintf(instance, sizeof instance, "%s\\%d", HXSIM_HARDWARE_ID, i);
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoA(set, instance, &kSystemClass, NULL, NULL, 0, &device)) {
      /* Installed before: only the driver is (re)installed below. */
      if (GetLastError() == ERROR_DEVINST_ALREADY_EXISTS) continue;
      SetupDiDestroyDeviceInfoList(set);
      return Fail("SetupDiCreateDeviceInfoA");
    }
    if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, (const BYTE*)hardwareIds,
                                           sizeof hardwareIds)) {
      SetupDiDestroyDeviceInfoList(set);
      return Fail("SetupDiSetDeviceRegistryPropertyA(SPDRP_HARDWAREID)");
    }
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
      SetupDiDestroyDeviceInfoList(set);
      return Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!UpdateDriverForPlugAndPlayDevicesA(NULL, HXSIM_HARDWARE_ID, inf, INSTALLFLAG_FORCE, &reboot))
    return Fail("UpdateDriverForPlugAndPlayDevicesA");
  printf("installed %s\n", inf);
  return 0;
}
