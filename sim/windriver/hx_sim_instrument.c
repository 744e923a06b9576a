/* A kernel-mode driver that stands in for the instrument maker's driver in tests under wine.
 *
 * It holds no instrument logic. The host side (the programs, through SetupAPI and CreateFileA)
 * sees a device interface of the generic-driver class with the maker's request table and bulk
 * pipes; every request it makes is relayed to the simulated instrument, a user-mode program
 * that keeps HXSIM_IOCTL_NEXT requests pending on the driver's control device and answers with
 * HXSIM_IOCTL_COMPLETE (SimDriverProtocol.h). The driver itself keeps only what a real driver
 * keeps in the kernel: which handle holds the device (a second open is refused), the event the
 * host registered for interrupt records, and the pending requests, so that a cancel, a close or
 * the instrument leaving ends them.
 *
 * One instrument, at one of the installed devices at a time. Everything shared is guarded by one
 * spin lock; IRPs are completed only after it is released. */
#include <ntifs.h>

#include "SimDriverProtocol.h"

/* The generic-driver interface class the programs list (build setting
 * INSTRUMENT_CLASS_GUID_GENERIC). */
#include "InterfaceClassIds.h"

#define IOCTL_GENUSB_REGISTER_EVENT 0x222000u
#define IOCTL_GENUSB_UNREGISTER_EVENT 0x222004u
#define POOL_TAG 0x6D497848u /* "HxIm" */

static const GUID kInterfaceClass = INSTRUMENT_CLASS_GUID_GENERIC_INIT;

static KSPIN_LOCK g_lock;
/* The installer makes HXSIM_INSTANCES root-enumerated devices; the instrument arrives at them in
 * turn, so that each arrival has a path of its own, as a device that enumerates again has with
 * the maker's driver (wine cannot enable an interface with a reference string, which would
 * give one device several paths). */
typedef struct SLOT {
  PDEVICE_OBJECT fdo, pdo, lower;
  UNICODE_STRING link; /* the interface's link, once registered */
} SLOT;
static SLOT g_slots[HXSIM_INSTANCES];
static ULONG g_current;             /* the slot the instrument is attached at, while present */
static PDEVICE_OBJECT g_control;
static BOOLEAN g_present;           /* the instrument is attached */
static ULONG g_generation;          /* counts arrivals: host handles of an earlier one are stale */
static PFILE_OBJECT g_host;         /* the host handle that holds the device */
static PFILE_OBJECT g_controlFile;  /* the simulator's handle */
static KMUTEX g_eventLock;          /* guards g_event: Zw calls need PASSIVE_LEVEL, no spin lock */
static HANDLE g_event;              /* the event g_host registered: a kernel handle of its copy */
static ULONG g_nextId, g_nextFile;
static LIST_ENTRY g_requests;  /* host IRPs the simulator has not been given yet */
static LIST_ENTRY g_handed;    /* host IRPs the simulator has */
static LIST_ENTRY g_waiting;   /* the simulator's pending HXSIM_IOCTL_NEXT IRPs */
static LIST_ENTRY g_notices;   /* NOTICE entries to give the simulator */

typedef struct NOTICE {
  LIST_ENTRY entry;
  HXSIM_MESSAGE message;
} NOTICE;

/* What the driver keeps in a host IRP while it is pending. */
#define IRP_ID(irp) ((irp)->Tail.Overlay.DriverContext[0])
#define IRP_FILE(irp) ((irp)->Tail.Overlay.DriverContext[1])
#define IRP_KIND(irp) ((irp)->Tail.Overlay.DriverContext[2])
#define IRP_ENTRY(irp) (&(irp)->Tail.Overlay.ListEntry)
#define ENTRY_IRP(e) CONTAINING_RECORD((e), IRP, Tail.Overlay.ListEntry)

