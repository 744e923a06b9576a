/* What the stand-in kernel driver and the simulated instrument say to each other over the
 * driver's control device. Plain C: the driver (C, DDK headers) and the Windows programs of
 * sim/ (C++, Win32 headers) both include it.
 *
 * The simulator opens \\.\HxSimInstrumentControl (one handle at a time) and keeps
 * HXSIM_IOCTL_NEXT requests pending at the driver. The driver completes one with the next
 * message: a request of the host (an I/O control request, a read, a write), or a notice (a host
 * handle opened or closed, a request cancelled). The simulator answers each request with
 * HXSIM_IOCTL_COMPLETE, at once or later (a read waits for the instrument's next frame). */
#ifndef HX_SIM_DRIVER_PROTOCOL_H
#define HX_SIM_DRIVER_PROTOCOL_H

#define HXSIM_CONTROL_DEVICE_NAME L"\\Device\\HxSimInstrumentControl"
#define HXSIM_CONTROL_LINK_NAME L"\\DosDevices\\HxSimInstrumentControl"
#define HXSIM_CONTROL_PATH "\\\\.\\HxSimInstrumentControl"
/* The hardware id the INF names and the installer gives the root-enumerated devices. */
#define HXSIM_HARDWARE_ID "root\\hx_sim_instrument"
/* How many the installer makes: each arrival of the instrument takes the next one's path. */
#define HXSIM_INSTANCES 2

/* CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + n, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define HXSIM_CTL(n) (0x00220000u | ((0x900u + (n)) << 2))
/* out: one HXSIM_MESSAGE and its data; stays pending until there is a message. */
#define HXSIM_IOCTL_NEXT HXSIM_CTL(0)
/* in: one HXSIM_COMPLETION and its data. Fails with STATUS_NOT_FOUND when the request is no
 * longer there (the host cancelled it, or the instrument left meanwhile). */
#define HXSIM_IOCTL_COMPLETE HXSIM_CTL(1)
/* The instrument arrives: the device interface of the next installed device is enabled, so its
 * path differs from the last arrival's, as that of a real device that enumerates again.
 * out: 4 bytes, the arrival's number. */
#define HXSIM_IOCTL_ATTACH HXSIM_CTL(2)
/* The instrument leaves: the interface is disabled, every pending request of the host fails
 * with STATUS_DEVICE_NOT_CONNECTED, and its open handles fail every later request so. */
#define HXSIM_IOCTL_DETACH HXSIM_CTL(3)
/* Sets the event the host registered with IOCTL_GENUSB_REGISTER_EVENT (an interrupt record
 * waits). Fails with STATUS_NOT_FOUND when none is registered. */
#define HXSIM_IOCTL_SIGNAL HXSIM_CTL(4)

/* Message kinds */
#define HXSIM_OPEN 1   /* notice: flags = HXSIM_OPEN_* */
#define HXSIM_CLOSE 2  /* notice: the host handle closed (its requests were cancelled first) */
#define HXSIM_CANCEL 3 /* notice: request `id` was cancelled by the host */
#define HXSIM_IOCTL 4  /* request: `code`, input `length` bytes, up to `capacity` bytes back */
#define HXSIM_READ 5   /* request: up to `capacity` bytes back */
#define HXSIM_WRITE 6  /* request: `length` bytes; `capacity` is `length` */

#define HXSIM_OPEN_READ 1u
#define HXSIM_OPEN_WRITE 2u

/* Largest data of one message or completion: a bulk frame, with room to spare. */
#define HXSIM_MAX_DATA 65536u

typedef struct HXSIM_MESSAGE {
  unsigned int kind;
  unsigned int id;       /* the request's number: HXSIM_IOCTL_COMPLETE names it */
  unsigned int file;     /* the host handle it came through (a number of the driver's) */
  unsigned int code;     /* HXSIM_IOCTL: the request code */
  unsigned int length;   /* bytes of data that follow */
  unsigned int capacity; /* bytes the host can take back */
  unsigned int flags;
  unsigned int reserved;
  /* data follows */
} HXSIM_MESSAGE;

typedef struct HXSIM_COMPLETION {
  unsigned int id;
  int status;            /* an NTSTATUS: 0 for success */
  unsigned int length;   /* bytes of data that follow: the host's output (at most capacity) */
  unsigned int reserved;
  /* data follows */
} HXSIM_COMPLETION;

#endif