/* A host handle knows its arrival (FsContext) and its number (FsContext2). */
#define FILE_GENERATION(file) ((ULONG)(ULONG_PTR)(file)->FsContext)
#define FILE_NUMBER(file) ((ULONG)(ULONG_PTR)(file)->FsContext2)

static NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Completes every IRP of a list (taken out of the shared lists before), with the status and
 * size stored in it. */
static void FinishAll(PLIST_ENTRY done) {
  while (!IsListEmpty(done)) {
    PIRP irp = ENTRY_IRP(RemoveHeadList(done));
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

/* Takes an IRP off its list for completion; FALSE when its cancel routine runs already (that
 * routine completes it). Called with the lock held. */
static BOOLEAN Claim(PIRP irp) {
  RemoveEntryList(IRP_ENTRY(irp));
  InitializeListHead(IRP_ENTRY(irp));
  return IoSetCancelRoutine(irp, NULL) != NULL;
}

/* Moves the IRPs of a list that pass `match` into `done`, completed with `status`. With the
 * lock held. */
static void TakeAll(PLIST_ENTRY list, PLIST_ENTRY done, NTSTATUS status, PFILE_OBJECT onlyFile) {
  PLIST_ENTRY e = list->Flink;
  while (e != list) {
    PIRP irp = ENTRY_IRP(e);
    e = e->Flink;
    if (onlyFile != NULL && (ULONG)(ULONG_PTR)IRP_FILE(irp) != FILE_NUMBER(onlyFile)) continue;
    if (!Claim(irp)) continue;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    InsertTailList(done, IRP_ENTRY(irp));
  }
}

static void RegisterEvent(HANDLE event);

static void AddNotice(ULONG kind, ULONG id, ULONG file, ULONG flags) {
  NOTICE* notice = ExAllocatePoolWithTag(NonPagedPool, sizeof *notice, POOL_TAG);
  if (notice == NULL) return; /* the simulator misses a notice, never the request itself */
  RtlZeroMemory(notice, sizeof *notice);
  notice->message.kind = kind;
  notice->message.id = id;
  notice->message.file = file;
  notice->message.flags = flags;
  InsertTailList(&g_notices, &notice->entry);
}

static void DropNotices(void) {
  while (!IsListEmpty(&g_notices))
    ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(&g_notices), NOTICE, entry), POOL_TAG);
}

static void* BufferOf(PIRP irp) {
  if (irp->AssociatedIrp.SystemBuffer != NULL) return irp->AssociatedIrp.SystemBuffer;
  if (irp->MdlAddress != NULL) return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  return irp->UserBuffer;
}

/* Gives waiting HXSIM_IOCTL_NEXT requests the next messages: notices first, then host
 * requests in the order they came. With the lock held; the answered IRPs go into `done`. */
static void Pump(PLIST_ENTRY done) {
  while (!IsListEmpty(&g_waiting) && (!IsListEmpty(&g_notices) || !IsListEmpty(&g_requests))) {
    PIRP next = ENTRY_IRP(g_waiting.Flink);
    if (!Claim(next)) continue;
    HXSIM_MESSAGE* message = next->AssociatedIrp.SystemBuffer;
    ULONG_PTR size = sizeof *message;
    if (!IsListEmpty(&g_notices)) {
      NOTICE* notice = CONTAINING_RECORD(RemoveHeadList(&g_notices), NOTICE, entry);
      *message = notice->message;
      ExFreePoolWithTag(notice, POOL_TAG);
    } else {
      PIRP host = ENTRY_IRP(g_requests.Flink);
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(host);
      RemoveEntryList(IRP_ENTRY(host));
      InsertTailList(&g_handed, IRP_ENTRY(host));
      RtlZeroMemory(message, sizeof *message);
      message->kind = (ULONG)(ULONG_PTR)IRP_KIND(host);
      message->id = (ULONG)(ULONG_PTR)IRP_ID(host);
      message->file = (ULONG)(ULONG_PTR)IRP_FILE(host);
      switch (message->kind) {
        case HXSIM_IOCTL:
          message->code = stack->Parameters.DeviceIoControl.IoControlCode;
          message->length = stack->Parameters.DeviceIoControl.InputBufferLength;
          message->capacity = stack->Parameters.DeviceIoControl.OutputBufferLength;
          break;
        case HXSIM_READ:
          message->capacity = stack->Parameters.Read.Length;
          break;
        default:
          message->length = message->capacity = stack->Parameters.Write.Length;
          break;
      }
      if (message->length > 0) RtlCopyMemory(message + 1, BufferOf(host), message->length);
      size += message->length;
    }
    next->IoStatus.Status = STATUS_SUCCESS;
    next->IoStatus.Information = size;
    InsertTailList(done, IRP_ENTRY(next));
  }
}

static VOID NTAPI CancelHostRequest(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  BOOLEAN handed = FALSE;
  PLIST_ENTRY e;
  LIST_ENTRY done;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  InitializeListHead(&done);
  KeAcquireSpinLock(&g_lock, &irql);
  for (e = g_handed.Flink; e != &g_handed; e = e->Flink)
    if (e == IRP_ENTRY(irp)) handed = TRUE;
  RemoveEntryList(IRP_ENTRY(irp));
  InitializeListHead(IRP_ENTRY(irp));
  /* The simulator forgets a request it holds (a read waiting for a frame). */
  if (handed) AddNotice(HXSIM_CANCEL, (ULONG)(ULONG_PTR)IRP_ID(irp), (ULONG)(ULONG_PTR)IRP_FILE(irp), 0);
  Pump(&done);
  KeReleaseSpinLock(&g_lock, irql);
  FinishAll(&done);
  Finish(irp, STATUS_CANCELLED, 0);
}

static VOID NTAPI CancelNext(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&g_lock, &irql);
  RemoveEntryList(IRP_ENTRY(irp));
  InitializeListHead(IRP_ENTRY(irp));
  KeReleaseSpinLock(&g_lock, irql);
  Finish(irp, STATUS_CANCELLED, 0);
}

/* Queues an IRP with its cancel routine, unless it is cancelled already. With the lock held. */
static BOOLEAN Enqueue(PLIST_ENTRY list, PIRP irp, PDRIVER_CANCEL cancel) {
  IoSetCancelRoutine(irp, cancel);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) return FALSE;
  IoMarkIrpPending(irp);
  InsertTailList(list, IRP_ENTRY(irp));
  return TRUE;
}

/* Whether a host handle may make requests: STATUS_SUCCESS for the holder. A handle that was
 * refused at its open gets STATUS_ACCESS_DENIED for every request (wine does not wait for the
 * driver's answer to IRP_MJ_CREATE, so its CreateFileA succeeded); one of an earlier arrival
 * gets STATUS_DEVICE_NOT_CONNECTED. With the lock held. */
static NTSTATUS HostAccess(PFILE_OBJECT file) {
  if (!g_present || FILE_GENERATION(file) != g_generation) return STATUS_DEVICE_NOT_CONNECTED;
  if (file != g_host) return FILE_NUMBER(file) == 0 ? STATUS_ACCESS_DENIED : STATUS_DEVICE_NOT_CONNECTED;
  return STATUS_SUCCESS;
}

/* The instrument leaves: pending host requests fail as on a device that left the bus. */
static void Detach(void) {
  KIRQL irql;
  LIST_ENTRY done;
  BOOLEAN wasPresent;
  InitializeListHead(&done);
  KeAcquireSpinLock(&g_lock, &irql);
  wasPresent = g_present;
  g_present = FALSE;
  g_host = NULL;
  TakeAll(&g_requests, &done, STATUS_DEVICE_NOT_CONNECTED, NULL);
  TakeAll(&g_handed, &done, STATUS_DEVICE_NOT_CONNECTED, NULL);
  KeReleaseSpinLock(&g_lock, irql);
  RegisterEvent(NULL);
  FinishAll(&done);
  if (wasPresent) IoSetDeviceInterfaceState(&g_slots[g_current].link, FALSE);
}

/* The instrument arrives at the next device that is there: its interface is enabled, under a
 * path other than the last arrival's; handles of an earlier arrival stay stale. */
static NTSTATUS Attach(ULONG* generation) {
  KIRQL irql;
  NTSTATUS status;
  ULONG slot = g_current, i;
  SLOT* next = NULL;
  if (g_present) return STATUS_INVALID_DEVICE_STATE;
  for (i = 1; i <= HXSIM_INSTANCES && next == NULL; ++i)
    if (g_slots[(g_current + i) % HXSIM_INSTANCES].fdo != NULL) {
      slot = (g_current + i) % HXSIM_INSTANCES;
      next = &g_slots[slot];
    }
  if (next == NULL) return STATUS_INVALID_DEVICE_STATE;
  if (next->link.Buffer == NULL) {
    status = IoRegisterDeviceInterface(next->pdo, &kInterfaceClass, NULL, &next->link);
    if (!NT_SUCCESS(status)) return status;
  }
  KeAcquireSpinLock(&g_lock, &irql);
  ++g_generation;
  g_current = slot;
  g_present = TRUE;
  KeReleaseSpinLock(&g_lock, irql);
  status = IoSetDeviceInterfaceState(&next->link, TRUE);
  if (!NT_SUCCESS(status)) {
    KeAcquireSpinLock(&g_lock, &irql);
    g_present = FALSE;
    KeReleaseSpinLock(&g_lock, irql);
    return status;
  }
  *generation = g_generation;
  return STATUS_SUCCESS;
}

/* A host handle closes: its requests are cancelled and the device is free again. */
static void ReleaseHost(PFILE_OBJECT file) {
  KIRQL irql;
  LIST_ENTRY done;
  InitializeListHead(&done);
  KeAcquireSpinLock(&g_lock, &irql);
  TakeAll(&g_requests, &done, STATUS_CANCELLED, file);
  TakeAll(&g_handed, &done, STATUS_CANCELLED, file);
  const BOOLEAN holder = file == g_host;
  if (holder) {
    g_host = NULL;
    AddNotice(HXSIM_CLOSE, 0, FILE_NUMBER(file), 0);
    Pump(&done);
  }
  KeReleaseSpinLock(&g_lock, irql);
  if (holder) RegisterEvent(NULL);
  FinishAll(&done);
}

/* Copies an event handle of the requesting process into a kernel handle. A copy rather than a
 * reference to the object: wine runs drivers in a process of their own, where neither a
 * caller's handle nor (in wine 8) UserMode references to one work. */
static NTSTATUS CopyRequestorEvent(PIRP irp, PIO_STACK_LOCATION stack, HANDLE* copy) {
  ULONG size = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG64 value = 0;
  OBJECT_ATTRIBUTES attributes;
  CLIENT_ID client;
  HANDLE process = NULL;
  NTSTATUS status;
  if (size != 8 && size != 4) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(&value, irp->AssociatedIrp.SystemBuffer, size);
  InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
  client.UniqueProcess = PsGetCurrentProcessId(); /* the request runs in its caller's context */
  client.UniqueThread = NULL;
  status = ZwOpenProcess(&process, PROCESS_DUP_HANDLE, &attributes, &client);
  if (!NT_SUCCESS(status)) return status;
  status = ZwDuplicateObject(process, (HANDLE)(ULONG_PTR)value, NtCurrentProcess(), copy, EVENT_MODIFY_STATE,
                             OBJ_KERNEL_HANDLE, 0);
  ZwClose(process);
  return status;
}

/* Makes `event` (or none) the registered event; the one before is closed. At PASSIVE_LEVEL. */
static void RegisterEvent(HANDLE event) {
  HANDLE before;
  KeWaitForSingleObject(&g_eventLock, Executive, KernelMode, FALSE, NULL);
  before = g_event;
  g_event = event;
  KeReleaseMutex(&g_eventLock, FALSE);
  if (before != NULL) ZwClose(before);
}

static NTSTATUS SignalEvent(void) {
  NTSTATUS status;
  KeWaitForSingleObject(&g_eventLock, Executive, KernelMode, FALSE, NULL);
  status = g_event != NULL ? ZwSetEvent(g_event, NULL) : STATUS_NOT_FOUND;
  KeReleaseMutex(&g_eventLock, FALSE);
  return status;
}

static NTSTATUS HostRequest(PIRP irp, ULONG slot) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  KIRQL irql;
  LIST_ENTRY done;
  ULONG kind, length;
  NTSTATUS status;
  InitializeListHead(&done);

  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
      ULONG flags = 0;
      if (stack->Parameters.Create.SecurityContext != NULL) {
        ACCESS_MASK access = stack->Parameters.Create.SecurityContext->DesiredAccess;
        if (access & (GENERIC_READ | FILE_READ_DATA)) flags |= HXSIM_OPEN_READ;
        if (access & (GENERIC_WRITE | FILE_WRITE_DATA)) flags |= HXSIM_OPEN_WRITE;
      }
      KeAcquireSpinLock(&g_lock, &irql);
      if (!g_present || g_controlFile == NULL || slot != g_current) {
        status = STATUS_DEVICE_NOT_CONNECTED;
      } else if (g_host != NULL) {
        status = STATUS_ACCESS_DENIED; /* held by another handle: exclusive, as the maker's */
        file->FsContext = (PVOID)(ULONG_PTR)g_generation;
        file->FsContext2 = NULL;
      } else {
        g_host = file;
        file->FsContext = (PVOID)(ULONG_PTR)g_generation;
        file->FsContext2 = (PVOID)(ULONG_PTR)++g_nextFile;
        AddNotice(HXSIM_OPEN, 0, g_nextFile, flags);
        Pump(&done);
        status = STATUS_SUCCESS;
      }
      KeReleaseSpinLock(&g_lock, irql);
      FinishAll(&done);
      return Finish(irp, status, 0);
    }
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      ReleaseHost(file);
      return Finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
      kind = HXSIM_READ;
      length = stack->Parameters.Read.Length;
      break;
    case IRP_MJ_WRITE:
      kind = HXSIM_WRITE;
      length = stack->Parameters.Write.Length;
      break;
    case IRP_MJ_DEVICE_CONTROL:
      kind = HXSIM_IOCTL;
      length = stack->Parameters.DeviceIoControl.InputBufferLength;
      if (stack->Parameters.DeviceIoControl.OutputBufferLength > length)
        length = stack->Parameters.DeviceIoControl.OutputBufferLength;
      break;
    default:
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  if (length > HXSIM_MAX_DATA) return Finish(irp, STATUS_INVALID_PARAMETER, 0);

  if (kind == HXSIM_IOCTL) {
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_GENUSB_REGISTER_EVENT || code == IOCTL_GENUSB_UNREGISTER_EVENT) {
      HANDLE event = NULL;
      if (code == IOCTL_GENUSB_REGISTER_EVENT && !NT_SUCCESS(status = CopyRequestorEvent(irp, stack, &event)))
        return Finish(irp, status, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      status = HostAccess(file);
      KeReleaseSpinLock(&g_lock, irql);
      if (!NT_SUCCESS(status)) {
        if (event != NULL) ZwClose(event);
        return Finish(irp, status, 0);
      }
      /* The program checks that it withdraws the event it registered. */
      RegisterEvent(event);
      /* The simulator hears of it too: it sets the event at once when records wait. */
    }
  }

  KeAcquireSpinLock(&g_lock, &irql);
  if (!NT_SUCCESS(status = HostAccess(file))) {
    KeReleaseSpinLock(&g_lock, irql);
    return Finish(irp, status, 0);
  }
  IRP_ID(irp) = (PVOID)(ULONG_PTR)++g_nextId;
  IRP_FILE(irp) = (PVOID)(ULONG_PTR)FILE_NUMBER(file);
  IRP_KIND(irp) = (PVOID)(ULONG_PTR)kind;
  if (!Enqueue(&g_requests, irp, CancelHostRequest)) {
    KeReleaseSpinLock(&g_lock, irql);
    return Finish(irp, STATUS_CANCELLED, 0);
  }
  Pump(&done);
  KeReleaseSpinLock(&g_lock, irql);
  FinishAll(&done);
  return STATUS_PENDING;
}

/* HXSIM_IOCTL_COMPLETE: the simulator's answer to a host request. */
static NTSTATUS CompleteHostRequest(PIRP irp, PIO_STACK_LOCATION stack) {
  const HXSIM_COMPLETION* answer = irp->AssociatedIrp.SystemBuffer;
  ULONG size = stack->Parameters.DeviceIoControl.InputBufferLength;
  PLIST_ENTRY e;
  PIRP host = NULL;
  KIRQL irql;
  if (size < sizeof *answer || answer->length > size - sizeof *answer) return STATUS_INVALID_PARAMETER;
  KeAcquireSpinLock(&g_lock, &irql);
  for (e = g_handed.Flink; e != &g_handed; e = e->Flink)
    if ((ULONG)(ULONG_PTR)IRP_ID(ENTRY_IRP(e)) == answer->id) {
      host = ENTRY_IRP(e);
      break;
    }
  if (host != NULL && !Claim(host)) host = NULL;
  KeReleaseSpinLock(&g_lock, irql);
  if (host == NULL) return STATUS_NOT_FOUND;

  {
    PIO_STACK_LOCATION hostStack = IoGetCurrentIrpStackLocation(host);
    ULONG kind = (ULONG)(ULONG_PTR)IRP_KIND(host);
    ULONG capacity = kind == HXSIM_IOCTL ? hostStack->Parameters.DeviceIoControl.OutputBufferLength
                     : kind == HXSIM_READ ? hostStack->Parameters.Read.Length
                                          : 0;
    ULONG_PTR information = 0;
    NTSTATUS status = answer->status;
    if (NT_SUCCESS(status)) {
      if (kind == HXSIM_WRITE) {
        information = hostStack->Parameters.Write.Length;
      } else if (answer->length > capacity) {
        status = STATUS_BUFFER_OVERFLOW;
      } else {
        if (answer->length > 0) RtlCopyMemory(BufferOf(host), answer + 1, answer->length);
        information = answer->length;
      }
    }
    Finish(host, status, information);
  }
  return STATUS_SUCCESS;
}

static NTSTATUS ControlRequest(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  KIRQL irql;
  LIST_ENTRY done;
  NTSTATUS status;
  InitializeListHead(&done);

  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      KeAcquireSpinLock(&g_lock, &irql);
      status = g_controlFile != NULL ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
      if (NT_SUCCESS(status)) g_controlFile = file;
      KeReleaseSpinLock(&g_lock, irql);
      return Finish(irp, status, 0);
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      /* The simulator ended: its instrument leaves with it. */
      if (file == g_controlFile) {
        Detach();
        KeAcquireSpinLock(&g_lock, &irql);
        TakeAll(&g_waiting, &done, STATUS_CANCELLED, NULL);
        DropNotices();
        g_controlFile = NULL;
        KeReleaseSpinLock(&g_lock, irql);
        FinishAll(&done);
      }
      return Finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      break;
    default:
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  if (file != g_controlFile) return Finish(irp, STATUS_ACCESS_DENIED, 0);

  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case HXSIM_IOCTL_NEXT:
      if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(HXSIM_MESSAGE) + HXSIM_MAX_DATA)
        return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      if (!Enqueue(&g_waiting, irp, CancelNext)) {
        KeReleaseSpinLock(&g_lock, irql);
        return Finish(irp, STATUS_CANCELLED, 0);
      }
      Pump(&done);
      KeReleaseSpinLock(&g_lock, irql);
      FinishAll(&done);
      return STATUS_PENDING;
    case HXSIM_IOCTL_COMPLETE:
      return Finish(irp, CompleteHostRequest(irp, stack), 0);
    case HXSIM_IOCTL_ATTACH: {
      ULONG generation = 0;
      if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof generation)
        return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
      status = Attach(&generation);
      if (!NT_SUCCESS(status)) return Finish(irp, status, 0);
      RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &generation, sizeof generation);
      return Finish(irp, STATUS_SUCCESS, sizeof generation);
    }
    case HXSIM_IOCTL_DETACH:
      Detach();
      return Finish(irp, STATUS_SUCCESS, 0);
    case HXSIM_IOCTL_SIGNAL:
      return Finish(irp, SignalEvent(), 0);
    default:
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

/* The slot whose device this is; HXSIM_INSTANCES for none. */
static ULONG SlotOf(PDEVICE_OBJECT device) {
  ULONG i;
  for (i = 0; i < HXSIM_INSTANCES; ++i)
    if (device != NULL && g_slots[i].fdo == device) return i;
  return HXSIM_INSTANCES;
}

static NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  ULONG slot;
  if (device == g_control) return ControlRequest(irp);
  slot = SlotOf(device);
  if (slot < HXSIM_INSTANCES) return HostRequest(irp, slot);
  return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG index = SlotOf(device);
  SLOT* slot;
  PDEVICE_OBJECT lower;
  NTSTATUS status;
  if (index >= HXSIM_INSTANCES) return Finish(irp, STATUS_NOT_SUPPORTED, 0);
  slot = &g_slots[index];
  lower = slot->lower;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      if (index == g_current) Detach();
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(lower, irp);
      IoDetachDevice(lower);
      IoDeleteDevice(slot->fdo);
      RtlFreeUnicodeString(&slot->link);
      RtlZeroMemory(slot, sizeof *slot);
      return status;
    default:
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lower, irp);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  NTSTATUS status;
  SLOT* slot = NULL;
  PDEVICE_OBJECT fdo = NULL;
  ULONG i;
  for (i = 0; i < HXSIM_INSTANCES && slot == NULL; ++i)
    if (g_slots[i].fdo == NULL) slot = &g_slots[i];
  if (slot == NULL) return STATUS_DEVICE_ALREADY_ATTACHED;
  status = IoCreateDevice(driver, 0, NULL, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  slot->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  if (slot->lower == NULL) {
    IoDeleteDevice(fdo);
    return STATUS_NO_SUCH_DEVICE;
  }
  slot->pdo = pdo;
  fdo->Flags |= DO_BUFFERED_IO;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  slot->fdo = fdo;
  return STATUS_SUCCESS;
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  (void)driver;
  RtlInitUnicodeString(&link, HXSIM_CONTROL_LINK_NAME);
  IoDeleteSymbolicLink(&link);
  if (g_control != NULL) IoDeleteDevice(g_control);
  g_control = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry) {
  UNICODE_STRING name, link;
  NTSTATUS status;
  ULONG i;
  (void)registry;
  KeInitializeSpinLock(&g_lock);
  KeInitializeMutex(&g_eventLock, 0);
  InitializeListHead(&g_requests);
  InitializeListHead(&g_handed);
  InitializeListHead(&g_waiting);
  InitializeListHead(&g_notices);

  RtlInitUnicodeString(&name, HXSIM_CONTROL_DEVICE_NAME);
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &g_control);
  if (!NT_SUCCESS(status)) return status;
  g_control->Flags |= DO_BUFFERED_IO;
  g_control->Flags &= ~DO_DEVICE_INITIALIZING;
  RtlInitUnicodeString(&link, HXSIM_CONTROL_LINK_NAME);
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(g_control);
    g_control = NULL;
    return status;
  }

  for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = Dispatch;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
